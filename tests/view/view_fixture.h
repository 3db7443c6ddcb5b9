// A view on a headless form, with a client area of known size and an image
// of known size. The border is off unless a test asks for it, so the client
// size is the control size (until scroll bars appear).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "bitmap/vlbitmap.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "view/velloraview.h"

class ViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TVLHeadless::Use();
        form_ = new TForm(nullptr);
        form_->SetBounds(0, 0, 900, 700);
        view_ = new TVelloraView(form_);
        view_->SetParent(form_);
        view_->SetBorderStyle(bsNone);
        form_->Show();
    }
    void TearDown() override { delete form_; }

    // Control size w x h, image iw x ih filled with colour c, zoom 100.
    void Setup(int w, int h, int iw, int ih, TColor c = clWhite) {
        if (iw > 0 && ih > 0) {
            view_->VLBitmap()->Allocate(iw, ih, vl24RGB);
            view_->VLBitmap()->Fill(VLFillValue(c));
        } else {
            view_->VLBitmap()->FreeImage();
        }
        view_->SetBounds(0, 0, w, h);
        view_->SetBackground(clBlack);
        view_->Update();
        TVLHeadless::ProcessMessages();
    }

    // An image whose pixel (x, y) encodes its own coordinates: red = x & 255,
    // green = y & 255, blue = (x >> 8) + 16 * (y >> 8).
    void CodedImage(int iw, int ih) {
        TVLBitmap* b = view_->VLBitmap();
        b->Allocate(iw, ih, vl24RGB);
        for (int y = 0; y < ih; ++y) {
            uint8_t* p = b->ScanLine(y);
            for (int x = 0; x < iw; ++x) {
                p[x * 3 + 0] = uint8_t((x >> 8) + 16 * (y >> 8));
                p[x * 3 + 1] = uint8_t(y & 255);
                p[x * 3 + 2] = uint8_t(x & 255);
            }
        }
        view_->Update();
    }
    static TColor Coded(int x, int y) {
        return TColor((x & 255) | ((y & 255) << 8) | (((x >> 8) + 16 * (y >> 8)) << 16));
    }

    // Pixel of the view's window after pending paints.
    TColor Pixel(int x, int y) { return TVLHeadless::PixelAt(view_, x, y); }

    TForm* form_ = nullptr;
    TVelloraView* view_ = nullptr;
};
