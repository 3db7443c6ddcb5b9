// Canvases attached to a TVLBitmap: the bitmap's own canvas and the canvas
// over a detached region copy.

#include <algorithm>
#include <memory>

#include "bitmap/vlbitmap.h"
#include "canvas/vlcanvas.h"

namespace {

// The service leaves premultiplied colour in a 32-bit surface; the pack's
// 32-bit bitmaps hold straight alpha, so the region copy is converted before
// it is merged back.
void UnpremultiplyRows(TVLBitmap& b) {
    const int w = b.Width();
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        if (!p) continue;
        for (int x = 0; x < w; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c)
                p[c] = a ? uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a)) : 0;
        }
    }
}

} // namespace

TVLCanvas* VLCanvasOf(TVLBitmap& bitmap) {
    return bitmap.VLCanvas();
}

std::unique_ptr<TVLCanvas> CreateRegionCanvas(TVLBitmap* bitmap, const TRect& rect, bool antiAlias,
                                              bool alphaSurface, bool useGDIPlus) {
    if (!bitmap) return nullptr;
    TRect r = rect;
    if (r.Left > r.Right) std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);

    std::unique_ptr<TVLBitmap> copy;
    if (alphaSurface) {
        copy = std::make_unique<TVLBitmap>(r.Width() + 1, r.Height() + 1, vl32RGB);
        copy->Fill(0);
    } else {
        copy = std::make_unique<TVLBitmap>(bitmap, r);
        if (copy->PixelFormat() != vl24RGB) copy->SetPixelFormat(vl24RGB);
    }
    if (copy->IsEmpty()) return nullptr;
    copy->ParentBitmap = bitmap;
    copy->ParentRect = r;

    TVLBitmap* raw = copy.get();
    // The hook owns the copy: freeing it writes the region back to the parent.
    auto holder = std::make_shared<std::unique_ptr<TVLBitmap>>(std::move(copy));
    auto canvas = std::make_unique<TVLCanvas>(raw->Canvas(), nullptr, useGDIPlus, antiAlias);
    canvas->Bitmap = raw;
    canvas->OnDestroy = [holder, alphaSurface, r](TVLCanvas* c) {
        c->ResetTransform();
        c->Bitmap = nullptr;
        if (!*holder) return;
        TVLBitmap& region = **holder;
        if (alphaSurface && region.ParentBitmap) {
            // A 32-bit surface is merged by its fourth byte, as straight alpha,
            // at full opacity; the plain copy-back is then not wanted.
            if (c->UsesGDIPlus()) UnpremultiplyRows(region);
            region.ParentBitmap->MergeAlpha(&region, r.Left, r.Top, -1, -1, 255, rfNone, vlboNormal,
                                            false, 0, 0, 1.0);
            region.ParentBitmap = nullptr;
        }
        holder->reset();
    };
    canvas->Translate(-r.Left, -r.Top);
    if (alphaSurface) canvas->SetCompositing(1, 2);
    return canvas;
}
