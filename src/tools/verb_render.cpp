// vltool render FILE.vlv|FILE.all OUT.png [--zoom Z]: draws a saved vector
// layer through the view, offscreen, as the view would show it.

#include <algorithm>
#include <cmath>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "tools/tools_objects.h"
#include "tools/vltool.h"
#include "vect/vlvect.h"

namespace {

constexpr int kMaxSide = 16384;

// The right and bottom edges of what the objects draw, pens included (half a
// pen reaches past the outline), counted in 64 bits: stored coordinates
// may lie anywhere in the 32-bit range.
void ObjectsReach(const TVelloraVect& view, int64_t& right, int64_t& bottom) {
    right = bottom = 0;
    for (int32_t h : view.ObjectList()) {
        const TVLVObjectRecord& r = *view.Heap()[static_cast<size_t>(h)];
        const int64_t pen = r.PenStyle == 5 ? 0 : std::max<int64_t>(r.PenWidth, 0) / 2;
        right = std::max({right, int64_t(r.X1) + 1 + pen, int64_t(r.X2) + 1 + pen});
        bottom = std::max({bottom, int64_t(r.Y1) + 1 + pen, int64_t(r.Y2) + 1 + pen});
    }
}

// A rendered picture is held about four times over (the image, the view's
// buffers, the copy written out), so it may have a quarter of the pixels a
// picture read may claim. Refused before anything of that size exists.
void CheckRenderSize(int64_t w, int64_t h, const char* what) {
    const int64_t limit = VLSettings().MaxImagePixels;
    if (w > kMaxSide || h > kMaxSide)
        throw EVLToolImage(std::string(what) + " would be " + std::to_string(w) + " x " +
                           std::to_string(h) + " pixels, larger than " +
                           std::to_string(kMaxSide) + " pixels a side");
    if (limit > 0 && w * h > limit / 4)
        throw EVLToolImage(std::string(what) + " would be " + std::to_string(w) + " x " +
                           std::to_string(h) + " pixels, more than a quarter of --max-pixels (" +
                           std::to_string(limit) + ")");
}

int RunRender(TVLToolArgs& args) {
    args.Describe("FILE.vlv|FILE.all OUT.png [--zoom Z]");
    const std::string in = args.Positional(0, "FILE");
    const std::string out = args.Positional(1, "OUT");
    const double zoom = args.DoubleOption("--zoom", 100.0);
    args.Finish();
    if (!(zoom > 0) || !std::isfinite(zoom) || zoom > 1e6)
        throw EVLToolUsage("--zoom must be a positive percentage (up to 1000000)");

    const bool all = VLToolIsAllObjectFile(in);

    TVLHeadless::Use();
    TForm form(nullptr);
    auto* view = new TVelloraVect(&form);
    view->SetParent(&form);
    view->SetBackground(clWhite);
    view->SetBorderStyle(bsNone); // the drawing area is then the whole control
    try {
        TVLToolTimer timer(args);
        VLToolLoadObjectFile(*view, in, all);
        int64_t w, h;
        if (all) {
            w = view->BitmapWidth();
            h = view->BitmapHeight();
        } else {
            // Objects alone are drawn on a white image that holds them all,
            // their pens included.
            ObjectsReach(*view, w, h);
            w = std::max<int64_t>(1, w);
            h = std::max<int64_t>(1, h);
            CheckRenderSize(w, h, "the picture holding the objects");
        }
        const double zw = std::ceil(double(w) * zoom / 100.0), zh = std::ceil(double(h) * zoom / 100.0);
        if (zw > kMaxSide || zh > kMaxSide)
            throw EVLToolImage("the rendered picture would be larger than " + std::to_string(kMaxSide) +
                               " pixels a side");
        const int cw = std::max(1, static_cast<int>(zw)), ch = std::max(1, static_cast<int>(zh));
        CheckRenderSize(cw, ch, "the rendered picture");
        if (!all) {
            TVLBitmap* image = view->VLBitmap();
            image->Allocate(static_cast<int>(w), static_cast<int>(h), vl24RGB);
            image->Fill(0xFFFFFF);
            view->Update();
        }
        form.SetClientSize(cw, ch);
        view->SetBounds(0, 0, cw, ch);
        view->SetZoom(zoom);
        form.Show();
        TVLHeadless::ProcessMessages();
        view->Repaint();
        TVLHeadless::ProcessMessages();
        TVLBitmap* buffer = view->BackBuffer();
        if (buffer == nullptr || buffer->Width() < cw || buffer->Height() < ch)
            throw EVLToolImage("the view did not paint");
        TVLBitmap picture(buffer, TRect(0, 0, cw - 1, ch - 1));
        VLToolWriteImage(out, picture);
    } catch (const EVLToolUsage&) {
        throw;
    } catch (const EVLToolImage&) {
        throw;
    } catch (const EVLException& e) {
        throw EVLToolImage(std::string("cannot read ") + in + ": " + e.what());
    }
    return 0;
}

const TVLToolVerbRegistration kRender{
    "render", "FILE.vlv|FILE.all OUT.png [--zoom Z]",
    "Draws a saved vector layer (objects alone, or layers and objects) through the view at the "
    "zoom Z in per cent (default 100) and writes the picture. Objects alone are drawn on a white "
    "image just large enough to hold them and their pens. The picture may have at most a quarter "
    "of --max-pixels pixels and 16384 a side.",
    RunRender};

} // namespace
