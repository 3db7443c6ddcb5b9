// TVelloraView: the painting pipeline. Paint presents the back buffer,
// re-rendering it first when it is dirty, then draws the window overlays.
// RenderToBackBuffer composes background, layers and buffer overlays.
//
// Every direct pixel write here goes through ClipToBuffer first: columns and
// rows outside the buffer (or the clip rectangle) are never touched.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "bitmap/vlscaled.h"
#include "canvas/vlcanvas.h"
#include "common/settings.h"
#include "common/threadpool.h"
#include "common/vl_math.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/winapi.h"
#include "platform/gdi/gdi.h"
#include "proc/blur.h"
#include "view/velloraview.h"

namespace {

TRGB ToRGB(TColor c) {
    return VLTColorToRGB(c);
}

TRGB Inverted(TRGB c) {
    return TRGB{uint8_t(~c.b), uint8_t(~c.g), uint8_t(~c.r)};
}

TColor RGBToTColor(TRGB c) {
    return TColor(c.r | (c.g << 8) | (c.b << 16));
}

// The part of r (right and bottom exclusive) inside the buffer and, when
// given, inside the clip rectangle (inclusive edges, as scaled drawing takes
// it).
TRect ClipToBuffer(TVLBitmap* buf, TRect r, const TRect* clip) {
    TRect out;
    const TRect whole(0, 0, buf->Width(), buf->Height());
    if (!IntersectRect(out, r, whole)) return TRect{};
    if (clip) {
        TRect c(clip->Left, clip->Top, clip->Right + 1, clip->Bottom + 1);
        TRect o2;
        if (!IntersectRect(o2, out, c)) return TRect{};
        out = o2;
    }
    return out;
}

// Fills r (exclusive edges) of a 24-bit buffer; the first row is built once
// and copied to the others.
void FillRGB(TVLBitmap* buf, const TRect& r0, TRGB c, const TRect* clip) {
    const TRect r = ClipToBuffer(buf, r0, clip);
    if (r.IsEmpty()) return;
    uint8_t* first = buf->ScanLine(r.Top) + size_t(r.Left) * 3;
    for (int x = 0; x < r.Width(); ++x) {
        first[x * 3] = c.b;
        first[x * 3 + 1] = c.g;
        first[x * 3 + 2] = c.r;
    }
    for (int y = r.Top + 1; y < r.Bottom; ++y)
        std::memcpy(buf->ScanLine(y) + size_t(r.Left) * 3, first, size_t(r.Width()) * 3);
}

template <typename F>
void ForEachPixel(TVLBitmap* buf, const TRect& r0, const TRect* clip, F f) {
    const TRect r = ClipToBuffer(buf, r0, clip);
    for (int y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = buf->ScanLine(y) + size_t(r.Left) * 3;
        for (int x = r.Left; x < r.Right; ++x, p += 3) f(x, y, p);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Paint

void TVelloraView::Paint() {
    if (!HandleAllocated() || !HasPaintTarget() || DrawAreaWidth() == 0 || DrawAreaHeight() == 0)
        return;
    TCanvas* canvas = Canvas();
    if (Designing()) {
        PaintBackgroundTo(canvas, Width(), Height());
    } else {
        try {
            if (paintLockCount_ == 0) {
                const TRect whole(0, 0, DrawAreaWidth(), DrawAreaHeight());
                TRect r = whole;
                if (!fullRepaint_) {
                    r = canvas->ClipRect();
                    if (r.Width() == 0 || r.Height() == 0) r = whole;
                }
                PresentBackBuffer(r);
                // The presented buffer covered the old rubber line.
                rubberLineShown_ = false;
                if (drawingPolygon_ && !drawingLasso_ && !mouse_.Down)
                    DrawRubberLine(mouse_.Previous.X, mouse_.Previous.Y);
                DrawGuideLines(canvas);
                if (OnDrawCanvas) OnDrawCanvas(this, canvas, whole);
            }
            fullRepaint_ = false;
            if (!movingRectangle_) DrawSelectionOutline(false, false);
            if (OnPaint) OnPaint(this);
        } catch (...) {
            // A failing overlay must not stop the version text, the hint and
            // the cursor below.
        }
    }
    if (drawVersion_) DrawVersionText(canvas);
    if (!hintText_.empty() && enableHints_) DrawInteractionHint(canvas);
    if (!firstPaintDone_ && Owner()) {
        firstPaintDone_ = true;
        SetCursor(rememberedCursor_);
    }
}

void TVelloraView::InvalidateRect(const TRect& R) {
    backBufferDirty_ = true;
    if (HandleAllocated()) TControl::InvalidateRect(R);
}

void TVelloraView::PresentBackBuffer(const TRect& R) {
    if (!HasPaintTarget() || !backBuffer_) return;
    const int daw = DrawAreaWidth(), dah = DrawAreaHeight();
    bool whole = false;
    if (backBuffer_->Width() != daw || backBuffer_->Height() != dah ||
        backBuffer_->PixelFormat() != vl24RGB) {
        backBuffer_->Allocate(daw, dah, vl24RGB);
        backBufferDirty_ = true;
        // A new buffer holds nothing yet: all of it is rendered, not only
        // the rectangle being presented.
        whole = true;
    }
    const bool shade = navigatorHostOptions_ >= 0 && (navigatorHostOptions_ & 2) && hasSelection_;
    if (backBufferDirty_) {
        const TRect clip =
            whole ? TRect(0, 0, daw - 1, dah - 1) : TRect(R.Left, R.Top, R.Right - 1, R.Bottom - 1);
        lastFrameBands_ = 0;
        if (!shade && !OnDrawBackBuffer && PresentInBands(clip, R)) {
            backBufferDirty_ = false;
            return;
        }
        RenderToBackBuffer(backBuffer_.get(), nullptr, &clip, true, true);
        if (OnDrawBackBuffer) OnDrawBackBuffer(this);
        backBufferDirty_ = false;
    }
    const int w = std::min(R.Width(), daw), h = std::min(R.Height(), dah);
    if (w <= 0 || h <= 0) return;
    TCanvas* src = backBuffer_->Canvas();
    std::unique_ptr<TVLBitmap> shaded;
    if (shade) {
        // A navigator darkens the picture outside its rectangle on a copy, so
        // the buffer itself stays clean.
        shaded = std::make_unique<TVLBitmap>(backBuffer_.get());
        const TRect box = SelectionBox();
        const TRect inner(BitmapToWindowX(box.Left), BitmapToWindowY(box.Top),
                          BitmapToWindowX(box.Right), BitmapToWindowY(box.Bottom));
        const TRect drawn(originX_, originY_, originX_ + drawnW_, originY_ + drawnH_);
        ForEachPixel(shaded.get(), drawn, nullptr, [&](int x, int y, uint8_t* p) {
            if (x >= inner.Left && x < inner.Right && y >= inner.Top && y < inner.Bottom) return;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(p[c] * (255 - 150) / 255);
        });
        src = shaded->Canvas();
    }
    Canvas()->CopyRect(Bounds(R.Left, R.Top, w, h), src, Bounds(R.Left, R.Top, w, h));
}

// ---------------------------------------------------------------------------
// Frames in bands

// What a banded frame draws, worked out on the caller's thread: everything
// that reads or writes the view's or the layers' state happens here, so the
// bands only read it and write their own rows of the buffer and the window.
struct TVelloraView::TBandedFrame {
    struct TDraw {
        TVLLayer* Layer = nullptr;
        bool ViewGeometry = false; // layer 0 through the window tables
        bool FirstOverSolid = false;
        TLayerPlacement Place; // the other layers
    };
    bool Background = false; // the solid background under the layers
    TRGB BackgroundColour{};
    TRect Covered; // the part of layer 0 the layers above replace
    std::vector<TDraw> Draws;
    std::vector<uint8_t*> Rows; // the buffer's row addresses
};

bool TVelloraView::RendersOnlyLayers() const {
    return typeid(*this) == typeid(TVelloraView);
}

// A frame is banded only where nothing in it runs user code, draws with
// state of its own (masks, magnifiers, softened edges, resampled layers,
// canvas drawing) or must see the whole buffer at once; those frames are
// drawn on the caller's thread as before.
bool TVelloraView::PlanBandedFrame(TVLBitmap* Buffer, TBandedFrame& F) {
    if (!RendersOnlyLayers() || DrawsAfterEachLayer() || OnDrawLayer || OnDrawBackground ||
        OnDrawLayerBox || Designing() || backgroundStyle_ != vlbsSolid || LayersOutsideMode != 0 ||
        gridKind_ == vldgPixelGrid)
        return false;
    if (wallPaper_ && wallPaper_->Graphic() && !wallPaper_->Graphic()->Empty()) return false;
    if (DisplaySelection && hasSelection_ && !mask_->IsEmpty()) return false;
    if (Buffer->Location() == vlFile || Buffer->IsVirtual()) return false;
    TVLBitmap* img = VLBitmap();
    if (!img || img->Width() == 0 || img->Height() == 0) return false;
    if (img->HasAlphaChannel()) {
        TVLBitmap* a = img->AlphaChannel();
        if (a->Width() != img->Width() || a->Height() != img->Height()) return false;
    }
    const bool layerMode = mouseInteract_.Contains(miMoveLayers) ||
                           mouseInteract_.Contains(miResizeLayers) ||
                           mouseInteract_.Contains(miRotateLayers);
    F.Covered = RectCoveredAboveLayer0(Buffer);
    bool nothingDrawn = true;
    for (int i = 0; i < LayerCount(); ++i) {
        TVLLayer* l = layers_[size_t(i)].get();
        if (l->ShowFrame && (IsLayerSelected(l) ? layerMode : ShowAllLayerFrames)) return false;
        TVLBitmap* lb = l->Bitmap();
        if (!l->Visible || !lb || drawnW_ == 0 || drawnH_ == 0) continue;
        if (lb->Width() < MinLayerDrawSize && lb->Height() < MinLayerDrawSize) continue;
        if (l->IsMask || MaskLayerOf(i) >= 0 || l->Rotation() != 0 || l->EdgeSoftening != 0 ||
            l->Magnifier.Enabled || (i == currentLayer_ && l->DimOutside) ||
            FrameFilterOf(l) != rfNone)
            return false;
        if (lb->Location() == vlFile || lb->IsVirtual()) return false;
        if (lb->HasAlphaChannel() && lb->AlphaChannel()->Location() == vlFile) return false;
        if (lb->SelectionMask && !lb->SelectionMask->IsEmpty()) return false;
        TBandedFrame::TDraw d;
        d.Layer = l;
        if (nothingDrawn) {
            F.Background = !(i == 0 && Layer0CoversBufferOpaquely(Buffer));
            d.FirstOverSolid = true; // the background is solid here
        }
        if (LayerUsesViewGeometry(i)) {
            d.ViewGeometry = true;
        } else {
            if (lb->IsEmpty()) return false;
            if (!PlaceLayer(l, lb, d.Place)) {
                l->WindowFrame = TRect{};
                nothingDrawn = false;
                continue;
            }
        }
        F.Draws.push_back(d);
        nothingDrawn = false;
    }
    if (nothingDrawn) F.Background = true;
    F.BackgroundColour = ToRGB(Background());
    return true;
}

// The band's part of the frame, in the order of RenderToBackBuffer: the
// background, then every layer into the band's rows of the buffer.
void TVelloraView::RenderBand(const TBandedFrame& F, TVLBitmap* Buffer, const TRect& Clip,
                              std::vector<uint8_t*>& Rows) {
    if (F.Background) {
        const int n = Clip.Right - Clip.Left + 1;
        uint8_t* first = Rows[size_t(Clip.Top)] + size_t(Clip.Left) * 3;
        for (int x = 0; x < n; ++x) {
            first[x * 3] = F.BackgroundColour.b;
            first[x * 3 + 1] = F.BackgroundColour.g;
            first[x * 3 + 2] = F.BackgroundColour.r;
        }
        for (int y = Clip.Top + 1; y <= Clip.Bottom; ++y)
            std::memcpy(Rows[size_t(y)] + size_t(Clip.Left) * 3, first, size_t(n) * 3);
    }
    for (const TBandedFrame::TDraw& d : F.Draws) {
        TVLLayer* l = d.Layer;
        TVLBitmap* b = l->Bitmap();
        const TVLBlendOperation op = TVLBlendOperation(l->BlendOperation);
        if (d.ViewGeometry) {
            auto draw = [&](const TRect& part) {
                b->RenderToBitmapFull(Buffer, Rows, colMap_, rowMap_, &part, originX_, originY_,
                                      drawnW_, drawnH_, srcX_, srcY_, srcW_, srcH_, enableAlpha_,
                                      d.FirstOverSolid, l->Alpha, rfNone, false, op, l->Opacity,
                                      true);
            };
            if (l == layers_[0].get() && !F.Covered.IsEmpty()) {
                for (const TRect& part : PartsAround(Buffer, &Clip, F.Covered)) draw(part);
            } else {
                draw(Clip);
            }
        } else {
            const TLayerPlacement& p = d.Place;
            if (p.C <= 0 || p.D <= 0 || p.sw <= 0 || p.sh <= 0) continue;
            std::vector<int> cols, rws;
            b->RenderToBitmapFull(Buffer, Rows, cols, rws, &Clip, p.A, p.B, p.C, p.D, p.sx, p.sy,
                                  p.sw, p.sh, enableAlpha_, false, l->Alpha, rfNone, false, op,
                                  l->Opacity, true);
        }
    }
}

bool TVelloraView::PresentInBands(const TRect& Clip, const TRect& R) {
    TVLBitmap* buffer = backBuffer_.get();
    const int64_t pixels = int64_t(buffer->Width()) * buffer->Height();
    const int threads =
        std::min(VLSettings().MaxResampleThreads, VLSettings().ProcessorCoreCount());
    if (VLFastPathsDisabled() || threads <= 1 || pixels < VLSettings().MinPixelsForThreads)
        return false;
    SyncLayers();
    RecomputeDrawing();
    TBandedFrame f;
    if (!PlanBandedFrame(buffer, f)) return false;
    TCanvas* window = Canvas();
    TGdiDC* dc = window->Handle();
    TGdiDC* sdc = buffer->Canvas()->Handle();
    if (!dc || !sdc) return false;
    const TRect c =
        ClipToBuffer(buffer, TRect(Clip.Left, Clip.Top, Clip.Right + 1, Clip.Bottom + 1), nullptr);
    if (c.IsEmpty()) return false;

    // Done once here rather than by every band: the window tables, the
    // placements the layers report, the row addresses, the access modes and
    // the window's clip rectangles (computed on first use).
    if (drawnW_ > 0 && drawnH_ > 0) BuildViewTables();
    for (const TBandedFrame::TDraw& d : f.Draws) {
        TVLLayer* l = d.Layer;
        if (d.ViewGeometry) {
            l->WindowFrame = TRect(originX_, originY_, originX_ + drawnW_, originY_ + drawnH_);
            l->DrawnRect = TRect(originX_, originY_, drawnW_, drawnH_);
            l->DrawnSourceRect = TRect(srcX_, srcY_, srcW_, srcH_);
        } else {
            RecordPlacement(l, d.Place);
        }
    }
    // The buffer's rows lie a fixed step apart where it is one block (a
    // framework bitmap, a single allocation): stepped, not asked row by row.
    const int bh = buffer->Height();
    f.Rows.resize(size_t(bh));
    uint8_t* const row0 = buffer->ScanLine(0);
    const ptrdiff_t step = bh > 1 ? buffer->ScanLine(1) - row0 : 0;
    if (bh > 2 && buffer->ScanLine(bh - 1) == row0 + step * (bh - 1) &&
        buffer->ScanLine(bh / 2) == row0 + step * (bh / 2)) {
        for (int y = 0; y < bh; ++y) f.Rows[size_t(y)] = row0 + step * y;
    } else {
        for (int y = 0; y < bh; ++y) f.Rows[size_t(y)] = buffer->ScanLine(y);
    }
    // The layers' access modes come back, and the buffer and the window
    // report their change, also when a band fails.
    struct TFrameEnd {
        TBandedFrame& f;
        TVLBitmap* buffer;
        TCanvas* window;
        std::vector<TVLAccess> modes;
        ~TFrameEnd() {
            for (size_t i = 0; i < modes.size(); ++i)
                f.Draws[i].Layer->Bitmap()->SetAccessMode(modes[i]);
            buffer->Changed();
            if (window->OnChange) window->OnChange(window);
        }
    };
    std::vector<TVLAccess> modes;
    modes.reserve(f.Draws.size());
    for (const TBandedFrame::TDraw& d : f.Draws) modes.push_back(d.Layer->Bitmap()->AccessMode());
    dc->ClipRects();

    // Bands of about 24 rows keep a band's part of the buffer in the core's
    // cache from the first layer to the window copy, and are short enough
    // that a participant held up in its last band (another program on its
    // core) delays the frame little: measured against bands of 64 rows, the
    // median frame is about a tenth shorter and the slowest tenth a fifth.
    // A band starts on a row that shows another bitmap row than the one
    // above, so no band copies a repeated row from its neighbour's rows.
    const int height = c.Height();
    const int count = std::clamp(height / 24, 1, threads * 24);
    std::vector<int> starts;
    for (int k = 0; k < count; ++k) {
        int y = c.Top + int(int64_t(height) * k / count);
        while (k > 0 && y < c.Bottom && y > originY_ && y - originY_ < int(rowMap_.size()) &&
               rowMap_[size_t(y - originY_)] == rowMap_[size_t(y - originY_ - 1)])
            ++y;
        if (starts.empty() || y > starts.back()) starts.push_back(y);
    }
    starts.push_back(c.Bottom);
    const int w = std::min(R.Width(), buffer->Width());
    const TCopyMode mode = window->CopyMode();
    lastFrameBands_ = int(starts.size()) - 1;
    if (window->OnChanging) window->OnChanging(window);
    TFrameEnd end{f, buffer, window, std::move(modes)};
    for (const TBandedFrame::TDraw& d : f.Draws)
        d.Layer->Bitmap()->SetAccessMode(TVLAccess{vlaRead});
    TVLThreadPool::Instance().Run(int(starts.size()) - 1, threads, [&](int k) {
        const int y0 = starts[size_t(k)], y1 = starts[size_t(k) + 1];
        std::vector<uint8_t*> rows = f.Rows;
        RenderBand(f, buffer, TRect(c.Left, y0, c.Right - 1, y1 - 1), rows);
        const int top = std::max(y0, R.Top), bottom = std::min({y1, R.Bottom, buffer->Height()});
        if (w > 0 && bottom > top)
            dc->StretchBlt(R.Left, top, w, bottom - top, sdc, R.Left, top, w, bottom - top, mode);
    });
    return true;
}

// ---------------------------------------------------------------------------
// RenderToBackBuffer

bool TVelloraView::LayerUsesViewGeometry(int Index) const {
    const TVLLayer* l = Layer(Index);
    return Index == 0 && l && l->PositionX == 0 && l->PositionY == 0 && l->DisplayWidth == 0 &&
           l->DisplayHeight == 0 && l->Rotation() == 0 && !LayersSync;
}

bool TVelloraView::Layer0CoversBufferOpaquely(TVLBitmap* Buffer) {
    TVLLayer* l = Layer(0);
    if (!l || !LayerUsesViewGeometry(0)) return false;
    if (originX_ >= 1 || originY_ >= 1) return false;
    if (drawnW_ < Buffer->Width() || drawnH_ < Buffer->Height()) return false;
    if (l->Alpha <= 254 || l->Opacity < 1 || l->BlendOperation != 0) return false;
    TVLBitmap* b = l->Bitmap();
    if (enableAlpha_ && b->HasAlphaChannel()) {
        TVLBitmap* a = b->AlphaChannel();
        a->SyncFull();
        if (!a->Full()) return false;
    }
    return true;
}

void TVelloraView::RenderToBackBuffer(TVLBitmap* Buffer, uint8_t** /*BufferRows*/,
                                      const TRect* Clip, bool DrawBackground, bool DrawOverlays) {
    SyncLayers();
    RecomputeDrawing();
    if (Designing() || !Buffer || Buffer->IsEmpty()) return;
    TVLBitmap* img = VLBitmap();
    if (!img || img->Width() == 0 || img->Height() == 0) return;
    if (img->HasAlphaChannel()) {
        TVLBitmap* a = img->AlphaChannel();
        if (a->Width() != img->Width() || a->Height() != img->Height()) return;
    }

    // The part of layer 0 that a layer above overwrites whole is not drawn.
    const TRect covered = RectCoveredAboveLayer0(Buffer);
    bool nothingDrawn = true;
    for (int i = 0; i < LayerCount(); ++i) {
        TVLLayer* l = layers_[size_t(i)].get();
        TVLBitmap* lb = l->Bitmap();
        if (!l->Visible || !lb || drawnW_ == 0 || drawnH_ == 0) continue;
        if (lb->Width() < MinLayerDrawSize && lb->Height() < MinLayerDrawSize) continue;
        if (nothingDrawn && DrawBackground) {
            if (!(i == 0 && Layer0CoversBufferOpaquely(Buffer))) PaintBackground(Buffer, Clip);
        }
        const TResampleFilter filter = FrameFilterOf(l);
        const bool firstOverSolid = nothingDrawn && backgroundStyle_ == vlbsSolid;
        if (i == 0 && !covered.IsEmpty()) {
            const std::vector<TRect> parts = PartsAround(Buffer, Clip, covered);
            // With nothing left to draw the layer still takes its place.
            const TRect none(0, 0, -1, -1);
            if (parts.empty()) CompositeLayer(i, Buffer, nullptr, &none, filter, firstOverSolid);
            for (const TRect& part : parts)
                CompositeLayer(i, Buffer, nullptr, &part, filter, firstOverSolid);
        } else {
            CompositeLayer(i, Buffer, nullptr, Clip, filter, firstOverSolid);
        }
        AfterLayerDrawn(i, Buffer, Clip);
        if (DrawOverlays && i == currentLayer_ && l->DimOutside) {
            const TRect f = l->WindowFrame;
            ForEachPixel(Buffer, TRect(0, 0, Buffer->Width(), Buffer->Height()), nullptr,
                         [&](int x, int y, uint8_t* p) {
                             if (x >= f.Left && x < f.Right && y >= f.Top && y < f.Bottom) return;
                             if (((x ^ y) & 1) == 0) p[0] = p[1] = p[2] = 97;
                         });
        }
        if (OnDrawLayer) OnDrawLayer(this, Buffer, i);
        nothingDrawn = false;
    }

    if ((LayersOutsideMode == 2 || LayersOutsideMode == 3) && LayerCount() > 0) {
        const TRect d = layers_[0]->WindowFrame;
        const int add = LayersOutsideValue;
        ForEachPixel(Buffer, TRect(0, 0, Buffer->Width(), Buffer->Height()), Clip,
                     [&](int x, int y, uint8_t* p) {
                         if (x >= d.Left && x < d.Right && y >= d.Top && y < d.Bottom) return;
                         if (LayersOutsideMode == 2) {
                             if (((x + y) & 1) == 0) p[0] = p[1] = p[2] = 128;
                         } else {
                             for (int k = 0; k < 3; ++k) p[k] = ClampByte(p[k] + add);
                         }
                     });
    }
    if (nothingDrawn && DrawBackground) PaintBackground(Buffer, Clip);
    if (DrawOverlays) {
        DrawLayerFramesAndGrips(Buffer);
        DrawSelectionIntoBuffer(Buffer);
        DrawPixelGrid(Buffer);
    }
}

TResampleFilter TVelloraView::FrameFilterOf(const TVLLayer* l) const {
    const bool hasDisplaySize = l->DisplayWidth != 0 || l->DisplayHeight != 0;
    if (delayedFilterTicks_ < 1 && (hasDisplaySize || zoomX_ != 100 || zoomY_ != 100))
        return l->UseOwnFilter ? l->ResampleFilter : zoomFilter_;
    return rfNone;
}

// Layer 0 costs a copy of the visible part of the (often large) image into
// the buffer; where a layer above replaces those pixels whole, the copy is
// skipped. That layer must be drawn 1:1 from a plain opaque 24-bit picture
// (every pixel of its rectangle is then a copy of a source pixel) and
// nothing may look at layer 0's pixels there in between: no layer events,
// no drawing after each layer, no magnifier reading the buffer, no mask of
// the outside. Layer 0 must be drawn unfiltered and without repeated rows
// (a row copy takes the whole row above, which a part's first row would
// draw instead), so its parts around the rectangle give the pixels of one
// whole drawing.
TRect TVelloraView::RectCoveredAboveLayer0(TVLBitmap* Buffer) {
    TRect best;
    TVLLayer* base = Layer(0);
    if (VLFastPathsDisabled() || !base || LayerCount() < 2 || OnDrawLayer ||
        DrawsAfterEachLayer() || LayersOutsideMode == 1 || FrameFilterOf(base) != rfNone ||
        base->Rotation() != 0 || MaskLayerOf(0) >= 0 || Layer0RepeatsRows())
        return best;
    int64_t bestArea = 0;
    for (int j = 1; j < LayerCount(); ++j) {
        TVLLayer* l = layers_[size_t(j)].get();
        if (l->Magnifier.Enabled) return TRect{};
        TVLBitmap* b = l->Bitmap();
        if (!l->Visible || !b || b->IsEmpty() || drawnW_ == 0 || drawnH_ == 0) continue;
        if (b->Width() < MinLayerDrawSize && b->Height() < MinLayerDrawSize) continue;
        if (l->IsMask || MaskLayerOf(j) >= 0 || l->Rotation() != 0 || l->EdgeSoftening != 0 ||
            l->Alpha < 255 || l->Opacity < 1 || l->BlendOperation != 0)
            continue;
        if (b->PixelFormat() != vl24RGB || b->IsVirtual() || b->HasChannelOffset() ||
            b->Contrast != 0 || b->MinValue != 0 || b->MaxValue != 0)
            continue;
        if (enableAlpha_ && b->HasAlphaChannel() && !b->AlphaChannel()->Full()) continue;
        TLayerPlacement p;
        if (!PlaceLayer(l, b, p) || p.C <= 0 || p.D <= 0) continue;
        if (p.C != p.sw || p.D != p.sh || p.sx < 0 || p.sy < 0 || p.sx + p.sw > b->Width() ||
            p.sy + p.sh > b->Height())
            continue;
        TRect r;
        if (!IntersectRect(r, TRect(p.A, p.B, p.A + p.C, p.B + p.D),
                           TRect(0, 0, Buffer->Width(), Buffer->Height())))
            continue;
        const int64_t area = int64_t(r.Width()) * r.Height();
        if (area > bestArea) {
            bestArea = area;
            best = r;
        }
    }
    return best;
}

// Whether two window rows of layer 0 show the same bitmap row: the first
// layer over a solid background then copies the lower one from the row above.
bool TVelloraView::Layer0RepeatsRows() const {
    if (!LayerUsesViewGeometry(0)) return false; // drawn without row copies
    int previous = -1;
    for (int i = 0; i < drawnH_; ++i) {
        const int r =
            i < tableY_.WindowLength() ? tableY_.WindowAt(i) : WindowToBitmapY(i + originY_);
        if (i > 0 && r == previous) return true;
        previous = r;
    }
    return false;
}

// The rectangles (inclusive edges) of the clip, or of the whole buffer,
// around `hole` (exclusive edges): the rows above and below it, and the
// columns left and right of it in its rows.
std::vector<TRect> TVelloraView::PartsAround(TVLBitmap* Buffer, const TRect* Clip,
                                             const TRect& hole) {
    TRect c(0, 0, Buffer->Width() - 1, Buffer->Height() - 1);
    if (Clip) {
        c.Left = std::max(c.Left, Clip->Left);
        c.Top = std::max(c.Top, Clip->Top);
        c.Right = std::min(c.Right, Clip->Right);
        c.Bottom = std::min(c.Bottom, Clip->Bottom);
    }
    std::vector<TRect> parts;
    auto add = [&](int l, int t, int r, int b) {
        if (l <= r && t <= b) parts.emplace_back(l, t, r, b);
    };
    if (c.Left > c.Right || c.Top > c.Bottom) return parts;
    const int top = std::max(c.Top, hole.Top), bottom = std::min(c.Bottom, hole.Bottom - 1);
    add(c.Left, c.Top, c.Right, std::min(c.Bottom, hole.Top - 1));
    add(c.Left, top, std::min(c.Right, hole.Left - 1), bottom);
    add(std::max(c.Left, hole.Right), top, c.Right, bottom);
    add(c.Left, std::max(c.Top, hole.Bottom), c.Right, c.Bottom);
    return parts;
}

// Layer 0 with the view's geometry: the source rectangle into the drawn
// rectangle through the window tables, so each window pixel shows the bitmap
// pixel WindowToBitmapX/Y report.
void TVelloraView::CompositeWithViewGeometry(TVLLayer* l, TVLBitmap* Buffer, const TRect* Clip,
                                             TResampleFilter Filter, bool FirstOverSolid) {
    BuildViewTables();
    std::vector<uint8_t*> rows;
    TVLSoftenedEdges soft(l->Bitmap(), l->EdgeSoftening);
    l->Bitmap()->RenderToBitmapFull(Buffer, rows, colMap_, rowMap_, Clip, originX_, originY_,
                                    drawnW_, drawnH_, srcX_, srcY_, srcW_, srcH_, enableAlpha_,
                                    FirstOverSolid, l->Alpha, Filter, true,
                                    TVLBlendOperation(l->BlendOperation), l->Opacity);
    soft.Restore();
    l->WindowFrame = TRect(originX_, originY_, originX_ + drawnW_, originY_ + drawnH_);
    l->DrawnRect = TRect(originX_, originY_, drawnW_, drawnH_);
    l->DrawnSourceRect = TRect(srcX_, srcY_, srcW_, srcH_);
}

void TVelloraView::BuildViewTables() {
    colMap_.resize(size_t(drawnW_));
    rowMap_.resize(size_t(drawnH_));
    for (int i = 0; i < drawnW_; ++i)
        colMap_[size_t(i)] =
            i < tableX_.WindowLength() ? tableX_.WindowAt(i) : WindowToBitmapX(i + originX_);
    for (int i = 0; i < drawnH_; ++i)
        rowMap_[size_t(i)] =
            i < tableY_.WindowLength() ? tableY_.WindowAt(i) : WindowToBitmapY(i + originY_);
}

void TVelloraView::CompositeLayer(int Index, TVLBitmap* Buffer, uint8_t** /*BufferRows*/,
                                  const TRect* Clip, TResampleFilter Filter, bool FirstOverSolid) {
    TVLLayer* l = layers_[size_t(Index)].get();
    if (LayerUsesViewGeometry(Index)) {
        CompositeWithViewGeometry(l, Buffer, Clip, Filter, FirstOverSolid);
        return;
    }
    CompositeWithLayerGeometry(Index, Buffer, Clip, Filter);
}

// ---------------------------------------------------------------------------
// Background

void TVelloraView::PaintBackgroundTo(TCanvas* ACanvas, int W, int H) {
    if (!ACanvas) return;
    if (W == -1 && H == -1) {
        W = Width();
        H = Height();
    }
    if (W <= 0 || H <= 0) return;
    // Painting into a temporary 24-bit buffer keeps one implementation of the
    // styles; the result is copied to the canvas.
    TVLBitmap tmp;
    tmp.SetLocation(vlTBitmap);
    if (!tmp.Allocate(W, H, vl24RGB)) return;
    PaintBackground(&tmp, nullptr);
    ACanvas->CopyRect(TRect(0, 0, W, H), tmp.Canvas(), TRect(0, 0, W, H));
}

TRect TVelloraView::ImageRectInBuffer() const {
    return TRect(originX_, originY_, originX_ + visibleW_, originY_ + visibleH_);
}

void TVelloraView::ChessboardInto(TVLBitmap* Buffer, const TRect& Area, int x0, int y0,
                                  const TRect* Clip) {
    const int s = std::max(chessboardSize_, 1);
    const TRGB c1 = ToRGB(Background());
    const TRGB c2 = useSecondChessboardColor_ ? ToRGB(secondBackground_) : Inverted(c1);
    const TRect r = ClipToBuffer(Buffer, Area, Clip);
    if (r.IsEmpty()) return;
    if (chessboardBrushStyle_ == bsSolid) {
        // Direct row writes; the cell at (x0, y0) has the background colour.
        for (int y = r.Top; y < r.Bottom; ++y) {
            uint8_t* p = Buffer->ScanLine(y) + size_t(r.Left) * 3;
            const int cy = (y - y0 >= 0 ? (y - y0) / s : (y - y0 - s + 1) / s);
            for (int x = r.Left; x < r.Right; ++x, p += 3) {
                const int cx = (x - x0 >= 0 ? (x - x0) / s : (x - x0 - s + 1) / s);
                const TRGB& c = ((cx + cy) & 1) == 0 ? c1 : c2;
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
            }
        }
        return;
    }
    // Hatched cells through the canvas; the cell at (x0, y0) takes the
    // second colour, as the framework form draws it.
    TCanvas* cv = Buffer->Canvas();
    cv->Brush()->SetStyle(chessboardBrushStyle_);
    for (int cy = 0; y0 + cy * s < Area.Bottom; ++cy)
        for (int cx = 0; x0 + cx * s < Area.Right; ++cx) {
            TRect cell(x0 + cx * s, y0 + cy * s, std::min(x0 + (cx + 1) * s, Area.Right),
                       std::min(y0 + (cy + 1) * s, Area.Bottom));
            cv->Brush()->SetColor(RGBToTColor(((cx + cy) & 1) == 0 ? c2 : c1));
            TRect cr = ClipToBuffer(Buffer, cell, Clip);
            if (!cr.IsEmpty()) cv->FillRect(cr);
        }
    cv->Brush()->SetStyle(bsSolid);
}

void TVelloraView::PaintBackground(TVLBitmap* Buffer, const TRect* Clip) {
    const int W = Buffer->Width(), H = Buffer->Height();
    const TRect whole(0, 0, W, H);
    bool handled = false;
    if (OnDrawBackground) OnDrawBackground(this, Buffer->Canvas(), whole, handled);
    if (handled) return;
    const TRGB bg = ToRGB(Background());
    const TRect img = ImageRectInBuffer();
    const bool imageUsable = img.Width() >= 2 && img.Height() >= 2;
    TVLBackgroundStyle style = backgroundStyle_;
    if (Designing() && (style == vlbsCropped || style == vlbsCropShadow || style == vlbsSoftShadow))
        style = vlbsSolid;

    switch (style) {
    case vlbsSolid:
        FillRGB(Buffer, whole, bg, Clip);
        break;
    case vlbsHorizontal:
    case vlbsVertical:
    case vlbsFDiagonal:
    case vlbsBDiagonal:
    case vlbsCross:
    case vlbsDiagCross: {
        // The hatch is drawn without a background: pixels between the lines
        // keep what the buffer held.
        TCanvas* cv = Buffer->Canvas();
        cv->Brush()->SetColor(Background());
        cv->Brush()->SetStyle(TBrushStyle(bsHorizontal + (style - vlbsHorizontal)));
        TGdiDC* dc = cv->Handle();
        if (dc) dc->SetBkMode(TRANSPARENT);
        const TRect r = ClipToBuffer(Buffer, whole, Clip);
        if (!r.IsEmpty()) cv->FillRect(r);
        cv->Brush()->SetStyle(bsSolid);
        break;
    }
    case vlbsChessboard:
        ChessboardInto(Buffer, whole, 0, 0, Clip);
        break;
    case vlbsDiagonals: {
        FillRGB(Buffer, whole, bg, Clip);
        TCanvas* cv = Buffer->Canvas();
        cv->Pen()->SetColor(RGBToTColor(Inverted(bg)));
        cv->Pen()->SetStyle(psSolid);
        cv->Pen()->SetMode(pmCopy);
        cv->Pen()->SetWidth(1);
        cv->MoveTo(0, 0);
        cv->LineTo(W, H);
        cv->MoveTo(W, 0);
        cv->LineTo(0, H);
        break;
    }
    case vlbsCropped: {
        FillRGB(Buffer, whole, ToRGB(clBtnFace), Clip);
        if (imageUsable) {
            const int ew = GetSystemMetrics(SM_CXEDGE), eh = GetSystemMetrics(SM_CYEDGE);
            TRect e(img.Left - ew, img.Top - eh, img.Right + ew, img.Bottom + eh);
            if (TGdiDC* dc = Buffer->Canvas()->Handle()) dc->DrawEdge(e, EDGE_SUNKEN, BF_RECT);
        }
        break;
    }
    case vlbsCropShadow:
        FillRGB(Buffer, whole, bg, Clip);
        if (imageUsable) DropShadow(Buffer, img, Clip);
        break;
    case vlbsGradient: {
        const TRect r = ClipToBuffer(Buffer, whole, Clip);
        if (r.IsEmpty()) break;
        const TRGB c2 = ToRGB(secondBackground_);
        TTriVertex v[2];
        v[0].x = 0;
        v[0].y = 0;
        v[0].Red = uint16_t(bg.r << 8);
        v[0].Green = uint16_t(bg.g << 8);
        v[0].Blue = uint16_t(bg.b << 8);
        v[1].x = W;
        v[1].y = H;
        v[1].Red = uint16_t(c2.r << 8);
        v[1].Green = uint16_t(c2.g << 8);
        v[1].Blue = uint16_t(c2.b << 8);
        TGradientRect gr;
        if (TGdiDC* dc = Buffer->Canvas()->Handle())
            dc->GradientFill(v, 2, &gr, 1, GRADIENT_FILL_RECT_V);
        break;
    }
    case vlbsSoftShadow:
        FillRGB(Buffer, whole, bg, Clip);
        if (imageUsable) SoftShadow(Buffer, img, Clip);
        break;
    case vlbsPhotoLike: {
        FillRGB(Buffer, whole, TRGB{176, 176, 176}, Clip);
        const TRect frame(img.Left - 1, img.Top - 1, img.Right + 1, img.Bottom + 1);
        const TRGB black{0, 0, 0};
        FillRGB(Buffer, TRect(frame.Left, frame.Top, frame.Right, frame.Top + 1), black, Clip);
        FillRGB(Buffer, TRect(frame.Left, frame.Bottom - 1, frame.Right, frame.Bottom), black,
                Clip);
        FillRGB(Buffer, TRect(frame.Left, frame.Top, frame.Left + 1, frame.Bottom), black, Clip);
        FillRGB(Buffer, TRect(frame.Right - 1, frame.Top, frame.Right, frame.Bottom), black, Clip);
        ChessboardInto(Buffer, img, img.Left, img.Top, Clip);
        break;
    }
    case vlbsBlurredImage:
        if (blurred_ && !blurred_->IsEmpty()) {
            const int w = std::min(W, blurred_->Width()), h = std::min(H, blurred_->Height());
            FillRGB(Buffer, whole, bg, Clip);
            const TRect r = ClipToBuffer(Buffer, TRect(0, 0, w, h), Clip);
            if (!r.IsEmpty() && blurred_->PixelFormat() == vl24RGB)
                for (int y = r.Top; y < r.Bottom; ++y)
                    std::memcpy(Buffer->ScanLine(y) + size_t(r.Left) * 3,
                                blurred_->ScanLine(y) + size_t(r.Left) * 3, size_t(r.Width()) * 3);
        } else {
            FillRGB(Buffer, whole, bg, Clip);
        }
        break;
    }

    // The wall paper goes over the style.
    TGraphic* g = wallPaper_ ? wallPaper_->Graphic() : nullptr;
    if (g && !g->Empty()) {
        TCanvas* cv = Buffer->Canvas();
        switch (wallPaperStyle_) {
        case vlwoNormal:
            cv->Draw(0, 0, g);
            break;
        case vlwoStretch:
            cv->StretchDraw(TRect(0, 0, W, H), g);
            break;
        case vlwoTile:
            if (g->Width() > 0 && g->Height() > 0)
                for (int y = 0; y < H; y += g->Height())
                    for (int x = 0; x < W; x += g->Width()) cv->Draw(x, y, g);
            break;
        }
    }
}

void TVelloraView::DropShadow(TVLBitmap* Buffer, const TRect& img, const TRect* Clip) {
    auto darken = [&](int x, int y, double k) {
        const TRect one = ClipToBuffer(Buffer, TRect(x, y, x + 1, y + 1), Clip);
        if (one.IsEmpty()) return;
        uint8_t* p = Buffer->ScanLine(y) + size_t(x) * 3;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(Trunc(p[c] * k));
    };
    for (int f = 0; f <= 5; ++f) {
        const double u = (6 - f) / 2.0;
        const double k = std::exp(-0.1 - u * u / 6.0);
        for (int y = img.Top + 6; y <= img.Bottom + f; ++y) darken(img.Right + f, y, k);
    }
    for (int g = 0; g <= 5; ++g) {
        const double u = (g - 6) / 2.0;
        const double k = std::exp(-0.1 - u * u / 6.0);
        for (int x = img.Left + 6; x <= img.Right + g - 1; ++x) darken(x, img.Bottom + g, k);
    }
}

void TVelloraView::SoftShadow(TVLBitmap* Buffer, const TRect& img, const TRect* Clip) {
    const int mw = img.Width() + 11, mh = img.Height() + 11;
    TVLBitmap mask;
    mask.SetLocation(vlMemory);
    if (!mask.Allocate(mw, mh, vl8g)) return;
    mask.Fill(0);
    mask.FillRect(5, 5, img.Width() + 6, img.Height() + 6, 255);
    GaussianBlurRect(mask, 0, 0, mw - 1, mh - 1, 2.5);
    const TRect area(img.Left - 5, img.Top - 5, img.Left - 5 + mw, img.Top - 5 + mh);
    ForEachPixel(Buffer, area, Clip, [&](int x, int y, uint8_t* p) {
        if (x >= img.Left && x < img.Right && y >= img.Top && y < img.Bottom) return;
        const int m = mask.ScanLine(y - area.Top)[x - area.Left];
        const double k = 1.0 - m / 255.0;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(Trunc(p[c] * k));
    });
}

void TVelloraView::RebuildBlurredBackground() {
    blurredStale_ = false;
    try {
        blurred_ = std::make_unique<TVLBitmap>();
        TVLBitmap* img = Layer(0) ? Layer(0)->Bitmap() : nullptr;
        if (!img || img->Width() == 0 || img->Height() == 0) return;
        const int W = DrawAreaWidth(), H = DrawAreaHeight();
        if (W <= 0 || H <= 0) return;
        blurred_->SetLocation(vlMemory);
        if (!blurred_->Allocate(W, H, vl24RGB)) return;
        blurred_->Fill(VLFillValue(Background()));
        // Cover the area keeping the aspect ratio, centred; the overflow is
        // cut by the scaled drawing's clipping.
        const double k = std::max(double(W) / img->Width(), double(H) / img->Height());
        const int dw = std::max(1, Round(img->Width() * k)),
                  dh = std::max(1, Round(img->Height() * k));
        img->RenderToBitmapEx(blurred_.get(), (W - dw) / 2, (H - dh) / 2, dw, dh, 0, 0,
                              img->Width(), img->Height(), true, 255, rfNone, vlboNormal, 0.75);
        GaussianBlur(*blurred_, 8);
    } catch (...) {
        blurred_ = std::make_unique<TVLBitmap>();
    }
}

// ---------------------------------------------------------------------------
// Grids

void TVelloraView::DrawPixelGrid(TVLBitmap* Buffer) {
    if (gridKind_ != vldgPixelGrid) return;
    int li = GridLayerIndex < 0 ? currentLayer_ : std::min(GridLayerIndex, LayerCount() - 1);
    TVLLayer* l = Layer(li);
    if (!l || !l->Visible) return;
    const double minZoom = VLSettings().PixelGridMinZoom;
    if (zoomX_ < minZoom && zoomY_ < minZoom) return;
    if (bitmapWidth_ <= 1 && bitmapHeight_ <= 1) return;
    const int x = l->DrawnRect.Left, y = l->DrawnRect.Top, w = l->DrawnRect.Right,
              h = l->DrawnRect.Bottom;
    const int sw = l->DrawnSourceRect.Right, sh = l->DrawnSourceRect.Bottom;
    if (sw <= 0 || sh <= 0) return;
    TCanvas* cv = Buffer->Canvas();
    const int emphasis = VLSettings().GuideLineEmphasis;
    auto penFor = [&](int i) {
        cv->Pen()->SetStyle(psSolid);
        cv->Pen()->SetWidth(1);
        cv->Pen()->SetMode((emphasis > 1 && i % emphasis == 0) ? pmCopy : pmNot);
    };
    for (int i = 0; i <= sw; ++i) {
        penFor(i);
        const int gx = Round(double(i) * w / sw + x);
        cv->MoveTo(gx, y);
        cv->LineTo(gx, y + h);
    }
    for (int i = 0; i <= sh; ++i) {
        penFor(i);
        const int gy = Round(double(i) * h / sh + y);
        cv->MoveTo(x, gy);
        cv->LineTo(x + w, gy);
    }
    if (HighlightedPixelX >= 0 && HighlightedPixelY >= 0) {
        TVLCanvas vc(cv);
        vc.Pen()->SetMode(pmCopy);
        vc.Pen()->SetColor(HighlightColor);
        vc.Pen()->SetWidth(2);
        vc.Brush()->SetStyle(bsClear);
        vc.RoundRect(BitmapToWindowX(HighlightedPixelX), BitmapToWindowY(HighlightedPixelY),
                     BitmapToWindowX(HighlightedPixelX + 1), BitmapToWindowY(HighlightedPixelY + 1),
                     5, 5);
    }
}

void TVelloraView::DrawGuideLines(TCanvas* Canvas) {
    if (gridKind_ != vldgGuideLines) return;
    const int count = VLSettings().GuideLineCount;
    if (count <= 0 || visibleW_ <= 0 || visibleH_ <= 0) return;
    const int daw = DrawAreaWidth(), dah = DrawAreaHeight();
    int n =
        std::max(Round(double(count) * visibleW_ / daw), Round(double(count) * visibleH_ / dah));
    n = std::max(n, 1);
    if (daw >= dah) n = std::max(1, Round(double(n) * visibleW_ / visibleH_));
    int m = std::max(1, Round(double(count) * visibleH_ / dah));
    const int emphasis = VLSettings().GuideLineEmphasis;
    auto penFor = [&](int i) {
        Canvas->Pen()->SetStyle(psSolid);
        Canvas->Pen()->SetWidth(1);
        Canvas->Pen()->SetMode((emphasis > 1 && i % emphasis == 0) ? pmCopy : pmNot);
    };
    for (int i = 1; i <= n; ++i) {
        penFor(i);
        const int x = Round(double(visibleW_) / (n + 1) * i) + originX_;
        Canvas->MoveTo(x, originY_);
        Canvas->LineTo(x, originY_ + visibleH_);
    }
    for (int j = 1; j <= m; ++j) {
        penFor(j);
        const int y = Round(double(visibleH_) / (m + 1) * j) + originY_;
        Canvas->MoveTo(originX_, y);
        Canvas->LineTo(originX_ + visibleW_, y);
    }
}

// ---------------------------------------------------------------------------
// Version text and interaction hint

std::string TVelloraView::VelloraVersion() {
    return "1.0.0";
}

void TVelloraView::DrawVersionText(TCanvas* Canvas) {
    const std::string text = "Vellora Version " + VelloraVersion() + " - 20/12/2026";
    Canvas->Font()->SetName("Arial");
    Canvas->Font()->SetHeight(13);
    Canvas->Font()->SetColor(clBlack);
    Canvas->Brush()->SetColor(clWhite);
    Canvas->Brush()->SetStyle(bsSolid);
    const TSize sz = Canvas->TextExtent(text);
    Canvas->TextOut(DrawAreaWidth() - sz.cx, DrawAreaHeight() - sz.cy, text);
}

void TVelloraView::SetInteractionHint(const std::u16string& Text, int x, int y,
                                      const std::u16string& Tmpl) {
    hintText_ = Text;
    hintX_ = x;
    hintY_ = y;
    hintTemplate_ = Tmpl;
}

TRect TVelloraView::InteractionHintRect(TCanvas* Canvas) const {
    if (!Canvas) return TRect{};
    Canvas->Font()->SetName("Arial");
    Canvas->Font()->SetSize(9);
    const int x = std::max(hintX_, 0), y = std::max(hintY_, 0);
    const int W = std::max(Canvas->TextWidth(hintText_), Canvas->TextWidth(hintTemplate_)) + 12;
    const int H = Canvas->TextHeight(hintText_) + 12;
    return TRect(x + 6, y + 6, x + W, y + H);
}

void TVelloraView::DrawInteractionHint(TCanvas* Canvas) {
    const TRect r = InteractionHintRect(Canvas);
    if (r.IsEmpty()) return;
    TVLCanvas vc(Canvas);
    vc.Font()->SetName("Arial");
    vc.Font()->SetSize(9);
    vc.Font()->SetColor(clBlack);
    // Light yellow (red 255, green 255, blue 96) at half transparency.
    vc.Brush()->SetStyle(bsSolid);
    vc.Brush()->SetColor(TColor(0x0060FFFF));
    vc.Brush()->SetTransparency(128);
    vc.FillRect(r);
    // A raised frame: white on the left and top, gray on the bottom and right.
    vc.Pen()->SetStyle(psSolid);
    vc.Pen()->SetMode(pmCopy);
    vc.Pen()->SetWidth(1);
    vc.Pen()->SetTransparency(255);
    vc.Pen()->SetColor(clWhite);
    vc.DrawLine(r.Left, r.Bottom - 1, r.Left, r.Top);
    vc.DrawLine(r.Left, r.Top, r.Right - 1, r.Top);
    vc.Pen()->SetColor(clGray);
    vc.DrawLine(r.Right - 1, r.Top, r.Right - 1, r.Bottom - 1);
    vc.DrawLine(r.Right - 1, r.Bottom - 1, r.Left, r.Bottom - 1);
    vc.Brush()->SetStyle(bsClear);
    vc.TextRectTransparent(r, r.Left + 3, r.Top + 3, hintText_);
}

// ---------------------------------------------------------------------------
// Property writes

void TVelloraView::SetBackgroundStyle(TVLBackgroundStyle v) {
    backgroundStyle_ = v;
    InvalidateWindow();
    updateReason_ = vlurBackground;
    Update();
}

void TVelloraView::SetSecondBackgroundColor(TColor c) {
    secondBackground_ = c;
    updateReason_ = vlurBackground;
    Update();
}

void TVelloraView::SetChessboardStyle(int Size, TBrushStyle BrushStyle, TColor Color1,
                                      TColor Color2) {
    chessboardSize_ = Size;
    chessboardBrushStyle_ = BrushStyle;
    useSecondChessboardColor_ = Color2 != clNone;
    if (Color1 != clNone) SetBackground(Color1);
    if (Color2 != clNone) SetSecondBackgroundColor(Color2);
}

void TVelloraView::SetWallPaper(TPicture* p) {
    if (p)
        wallPaper_->Assign(*p);
    else
        wallPaper_->Clear();
    updateReason_ = vlurBackground;
    Update();
}

void TVelloraView::SetWallPaperStyle(TVLWallPaperStyle v) {
    if (v == wallPaperStyle_) return;
    wallPaperStyle_ = v;
    updateReason_ = vlurBackground;
    Update();
}

void TVelloraView::SetDisplayGridKind(TVLDisplayGridKind v) {
    gridKind_ = v;
    updateReason_ = vlurBackground;
    Update();
}

void TVelloraView::SetZoomFilter(TResampleFilter f) {
    restoreFilter_ = f;
    if (f == zoomFilter_) return;
    zoomFilter_ = f;
    Update();
}

void TVelloraView::SetEnableAlphaChannel(bool v) {
    if (v == enableAlpha_) return;
    enableAlpha_ = v;
    Update();
}

void TVelloraView::SetDrawVersion(bool v) {
    drawVersion_ = v;
    Paint();
}

// ---------------------------------------------------------------------------
// Delayed filter and overlay timer

void TVelloraView::ArmDelayedFilter() {
    if (delayZoomFilter_ && zoomFilter_ != rfNone && (zoomX_ != 100 || zoomY_ != 100))
        delayedFilterTicks_ = kFastDrawTicks;
    viewBusyTicks_ = kBusyTicks;
    UpdateOverlayTimer();
}

void TVelloraView::SetDelayedFilterTicks(int Ticks) {
    delayedFilterTicks_ = Ticks;
    UpdateOverlayTimer();
}

void TVelloraView::EnsureOverlayTimer() {
    if (overlayTimer_) return;
    if (!Owner() && !Parent()) return;
    auto t = std::make_shared<TTimer>(nullptr);
    t->SetEnabled(false);
    t->SetInterval(210);
    t->OnTimer = [this](TObject*) { OverlayTimerTick(); };
    overlayTimer_ = std::move(t);
}

// The timer runs whenever a filtered frame is still owed or an animated
// outline is shown, whether or not a selection is displayed: the delayed
// filter must always come back.
void TVelloraView::UpdateOverlayTimer() {
    // An animated outline is shown: the view's selection with vlsoAnimated,
    // or a further animated record that has points.
    bool animated = hasSelection_ && SelectionOptions.Contains(vlsoAnimated);
    for (size_t i = 1; i < selPolys_.size() && !animated; ++i)
        animated = selPolys_[i]->Visible && selPolys_[i]->Animated && selPolys_[i]->Count() > 0;
    const bool need =
        delayedFilterTicks_ > 0 || viewBusyTicks_ > 0 || (animated && DisplaySelection);
    if (need) EnsureOverlayTimer();
    if (overlayTimer_ && overlayTimer_->Enabled() != need) overlayTimer_->SetEnabled(need);
}

bool TVelloraView::OverlayTimerEnabled() const {
    return overlayTimer_ && overlayTimer_->Enabled();
}

void TVelloraView::OverlayTimerTick() {
    if (HandleAllocated()) DrawSelectionOutline(true, true);
    if (delayedFilterTicks_ > 0) {
        --delayedFilterTicks_;
        if (delayedFilterTicks_ == 0) Update();
    }
    if (viewBusyTicks_ > 0) {
        --viewBusyTicks_;
        // The ants paused while the view was busy: show them again.
        if (viewBusyTicks_ == 0 && hasSelection_ && HandleAllocated())
            DrawSelectionOutline(false, false);
    }
    UpdateOverlayTimer();
}

// ---------------------------------------------------------------------------
// Hook of the vector layer: drawing after each layer.

void TVelloraView::AfterLayerDrawn(int, TVLBitmap*, const TRect*) {}
