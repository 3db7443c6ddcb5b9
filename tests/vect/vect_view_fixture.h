// A vector layer on a headless form whose client area is exactly its image,
// so that at zoom 100 window and object coordinates agree.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"

class VectView : public ::testing::Test {
  protected:
    static constexpr int kW = 240, kH = 180;

    void SetUp() override {
        TVLHeadless::Use();
        TVLHeadless::SetModifiers({});
        form = std::make_unique<TForm>(nullptr);
        form->SetClientSize(kW + 20, kH + 20);
        v = new TVelloraVect(form.get());
        v->SetParent(form.get());
        v->SetBorderStyle(bsNone);
        v->SetBounds(0, 0, kW, kH);
        v->SetObjAntialias(false);
        v->VLBitmap()->Allocate(kW, kH, vl24RGB);
        v->VLBitmap()->Fill(VLFillValue(clWhite));
        v->Update();
        form->Show();
        TVLHeadless::ProcessMessages();
    }
    void TearDown() override {
        TVLHeadless::SetModifiers({});
        TVelloraVect::SwappedMouseButtons = false;
        v = nullptr;
        form.reset();
    }

    // A new object from the template with the given kind and box.
    int32_t Add(TVLVObjectKind kind, int x1, int y1, int x2, int y2) {
        v->SetObjKind(VLV_TEMPLATE_OBJECT, kind);
        v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(x1, y1, x2, y2));
        v->SetObjPenColor(VLV_TEMPLATE_OBJECT, clBlack);
        return v->AddNewObject(false);
    }

    TColor Pixel(int x, int y) { return TVLHeadless::PixelAt(v, x, y); }

    // Mouse input on the layer; presses apart in time never make a double
    // click.
    void Gap() { TVLHeadless::AdvanceTime(600); }
    void Drag(TPoint a, TPoint b, int steps = 4, bool release = true) {
        Gap();
        TVLHeadless::Drag(v, a, v, b, steps, release);
    }
    void Click(int x, int y) {
        Gap();
        TVLHeadless::Click(v, x, y);
    }
    void Down(int x, int y) {
        Gap();
        TVLHeadless::MouseDown(v, mbLeft, x, y);
    }

    std::unique_ptr<TForm> form;
    TVelloraVect* v = nullptr;
};
