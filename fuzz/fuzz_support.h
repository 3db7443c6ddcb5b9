// What the fuzz targets share: one headless view, made on first use and kept
// for the whole run, so each input costs only the read; a small picture
// limit, so a valid input stays cheap; and the check that a refused input
// left its target exactly as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "platform/forms/forms.h"
#include "platform/forms/streams.h"
#include "platform/gdi/gdi.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"

// Pictures read while fuzzing may claim at most this many pixels (a 1024 x
// 1024 picture), and layers may be shown at most that large: the readers'
// behaviour at the limit is the same at any size, and each input stays quick
// to draw.
constexpr int64_t kFuzzMaxPixels = int64_t(1) << 20;

inline void FuzzInit() {
    static const bool done = [] {
        VLSettings().MaxImagePixels = kFuzzMaxPixels;
        TVLHeadless::Use();
        // The font configuration is loaded once for the process, before the
        // first input rather than inside whichever input draws text first.
        TLogFontW lf;
        lf.lfFaceName = u"Arial";
        lf.lfHeight = -12;
        TGdiFont::Create(lf);
        return true;
    }();
    (void)done;
}

// A failed expectation is a finding: the fuzzer keeps the input.
inline void FuzzExpect(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
    __builtin_trap();
}

inline TVelloraVect& FuzzView() {
    static TVelloraVect* view = [] {
        FuzzInit();
        auto* form = new TForm(nullptr);
        auto* v = new TVelloraVect(form);
        v->SetParent(form);
        return v;
    }();
    return *view;
}

// Everything a layers-and-objects stream holds of the view, as bytes.
inline std::vector<uint8_t> FuzzViewState(TVelloraVect& v) {
    TMemoryStream m;
    v.SaveAllToStream(&m, -2);
    return m.Data();
}

// A small view: two layers (24-bit and gray) and one object of each common
// kind, the state every stream input starts from.
inline const std::vector<uint8_t>& FuzzBaseline() {
    static const std::vector<uint8_t> baseline = [] {
        TVelloraVect& v = FuzzView();
        v.VLBitmap()->Allocate(6, 4, vl24RGB);
        v.VLBitmap()->Fill(0x336699);
        v.AddLayerSized(3, 2, vl8g, 1, 1);
        for (TVLVObjectKind k : {vlkBox, vlkLine, vlkText}) {
            v.SetObjKind(VLV_TEMPLATE_OBJECT, k);
            v.AddNewObject(false);
        }
        return FuzzViewState(v);
    }();
    return baseline;
}

// Draws the view into a small window at a zoom the input's length picks, so
// every zoom meets every input: whatever a stream that loads holds, drawing
// it stays within its arithmetic and its memory.
inline void FuzzDrawSmall(TVelloraVect& v, size_t size) {
    static const double kZooms[] = {100, 1, 350, 1000000};
    TForm* form = static_cast<TForm*>(v.Owner());
    if (!form->Visible()) {
        v.SetBorderStyle(bsNone);
        form->SetClientSize(48, 32);
        v.SetBounds(0, 0, 48, 32);
        form->Show();
    }
    // Setting the zoom paints; the next input sets its own.
    v.SetZoom(kZooms[size % 4]);
    v.Repaint();
    TVLHeadless::ProcessMessages();
}

// Puts the view back to the baseline after an input that was read.
inline void FuzzRestoreView() {
    TMemoryStream m(FuzzBaseline());
    FuzzExpect(FuzzView().LoadAllFromStream(&m), "the baseline stream loads");
}

// A picture reader is given the bytes and a target holding a small picture:
// it reads a picture within the limit, or refuses with the target exactly
// as it was.
template <typename Reader>
void FuzzPictureReader(const uint8_t* data, size_t size, Reader&& read) {
    FuzzInit();
    TVLBitmap bmp;
    bmp.SetLocation(vlMemory);
    bmp.Allocate(3, 2, vl24RGB);
    bmp.Fill(0x123456);
    auto saved = [&] {
        TMemoryStream m;
        bmp.SaveRawToStream(m);
        return m.Data();
    };
    const std::vector<uint8_t> before = saved();
    if (read(data, size, bmp)) {
        FuzzExpect(!bmp.IsEmpty(), "a picture that was read is not empty");
        FuzzExpect(int64_t(bmp.Width()) * bmp.Height() <= kFuzzMaxPixels, "the pixel limit holds");
        return;
    }
    FuzzExpect(saved() == before, "a refused picture leaves the target as it was");
}
