// vltool render FILE.vlv|FILE.all OUT.png [--zoom Z]: draws a saved vector
// layer through the view, offscreen, as the view would show it.

#include <algorithm>
#include <cmath>

#include "bitmap/vlbitmap.h"
#include "io/vlformats.h"
#include "platform/forms/forms.h"
#include "platform/forms/streams.h"
#include "platform/window/headless/headless.h"
#include "tools/vltool.h"
#include "vect/vlvect.h"

namespace {

constexpr int kMaxSide = 16384;

int RunRender(TVLToolArgs& args) {
    args.Describe("FILE.vlv|FILE.all OUT.png [--zoom Z]");
    const std::string in = args.Positional(0, "FILE");
    const std::string out = args.Positional(1, "OUT");
    const double zoom = args.DoubleOption("--zoom", 100.0);
    args.Finish();
    if (!(zoom > 0) || !std::isfinite(zoom)) throw EVLToolUsage("--zoom must be a positive percentage");

    bool all = false;
    try {
        TFileStream f(in, fmOpenRead);
        if (VLIsAllStream(f)) all = true;
        else if (!VLIsObjectStream(f))
            throw EVLToolUsage(in + " is neither a vector objects file nor a layers-and-objects file");
    } catch (const EFOpenError&) {
        throw EVLToolUsage("cannot open " + in);
    }

    TVLHeadless::Use();
    TForm form(nullptr);
    auto* view = new TVelloraVect(&form);
    view->SetParent(&form);
    view->SetBackground(clWhite);
    view->SetBorderStyle(bsNone); // the drawing area is then the whole control
    try {
        TVLToolTimer timer(args);
        bool loaded = all ? view->LoadAllFromFile(in) : view->LoadObjectsFromFile(in, false);
        if (!loaded) throw EVLToolImage("cannot read " + in);
        int w, h;
        if (all) {
            w = view->BitmapWidth();
            h = view->BitmapHeight();
        } else {
            // Objects alone are drawn on a white image that holds them all.
            const TRect extent = view->ObjectsExtent();
            w = std::max(1, extent.Right);
            h = std::max(1, extent.Bottom);
            TVLBitmap* image = view->VLBitmap();
            image->Allocate(w, h, vl24RGB);
            image->Fill(0xFFFFFF);
            view->Update();
        }
        const double zw = std::ceil(w * zoom / 100.0), zh = std::ceil(h * zoom / 100.0);
        if (zw > kMaxSide || zh > kMaxSide)
            throw EVLToolUsage("the rendered picture would be larger than " + std::to_string(kMaxSide) + " pixels a side");
        const int cw = std::max(1, static_cast<int>(zw)), ch = std::max(1, static_cast<int>(zh));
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
    "image just large enough to hold them.",
    RunRender};

} // namespace
