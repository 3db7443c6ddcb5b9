// TVelloraView: construction, zoom, offsets, layout, coordinate conversion,
// scroll-bar state and Update. Painting, layers and input live in the
// velloraview_*.cpp files beside this one.
#include "view/velloraview.h"

#include "canvas/vlgdiplus.h"

#include <algorithm>
#include <cmath>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "common/vl_math.h"
#include "platform/forms/graphics.h"
#include "platform/forms/forms.h"

// ---------------------------------------------------------------------------
// Zoom bounds

double TVelloraView::MaxZoomFor(int BitmapWidth, int BitmapHeight) {
    // Zoom is in percent, so at the returned bound the longer side spans at most kMaxZoomedExtent
    // pixels: a 200 x 100 bitmap gets kMaxZoomedExtent / 2, unless kMaxZoom is lower. The 1 in the
    // list keeps the divisor above zero for an empty image.
    const int side = std::max({BitmapWidth, BitmapHeight, 1});
    return std::min(kMaxZoom, double(kMaxZoomedExtent) * 100.0 / side);
}

double TVelloraView::ClampZoom(double z, int BitmapWidth, int BitmapHeight) {
    return Clamp(z, kMinZoom, MaxZoomFor(BitmapWidth, BitmapHeight));
}

// ---------------------------------------------------------------------------
// Construction

TVelloraView::TVelloraView(TComponent* AOwner) : TVLView(AOwner) {
    // Every view holds a share of the anti-aliased drawing service while it lives.
    GdiPlusAcquire();
    // Holds back Update while members are still missing; EndUpdateLock at the end of the
    // constructor gives the lock back.
    ++updateLockCount_;
    // No layer exists yet, which the layers_.empty() test in SetBounds allows for.
    SetBounds(Left(), Top(), 105, 105);

    // The image is a framework bitmap wrapped by a TVLBitmap while
    // LegacyBitmap holds (the default).
    legacyTBitmap_ = std::make_unique<TBitmap>(105, 105, pf24bit);
    auto image = std::make_unique<TVLBitmap>();
    image->EncapsulateTBitmap(legacyTBitmap_.get(), true);
    image->SetFrameworkBitmapShared(true);
    image->View = this;
    auto layer0 = std::make_unique<TVLLayer>(this, std::move(image));
    // Layer 0 carries the main image. AssignFrom refills it in place and replaces just the layers
    // above it.
    layer0->ShowFrame = false;
    layer0->Locked = true;
    layers_.push_back(std::move(layer0));
    currentLayer_ = 0;

    mask_ = std::make_unique<TVLMask>();
    mask_->Allocate(105, 105, SelectionMaskBits);
    NewSelectionPolygon(SelectionColor1, SelectionColor2, true, true);
    gestures_ = std::make_unique<TVLViewerGestures>();
    wallPaper_ = std::make_unique<TPicture>();
    framePen_ = std::make_unique<TPen>();
    framePen_->SetStyle(psDot);
    // pmNot inverts the pixels under the line, so the frame needs no colour of its own.
    framePen_->SetMode(pmNot);
    framePen_->SetWidth(1);

    // At design time there is no back buffer, so code that uses backBuffer_ has to accept null.
    if (!Designing()) {
        backBuffer_ = std::make_unique<TVLBitmap>();
        backBuffer_->SetLocation(vlTBitmap);
        backBuffer_->Allocate(10, 10, vl24RGB);
    }
    blurred_ = std::make_unique<TVLBitmap>();
    SetCursor(crVLViewDefault);
    if (AOwner) RegisterCursors();
    SyncLayers();
    EndUpdateLock();
}

TVelloraView::~TVelloraView() {
    // The processing component must not call back into a view being torn down.
    SetProc(nullptr);
    // The timers call back into the view: they go first.
    smoothTimer_.reset();
    overlayTimer_.reset();
    deadTimer_.reset();
    SetNavigator(nullptr);
    // The image of layer 0 wraps the bitmap held by legacyTBitmap_, so the layers go before that
    // bitmap is freed.
    layers_.clear();
    legacyTBitmap_.reset();
    GdiPlusRelease();
}

// Gives null when LegacyBitmap is off, even if there is an image. The caller does not own the
// result.
TBitmap* TVelloraView::Bitmap() {
    if (!legacyBitmap_) return nullptr;
    TVLBitmap* img = VLBitmap();
    return img ? img->VclBitmap() : nullptr;
}

// Follows the current layer, so the alpha, clear and assign methods built on it act on that layer
// and not necessarily on layer 0. Null when there is no current layer.
TVLBitmap* TVelloraView::VLBitmap() {
    TVLLayer* l = CurrentLayer();
    return l ? l->Bitmap() : nullptr;
}

TVLBitmap* TVelloraView::AlphaChannel() {
    TVLBitmap* img = VLBitmap();
    return img ? img->AlphaChannel() : nullptr;
}

bool TVelloraView::HasAlphaChannel() {
    TVLBitmap* img = VLBitmap();
    return img && img->HasAlphaChannel();
}

void TVelloraView::RemoveAlphaChannel(bool Merge) {
    if (TVLBitmap* img = VLBitmap()) img->RemoveAlphaChannel(Merge, Background());
    Update();
}

void TVelloraView::SetLegacyBitmap(bool v) {
    if (v == legacyBitmap_) return;
    legacyBitmap_ = v;
    TVLBitmap* img = VLBitmap();
    if (img) {
        if (!v) {
            // The image takes over the framework bitmap and moves its pixels
            // to its own storage; the view forgets the framework bitmap.
            img->SetFrameworkBitmapShared(false);
            // release() and not reset(): the image owns the bitmap from here on, and deleting it
            // here as well would free it twice. If the current layer's image wraps another bitmap,
            // the view keeps its own.
            if (legacyTBitmap_ && img->VclBitmap() == legacyTBitmap_.get())
                static_cast<void>(legacyTBitmap_.release());
            img->SetLocation(vlFile);
        } else {
            img->SetLocation(vlTBitmap);
            TBitmap* fb = img->VclBitmap();
            // The view holds the framework bitmap again; the image shares it.
            if (fb && fb != legacyTBitmap_.get()) {
                img->SetFrameworkBitmapShared(true);
                legacyTBitmap_.reset(fb);
            }
        }
    }
    NotifyChangeListeners();
    Update();
}

void TVelloraView::SetBackground(TColor Value) {
    TVLView::SetBackground(Value);
    // Update returns at once at design time, so the image is filled here and Paint is called
    // directly at the end.
    if (Designing())
        if (TVLBitmap* img = VLBitmap()) img->Fill(VLFillValue(Value));
    updateReason_ = vlurBackground;
    Update();
    // Update puts updateReason_ back to vlurGeneral when it completes. Without this second
    // assignment ImageChanged would mark the image as modified just because the background colour
    // changed.
    updateReason_ = vlurBackground;
    ImageChanged();
    if (Designing()) Paint();
}

// Does not refresh the view itself: callers follow it with Update, which rebuilds a stale blurred
// background if that style is in use. The handler runs before modified_ is set, so it still sees
// the old value.
void TVelloraView::ImageChanged() {
    if (OnImageChange) OnImageChange(this);
    blurredStale_ = true;
    if (updateReason_ != vlurBackground) modified_ = true;
}

void TVelloraView::Clear() {
    if (TVLBitmap* img = VLBitmap()) {
        if (!img->IsEmpty()) img->Fill(VLFillValue(Background()));
        img->RemoveAlphaChannel(false, Background());
    }
    // ImageChanged is not called here, since it would set modified_ again and IsBlankImage would
    // then answer false.
    modified_ = false;
    Update();
}

bool TVelloraView::IsEmptyImage() {
    TVLBitmap* img = VLBitmap();
    // An image one pixel wide or high also counts as empty, and ApplyAutoFit leaves such an image
    // alone.
    return !img || img->Width() < 2 || img->Height() < 2;
}

bool TVelloraView::IsBlankImage() {
    // The answer rests on the modified_ flag, the size and one corner pixel, not on a scan of the
    // image. An unmodified 300 x 200 image in a 105 x 105 control is therefore not blank, whatever
    // its colour.
    if (modified_) return false;
    TVLBitmap* img = VLBitmap();
    if (!img || img->Width() < 2 || img->Height() < 2) return true;
    if (img->Width() != Width() || img->Height() != Height()) return false;
    return img->PixelRGB(0, 0) == VLTColorToRGB(Background());
}

void TVelloraView::SetDpiX(int Dpi) {
    dpiX_ = Dpi;
}
void TVelloraView::SetDpiY(int Dpi) {
    dpiY_ = Dpi;
}
void TVelloraView::SetDpi(int Dpi) {
    SetDpiX(Dpi);
    SetDpiY(Dpi);
}

// A null source fills the current image with the background, and another view is copied layer by
// layer. The view itself or an object of a different type copies nothing, but ImageChanged and
// Update still run.
void TVelloraView::AssignFrom(TObject* Source) {
    TVLBitmap* img = VLBitmap();
    if (!img) return;
    if (!Source) {
        if (!img->IsEmpty()) img->Fill(VLFillValue(Background()));
    } else if (auto* v = dynamic_cast<TVelloraView*>(Source); v && v != this) {
        // Every layer is copied, fields and pixels; the current layer follows.
        // The replaced layers live until a navigator sharing one of their
        // bitmaps has moved on to the image that becomes current.
        std::vector<std::unique_ptr<TVLLayer>> gone(std::make_move_iterator(layers_.begin() + 1),
                                                    std::make_move_iterator(layers_.end()));
        // The slots above layer 0 hold null pointers after the move into gone; this drops them.
        layers_.resize(1);
        currentLayer_ = 0;
        for (int i = 0; i < v->LayerCount(); ++i) {
            if (i > 0) {
                layers_.push_back(TVLLayer::CreateLike(this, v->Layer(i)->Bitmap()));
            }
            // back() is layer i of this view: layer 0 in the first round, then the one just
            // pushed.
            layers_.back()->Assign(*v->Layer(i));
        }
        currentLayer_ = std::min(v->CurrentLayerIndex(), LayerCount() - 1);
        for (const auto& l : gone) NavigatorLosesBitmap(l->Bitmap(), nullptr);
        NotifyChangeListeners();
    }
    ImageChanged();
    Update();
}

void TVelloraView::AssignBitmap(TBitmap* Source) {
    TVLBitmap* img = VLBitmap();
    if (!img) return;
    if (Source)
        img->AssignTBitmap(Source);
    else if (!img->IsEmpty())
        img->Fill(VLFillValue(Background()));
    ImageChanged();
    Update();
}

// Passing the view's own image copies nothing but still announces the change, which suits a caller
// that has drawn into it directly.
void TVelloraView::AssignVLBitmap(TVLBitmap* Source) {
    TVLBitmap* img = VLBitmap();
    if (!img) return;
    if (Source && Source != img)
        img->Assign(Source);
    else if (!Source && !img->IsEmpty())
        img->Fill(VLFillValue(Background()));
    ImageChanged();
    Update();
}

// ---------------------------------------------------------------------------
// Drawing area

bool TVelloraView::HasPaintTarget() {
    return GetParentForm(this) != nullptr || (Parent() && Parent()->HandleAllocated());
}

bool TVelloraView::Designing() const {
    return ComponentState().Contains(csDesigning);
}

int TVelloraView::DrawAreaWidth() {
    // Without a window, layout and zoom work with a fixed 50 x 50 area instead of the client size.
    if (HandleAllocated() && HasPaintTarget()) return ClientWidth();
    return 50;
}

int TVelloraView::DrawAreaHeight() {
    if (HandleAllocated() && HasPaintTarget()) return ClientHeight();
    return 50;
}

// ---------------------------------------------------------------------------
// Layout

void TVelloraView::ComputeImageLayout() {
    // A 400 x 300 image at 50 % gives a zoomed size of 200 x 150. In a 300 x 100 draw area 200 x
    // 100 of it is visible; centred, originX_ is (300 - 200) / 2 = 50 and originY_ stays 0,
    // because the height is filled.
    zoomedW_ = Round(double(bitmapWidth_) * zx_);
    zoomedH_ = Round(double(bitmapHeight_) * zy_);
    originX_ = originY_ = 0;
    if (Designing()) {
        visibleW_ = std::min(zoomedW_, Width());
        visibleH_ = std::min(zoomedH_, Height());
        return;
    }
    const int daw = DrawAreaWidth(), dah = DrawAreaHeight();
    visibleW_ = std::min(zoomedW_, daw);
    visibleH_ = std::min(zoomedH_, dah);
    if (visibleW_ < daw) {
        if (horizAlign_ == vlhaCenter)
            originX_ = (daw - visibleW_) / 2;
        else if (horizAlign_ == vlhaRight)
            originX_ = daw - visibleW_;
    }
    if (visibleH_ < dah) {
        if (vertAlign_ == vlvaCenter)
            originY_ = (dah - visibleH_) / 2;
        else if (vertAlign_ == vlvaBottom)
            originY_ = dah - visibleH_;
    }
}

void TVelloraView::GetMaxViewOffsets(int& MaxX, int& MaxY) {
    const int daw = DrawAreaWidth(), dah = DrawAreaHeight();
    int64_t w = Trunc64(double(bitmapWidth_) * zx_);
    int64_t h = Trunc64(double(bitmapHeight_) * zy_);
    // Whether the image fits the control is judged on its own size: with the
    // extra scrolling pixel below, an image exactly as large as the control
    // would keep shown scroll bars shown for ever.
    const int64_t w0 = w, h0 = h;
    // When the image exceeds the area by more than 10 pixels, one extra bitmap pixel can be
    // scrolled into view. A 400 pixel wide image at 200 % in a 300 pixel area counts as 802 wide,
    // so MaxX becomes 502, not 500. With equal zooms either axis triggers this for both, provided
    // scroll bars are allowed; with unequal zooms each axis is judged alone.
    if (zoomX_ != zoomY_) {
        if (w > daw + 10) w = Trunc64(double(bitmapWidth_ + 1) * zx_);
        if (h > dah + 10) h = Trunc64(double(bitmapHeight_ + 1) * zy_);
    } else if ((w > daw + 10 || h > dah + 10) && scrollBars_ != ssNone) {
        w = Trunc64(double(bitmapWidth_ + 1) * zx_);
        h = Trunc64(double(bitmapHeight_ + 1) * zy_);
    }
    MaxX = MaxY = 0;
    if (w < 1 || h < 1) return;
    MaxX = int(std::min<int64_t>(w - daw, INT32_MAX));
    MaxY = int(std::min<int64_t>(h - dah, INT32_MAX));
    // A range too short to leave the first bitmap pixel is not worth scrolling. With the view at
    // the left edge and 800 % zoom, a maximum of 5 still falls in pixel 0 (5 * 100 / 800 is below
    // 1), so it becomes 0.
    if (MaxX < 0 || WindowToBitmapX(MaxX) == 0) MaxX = 0;
    if (MaxY < 0 || WindowToBitmapY(MaxY) == 0) MaxY = 0;
    // Width() and Height() include the space the scroll bars take. Take a 300 x 300 image at 100 %
    // in a control of the same size whose bars leave 283 x 283: the maxima come out as 18, and
    // this test sets them to 0 so that the bars can go. With equal zooms both axes must fit.
    if (zoomX_ != zoomY_) {
        if (w0 <= Width()) MaxX = 0;
        if (h0 <= Height()) MaxY = 0;
    } else if (w0 <= Width() && h0 <= Height()) {
        MaxX = MaxY = 0;
    }
}

// The tables of an axis are only trusted for snapping when they were built
// for the current zoom and image; otherwise the plain offset is used.
int TVelloraView::SnapViewOffsetX(int v) const {
    if (!tableX_.BuiltFor(zoomX_, bitmapWidth_)) return std::max(v, 0);
    return tableX_.Snap(v, zoomedW_);
}
int TVelloraView::SnapViewOffsetY(int v) const {
    if (!tableY_.BuiltFor(zoomY_, bitmapHeight_)) return std::max(v, 0);
    return tableY_.Snap(v, zoomedH_);
}

void TVelloraView::ComputeSourceRect() {
    srcX_ = srcY_ = srcW_ = srcH_ = drawnW_ = drawnH_ = 0;
    if (zoomedW_ != 0) {
        // r is the number of bitmap pixels per zoomed pixel. It uses the rounded zoomed size, not
        // the exact zoom, so the far end of the zoomed image maps to the far end of the bitmap.
        const double r = double(bitmapWidth_) / zoomedW_;
        srcX_ = Round(SnapViewOffsetX(viewX_) * r);
        srcW_ = Round(r * visibleW_);
        // Start and width are rounded separately, so together they can pass the bitmap edge by one
        // pixel.
        if (srcX_ + srcW_ > bitmapWidth_) --srcW_;
    }
    if (zoomedH_ != 0) {
        const double r = double(bitmapHeight_) / zoomedH_;
        srcY_ = Round(SnapViewOffsetY(viewY_) * r);
        srcH_ = Round(r * visibleH_);
        if (srcY_ + srcH_ > bitmapHeight_) --srcH_;
    }
    // Above 100 % whole bitmap pixels are drawn, so the drawn width can differ from the visible
    // one. With 300 %, a bitmap 100 wide and 100 visible pixels, srcW_ is 33 and covers 99; one
    // more source pixel makes it 34, drawn 102 wide, and no gap is left at the edge. At 100 % or
    // less the source is scaled to the visible size exactly.
    if (zoomX_ > 100) {
        drawnW_ = Trunc(srcW_ * zx_);
        if (drawnW_ < visibleW_ && srcX_ + srcW_ + 1 <= bitmapWidth_) {
            ++srcW_;
            drawnW_ = Trunc(srcW_ * zx_);
        }
    } else {
        drawnW_ = visibleW_;
    }
    if (zoomY_ > 100) {
        drawnH_ = Trunc(srcH_ * zy_);
        if (drawnH_ < visibleH_ && srcY_ + srcH_ + 1 <= bitmapHeight_) {
            ++srcH_;
            drawnH_ = Trunc(srcH_ * zy_);
        }
    } else {
        drawnH_ = visibleH_;
    }
}

void TVelloraView::RebuildCoordinateTables() {
    // With nothing to draw the tables are still rebuilt, with a drawn length of 0, so that they do
    // not go on describing the previous image. They are not positioned in that case.
    if (drawnW_ == 0 || drawnH_ == 0 || bitmapWidth_ <= 0 || bitmapHeight_ <= 0) {
        tableX_.Build(zoomX_, zoomedW_, 0, bitmapWidth_);
        tableY_.Build(zoomY_, zoomedH_, 0, bitmapHeight_);
        return;
    }
    tableX_.Build(zoomX_, zoomedW_, drawnW_, bitmapWidth_);
    tableY_.Build(zoomY_, zoomedH_, drawnH_, bitmapHeight_);
    // The snap has to come after Build, as it goes through the tables just built.
    tableX_.Position(SnapViewOffsetX(viewX_), srcX_);
    tableY_.Position(SnapViewOffsetY(viewY_), srcY_);
}

// ComputeSourceRect snaps the offsets through the tables, and the tables are
// keyed by the drawn size that ComputeSourceRect produces; after a rebuild the
// rectangle is computed once more with the new tables so both agree.
void TVelloraView::RecomputeDrawing() {
    // Builds() tells whether a pass rebuilt a table. If the tables already match, one pass is
    // enough; after a change a second one confirms the result. The limit of three ends the loop
    // even if size and tables keep changing each other.
    for (int pass = 0; pass < 3; ++pass) {
        const int builds = tableX_.Builds() + tableY_.Builds();
        ComputeSourceRect();
        RebuildCoordinateTables();
        if (tableX_.Builds() + tableY_.Builds() == builds) break;
    }
}

// ---------------------------------------------------------------------------
// Conversions

int TVelloraView::WindowToBitmapX(int x) const {
    const int a = x - originX_;
    // Points outside the table are converted by the plain zoom formula and are not bounded to the
    // bitmap. With srcX_ 10 and originX_ 0 at 200 %, window x -30 gives -15 + 10 = -5, so callers
    // must check the range before they touch pixels.
    if (a >= 0 && a < tableX_.WindowLength()) return tableX_.WindowAt(a);
    return Trunc(double(a) * 100.0 / zoomX_ + srcX_);
}

int TVelloraView::WindowToBitmapY(int y) const {
    const int a = y - originY_;
    if (a >= 0 && a < tableY_.WindowLength()) return tableY_.WindowAt(a);
    return Trunc(double(a) * 100.0 / zoomY_ + srcY_);
}

int TVelloraView::BitmapToWindowX(int x) const {
    const int d = x - srcX_;
    if (d >= 0 && d < tableX_.BitmapLength()) return tableX_.BitmapAt(d) + originX_;
    // s is the scroll offset in bitmap pixels, negated. At 200 % with offset 100 and originX_ 0, s
    // is -50, and bitmap x 20, left of the view, lands at (20 - 50) * 2 = -60.
    const int s = Round(-double(SnapViewOffsetX(viewX_)) * 100.0 / zoomX_);
    return Round((double(x) + s) * zx_ + originX_);
}

int TVelloraView::BitmapToWindowY(int y) const {
    const int d = y - srcY_;
    if (d >= 0 && d < tableY_.BitmapLength()) return tableY_.BitmapAt(d) + originY_;
    const int s = Round(-double(SnapViewOffsetY(viewY_)) * 100.0 / zoomY_);
    return Round((double(y) + s) * zy_ + originY_);
}

// ---------------------------------------------------------------------------
// Events

void TVelloraView::DoViewChanging(int Change, double NewValue) {
    // The calls in this class pass 0 for the horizontal offset, 1 for the vertical offset and 2
    // for the zoom. DoViewChange numbers differently: 0 means the offsets changed and 1 the zoom.
    if (OnViewChanging) OnViewChanging(this, Change, NewValue);
}

// TVelloraVect overrides this to move its open text editor along with the view, so offsets, zoom
// and drawing sizes should be up to date before the call.
void TVelloraView::DoViewChange(int Change) {
    if (OnViewChange) OnViewChange(this, Change);
    UpdateNavigator();
}

// ---------------------------------------------------------------------------
// Offsets

namespace {
// GetMaxViewOffsets does not return a negative maximum, so the result lies in 0..maxV.
int ClampOffset(int v, int maxV) {
    if (v <= 0) return 0;
    if (v >= maxV) return maxV;
    return v;
}
} // namespace

void TVelloraView::AfterOffsetsChanged(bool X, bool Y) {
    ArmDelayedFilter();
    // The source rectangle and tables must match the new offsets before Paint and before
    // DoViewChange, whose listeners may convert coordinates. A full Update is not needed:
    // scrolling changes neither the layout nor the range of the bars, just their position.
    RecomputeDrawing();
    backBufferDirty_ = true;
    fullRepaint_ = true;
    Paint();
    DoViewChange(0);
    if (hasSelection_) InvalidateWindow();
    if (X && (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth) && hsbShown_)
        SetScrollPos(SB_HORZ, Trunc(viewX_ / scrollScaleX_), true);
    if (Y && (scrollBars_ == ssVertical || scrollBars_ == ssBoth) && vsbShown_)
        SetScrollPos(SB_VERT, Trunc(viewY_ / scrollScaleY_), true);
}

void TVelloraView::SetViewOffsetX(int x) {
    // Listeners get the requested value before it is bounded, and they get it even if the view
    // does not move in the end.
    DoViewChanging(0, x);
    if (x == viewX_) return;
    int mx, my;
    GetMaxViewOffsets(mx, my);
    const int nx = ClampOffset(x, mx);
    if (nx == viewX_) return;
    viewX_ = nx;
    AfterOffsetsChanged(true, false);
}

void TVelloraView::SetViewOffsetY(int y) {
    DoViewChanging(1, y);
    if (y == viewY_) return;
    int mx, my;
    GetMaxViewOffsets(mx, my);
    const int ny = ClampOffset(y, my);
    if (ny == viewY_) return;
    viewY_ = ny;
    AfterOffsetsChanged(false, true);
}

// Moves both axes with one repaint and one DoViewChange, where two single calls could cause two of
// each.
void TVelloraView::SetViewOffsets(int x, int y) {
    DoViewChanging(0, x);
    DoViewChanging(1, y);
    if (x == viewX_ && y == viewY_) return;
    int mx, my;
    GetMaxViewOffsets(mx, my);
    const int nx = ClampOffset(x, mx), ny = ClampOffset(y, my);
    if (nx == viewX_ && ny == viewY_) return;
    viewX_ = nx;
    viewY_ = ny;
    AfterOffsetsChanged(true, true);
}

// ---------------------------------------------------------------------------
// Zoom

void TVelloraView::StoreZoomX(double z) {
    // Percent, factor and inverse must stay in step, so the zoom is changed through this method
    // and its Y twin. z must not be zero because of the division.
    zoomX_ = z;
    zx_ = z / 100.0;
    izx_ = 100.0 / z;
}

void TVelloraView::StoreZoomY(double z) {
    zoomY_ = z;
    zy_ = z / 100.0;
    izy_ = 100.0 / z;
}

// Finds the offset that keeps the bitmap point at the centre of the draw area in place. With a 400
// pixel area, offset 100, origin 0 and a change from 100 to 200 %, the centre shows bitmap x 300,
// so the new offset is 300 * 2 - 200 = 400. It reads the old zoom, so it must be called before
// StoreZoomX or StoreZoomY. The result is not bounded.
int TVelloraView::CenterOffsetForZoom(double z, bool Horizontal) {
    const double a = z / 100.0;
    const int half = (Horizontal ? DrawAreaWidth() : DrawAreaHeight()) / 2;
    const int off = Horizontal ? viewX_ : viewY_;
    const int org = Horizontal ? originX_ : originY_;
    const double oldZoom = Horizontal ? zoomX_ : zoomY_;
    const int64_t c = Round64(double(int64_t(half) + off - org) * 100.0 / oldZoom);
    return Trunc(double(c) * a - half);
}

void TVelloraView::ZoomCore(double z) {
    const int nx = CenterOffsetForZoom(z, true);
    const int ny = CenterOffsetForZoom(z, false);
    // Both centres have been computed with the old zoom by now; the limits below need the new one.
    StoreZoomX(z);
    StoreZoomY(z);
    int mx, my;
    GetMaxViewOffsets(mx, my);
    viewX_ = ClampOffset(nx, mx);
    viewY_ = ClampOffset(ny, my);
}

void TVelloraView::ZoomCoreX(double z) {
    const int nx = CenterOffsetForZoom(z, true);
    StoreZoomX(z);
    int mx, my;
    GetMaxViewOffsets(mx, my);
    viewX_ = ClampOffset(nx, mx);
}

void TVelloraView::ZoomCoreY(double z) {
    const int ny = CenterOffsetForZoom(z, false);
    StoreZoomY(z);
    int mx, my;
    GetMaxViewOffsets(mx, my);
    viewY_ = ClampOffset(ny, my);
}

// Shared tail of the three zoom setters: the requested value is announced
// before it is bounded, so listeners see what was asked for.
void TVelloraView::SetZoomAxes(double z, int Axes) {
    StopSmoothScroll();
    DoViewChanging(2, z);
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(z > 0)) return;
    z = ClampZoom(z, bitmapWidth_, bitmapHeight_);
    const bool same = (Axes == 0)   ? (z == zoomX_ && z == zoomY_)
                      : (Axes == 1) ? (z == zoomX_)
                                    : (z == zoomY_);
    if (same) return;
    ArmDelayedFilter();
    BeginPaintLock();
    TVelloraView* nav = Axes == 0 ? navigator_ : nullptr;
    if (nav) nav->BeginPaintLock();
    if (Axes == 0)
        ZoomCore(z);
    else if (Axes == 1)
        ZoomCoreX(z);
    else
        ZoomCoreY(z);
    updateReason_ = vlurZoom;
    Update();
    // The first Update puts the reason back to vlurGeneral when it completes. With that reason, a
    // zoom of one axis, which does not lock the navigator, would also run the navigator's own full
    // Update.
    updateReason_ = vlurZoom;
    Update();
    RecomputeDrawing();
    EndPaintLockNoUpdate();
    // Handlers called during the updates may have exchanged the navigator, so the saved pointer is
    // used only if it is still the current one.
    if (nav && nav == navigator_) nav->EndPaintLockNoUpdate();
    Paint();
    DoViewChange(1);
}

void TVelloraView::SetZoom(double z) {
    SetZoomAxes(z, 0);
}
void TVelloraView::SetZoomX(double z) {
    SetZoomAxes(z, 1);
}
void TVelloraView::SetZoomY(double z) {
    SetZoomAxes(z, 2);
}

void TVelloraView::ZoomAt(int x, int y, double ZoomVal, bool CenterIt) {
    TVelloraView* nav = navigator_;
    if (nav) nav->BeginPaintLock();
    BeginPaintLock();
    // The bitmap point must be read before SetZoom, which changes the conversion.
    const int bx = WindowToBitmapX(x), by = WindowToBitmapY(y);
    SetZoom(ZoomVal);
    // The zoom is read back, as SetZoom may have bounded ZoomVal. Centring bitmap x 100 at 200 %
    // in a 300 pixel area gives the offset 100 * 2 - 150 = 50, which puts the point at window x
    // 150. Without centring the point stays close to where it was in the window.
    const double h = zoomX_ / 100.0;
    const int hw = DrawAreaWidth() / 2, hh = DrawAreaHeight() / 2;
    if (CenterIt)
        SetViewOffsets(Trunc(bx * h - hw), Trunc(by * h - hh));
    else
        SetViewOffsets(Trunc(bx * h - x + h), Trunc(by * h - y + h));
    EndPaintLock();
    RecomputeDrawing();
    if (nav && nav == navigator_) {
        nav->EndPaintLockNoUpdate();
        UpdateNavigator();
    }
}

void TVelloraView::FitMargins(bool ForAutoFit, int& mx, int& my) {
    switch (backgroundStyle_) {
    case vlbsCropped:
        mx = 2;
        my = 2;
        return;
    case vlbsCropShadow:
        mx = my = 5;
        return;
    case vlbsSoftShadow:
        mx = my = 9;
        return;
    default:
        break;
    }
    // For the automatic fit, the margin is half of what borders and bars take from the control: a
    // width of 300 with a draw area of 280 gives 10. The explicit fit counts the border alone.
    if (ForAutoFit) {
        mx = (Width() - DrawAreaWidth()) / 2;
        my = (Height() - DrawAreaHeight()) / 2;
    } else {
        mx = my = BorderWidth();
    }
}

// The smaller of the two ratios is taken so that the whole image fits: 600 x 300 in a borderless
// 300 x 300 control gives 50 and 100, so 50. The result is not bounded and can be zero or less
// when the margins use up the control; SetZoom ignores such a value and ApplyAutoFit raises it to
// 1.
double TVelloraView::GetFitZoom() {
    int mx, my;
    FitMargins(false, mx, my);
    if (bitmapWidth_ <= 0 || bitmapHeight_ <= 0) return 100;
    const double fx = (Width() - 2.0 * mx) / (bitmapWidth_ / 100.0);
    const double fy = (Height() - 2.0 * my) / (bitmapHeight_ / 100.0);
    return std::min(fx, fy);
}

void TVelloraView::FitToWindow(bool AllowEnlarge) {
    if (bitmapWidth_ <= 0 || bitmapHeight_ <= 0) return;
    // The fit is calculated from the full control size, so the bars are taken away first;
    // UpdateScrollBars shows them again if they are needed.
    if (hsbShown_) {
        ShowScrollBar(SB_HORZ, false);
        hsbShown_ = false;
    }
    if (vsbShown_) {
        ShowScrollBar(SB_VERT, false);
        vsbShown_ = false;
    }
    double z = GetFitZoom();
    if (!AllowEnlarge && z > 100) z = 100;
    SetZoom(z);
}

// Runs inside UpdateBody, so it goes through ZoomCore: SetZoom would call Update again in the
// middle of one. While one of the options is on and the image is not empty, both view events are
// raised on each run, even if the zoom comes out the same.
void TVelloraView::ApplyAutoFit() {
    if (!(autoStretch_ || autoShrink_ || autoFit_) || IsEmptyImage()) return;
    DoViewChanging(2, zoomX_);
    int mx, my;
    FitMargins(true, mx, my);
    double z = 100;
    if (bitmapWidth_ > 1 || bitmapHeight_ > 1) {
        const int aw = DrawAreaWidth() - 2 * mx, ah = DrawAreaHeight() - 2 * my;
        if (aw != 0 && ah != 0 && bitmapWidth_ != 0 && bitmapHeight_ != 0) {
            // The axis with the larger ratio decides. In a 400 x 400 area an 800 x 200 image has
            // ratios 2 and 0.5, so the width counts and the image is larger, which calls for
            // autoShrink_ or autoFit_. If the matching option is off, z stays at 100.
            const bool larger = (double(bitmapWidth_) / aw > double(bitmapHeight_) / ah)
                                    ? aw < bitmapWidth_
                                    : ah < bitmapHeight_;
            if ((larger && (autoShrink_ || autoFit_)) || (!larger && (autoStretch_ || autoFit_)))
                z = GetFitZoom();
        }
    }
    if (z < 1) z = 1;
    ZoomCore(ClampZoom(z, bitmapWidth_, bitmapHeight_));
    RecomputeDrawing();
    DoViewChange(1);
    delayedFilterTicks_ = 0;
    viewBusyTicks_ = 0;
}

void TVelloraView::SetAutoFit(bool v) {
    autoFit_ = v;
    Update();
}
void TVelloraView::SetAutoShrink(bool v) {
    autoShrink_ = v;
    Update();
}
void TVelloraView::SetAutoStretch(bool v) {
    autoStretch_ = v;
    Update();
}

void TVelloraView::ZoomToSelection(bool SameZoomBothAxes, bool Announce) {
    if (!hasSelection_ || !mask_) return;
    // The box is copied because Deselect below gives up the selection it comes from.
    const TRect box = SelectionBox();
    const int bw = box.Width(), bh = box.Height();
    if (bw < 2 || bh < 2) return;
    Deselect();
    // The smaller ratio keeps the whole selection in view: a 100 x 50 box in a 400 x 300 control
    // gives 600 and 400, so 400 %.
    double z = std::min(Height() / (bh / 100.0), Width() / (bw / 100.0));
    if (Announce && OnZoomIn) OnZoomIn(this, z);
    if (SameZoomBothAxes) {
        SetZoom(z);
    } else {
        SetZoomX(Width() / (bw / 100.0));
        SetZoomY(Height() / (bh / 100.0));
    }
    // Centres the box, using the zoom that was really set. For that example with the box at top 10
    // and a draw area as large as the control, the vertical offset is 40 - (300 - 200) / 2 = -10,
    // which SetViewOffsets raises to 0.
    SetViewOffsets(Trunc(box.Left * zx_) - (DrawAreaWidth() - Trunc(bw * zx_)) / 2,
                   Trunc(box.Top * zy_) - (DrawAreaHeight() - Trunc(bh * zy_)) / 2);
}

// ---------------------------------------------------------------------------
// Alignment

void TVelloraView::SetImageHorizAlign(TVLHorizAlign v) {
    horizAlign_ = v;
    updateReason_ = vlurAlignment;
    Update();
}

void TVelloraView::SetImageVertAlign(TVLVertAlign v) {
    vertAlign_ = v;
    updateReason_ = vlurAlignment;
    Update();
}

void TVelloraView::SetCenter(bool v) {
    // Switching centring off goes to left and top; a right or bottom alignment chosen earlier is
    // not brought back.
    horizAlign_ = v ? vlhaCenter : vlhaLeft;
    vertAlign_ = v ? vlvaCenter : vlvaTop;
    updateReason_ = vlurAlignment;
    Update();
}

// ---------------------------------------------------------------------------
// Locks

void TVelloraView::EndPaintLock() {
    // A surplus call is ignored, so the count cannot drop below zero here. The call that brings it
    // to zero runs the Update.
    if (paintLockCount_ > 0) {
        --paintLockCount_;
        if (paintLockCount_ == 0) Update();
    }
}

void TVelloraView::BeginUpdateLock() {
    // Update requests made under this lock are dropped, not queued; the last EndUpdateLock makes
    // up for them with a single run.
    ++updateLockCount_;
}

void TVelloraView::EndUpdateLock() {
    if (updateLockCount_ > 0) {
        --updateLockCount_;
        if (updateLockCount_ == 0) Update();
    }
}

// ---------------------------------------------------------------------------
// Scroll bars

void TVelloraView::SetScrollBars(TScrollStyle v) {
    if (!(v == ssVertical || v == ssBoth) && vsbShown_) {
        ShowScrollBar(SB_VERT, false);
        vsbShown_ = false;
    }
    if (!(v == ssHorizontal || v == ssBoth) && hsbShown_) {
        ShowScrollBar(SB_HORZ, false);
        hsbShown_ = false;
    }
    // Bars that the new style allows are not shown here but by UpdateScrollBars during the Update,
    // if the image needs them.
    scrollBars_ = v;
    Update();
}

void TVelloraView::SetFlatScrollBars(bool v) {
    if (v == FlatScrollBars()) return;
    TWinControl::SetFlatScrollBars(v);
    if (v) {
        ShowScrollBar(SB_BOTH, false);
    }
    if (v) {
        // The flags must follow the bars just hidden; the Update below sets them again for bars
        // that are still needed.
        hsbShown_ = vsbShown_ = false;
    }
    Update();
}

void TVelloraView::SetShowDisabledScrollBars(bool v) {
    showDisabledScrollBars_ = v;
    Update();
}

// One bar's full state. A disabled bar keeps its place (SIF_DISABLENOSCROLL)
// with both arrows disabled.
void TVelloraView::SetBarState(int Bar, int Min, int Max, int Page, int Pos, bool Enabled) {
    TScrollInfo si;
    // Windows hides a bar whose page covers its range unless SIF_DISABLENOSCROLL is given, and the
    // disabled state is set with an empty range.
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | (Enabled ? 0 : SIF_DISABLENOSCROLL);
    si.nMin = Min;
    si.nMax = Max;
    si.nPage = UINT(std::max(Page, 0));
    si.nPos = Pos;
    SetScrollInfo(Bar, si, true);
    if (Enabled) {
        EnableScrollBar(Bar, ESB_ENABLE_BOTH);
        ShowScrollBar(Bar, true);
    } else {
        ShowScrollBar(Bar, true);
        EnableScrollBar(Bar, ESB_DISABLE_BOTH);
    }
}

void TVelloraView::UpdateScrollBars(int MaxX, int MaxY) {
    const int daw = DrawAreaWidth(), dah = DrawAreaHeight();
    if (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth) {
        if (MaxX < 1) {
            if (showDisabledScrollBars_) {
                hsbShown_ = true;
                SetBarState(SB_HORZ, 0, 0, 0, 0, false);
            } else if (hsbShown_) {
                ShowScrollBar(SB_HORZ, false);
                hsbShown_ = false;
            }
        } else {
            hsbShown_ = true;
            // The bar has a fixed range of 0..65535, which fits the 16-bit positions of scroll
            // messages, and the scale is image pixels per bar unit. With an area of 300 and MaxX
            // 700 it is 1000 / 65536: the page is 19660 and the offset 700 sits at 45875, where
            // the page ends exactly at 65535.
            scrollScaleX_ = (double(daw) + MaxX) / 65536.0;
            SetBarState(SB_HORZ, 0, 65535, Trunc(daw / scrollScaleX_),
                        Trunc(viewX_ / scrollScaleX_), true);
        }
    }
    if (scrollBars_ == ssVertical || scrollBars_ == ssBoth) {
        if (MaxY < 1) {
            if (showDisabledScrollBars_) {
                vsbShown_ = true;
                SetBarState(SB_VERT, 0, 0, 0, 0, false);
            } else if (vsbShown_) {
                ShowScrollBar(SB_VERT, false);
                vsbShown_ = false;
            }
        } else {
            vsbShown_ = true;
            scrollScaleY_ = (double(dah) + MaxY) / 65536.0;
            SetBarState(SB_VERT, 0, 65535, Trunc(dah / scrollScaleY_),
                        Trunc(viewY_ / scrollScaleY_), true);
        }
    }
}

// ---------------------------------------------------------------------------
// Update

void TVelloraView::Update() {
    // Nothing is remembered when the call returns here; EndUpdateLock and Loaded call Update again
    // once the obstacle is gone.
    if (updateLockCount_ > 0 || Designing() ||
        (ComponentState() * TComponentState{csLoading, csReading, csWriting, csDestroying})
                .Empty() == false)
        return;
    // Handlers and scroll bar changes inside UpdateBody can lead back here, and such nested calls
    // are dropped.
    if (updating_) return;
    updating_ = true;
    try {
        UpdateBody();
    } catch (...) {
        // A failing step must not leave the view half-updated forever; the
        // next Update starts from scratch.
    }
    updating_ = false;
    updateReason_ = vlurGeneral;
}

void TVelloraView::UpdateBody() {
    ++updateRuns_;
    if (updateReason_ == vlurBackground) blurredStale_ = true;
    if (blurredStale_ && backgroundStyle_ == vlbsBlurredImage) RebuildBlurredBackground();
    // A negative staleLayer_ means that each layer drops its cache; an index limits this to one
    // layer for a single run, as the value is set back below.
    for (int i = 0; i < LayerCount(); ++i)
        if (staleLayer_ < 0 || staleLayer_ == i) layers_[size_t(i)]->DropAlphaCache();
    staleLayer_ = -1;
    SyncLayers();
    // A larger image may lower the zoom bound below the current zoom.
    const double maxZoom = MaxZoomFor(bitmapWidth_, bitmapHeight_);
    // The zoom is lowered directly, without events; the offsets are brought into the new limits
    // further down.
    if (zoomX_ > maxZoom) StoreZoomX(maxZoom);
    if (zoomY_ > maxZoom) StoreZoomY(maxZoom);
    ApplyAutoFit();

    // Mask and alpha channel are checked just when the image size has changed since the last run.
    // An existing selection is scaled to the new size, while an unused mask is simply allocated
    // anew.
    if (bitmapWidth_ != lastUpdateW_ || bitmapHeight_ != lastUpdateH_) {
        lastUpdateW_ = bitmapWidth_;
        lastUpdateH_ = bitmapHeight_;
        if (mask_ && (mask_->Width() != bitmapWidth_ || mask_->Height() != bitmapHeight_)) {
            if (hasSelection_) {
                mask_->Resize(bitmapWidth_, bitmapHeight_);
                mask_->UpdateFull();
                mask_->RecomputeBounds();
            } else {
                mask_->Allocate(bitmapWidth_, bitmapHeight_, SelectionMaskBits);
            }
        }
        TVLBitmap* img = VLBitmap();
        if (img && img->HasAlphaChannel()) {
            TVLBitmap* a = img->AlphaChannel();
            if (a->Width() != img->Width() || a->Height() != img->Height()) {
                // An alpha channel of the wrong size is not scaled: it is replaced by one filled
                // with 255, so its former contents are lost.
                a->Allocate(img->Width(), img->Height(), vl8g);
                a->Fill(255);
                a->SetFull(true);
            }
        }
    }

    if (HandleAllocated() && HasPaintTarget()) {
        // A scroll bar that appears or disappears changes the client area;
        // one more pass lays the view out for the new size.
        for (int pass = 0; pass < 2; ++pass) {
            // The area is noted so that the end of the pass can tell whether a bar changed it. If
            // a vertical bar narrows 300 to 283, the second pass works with 283. The limit of two
            // stops bars that would switch each other on and off.
            const int daw = DrawAreaWidth(), dah = DrawAreaHeight();
            ComputeImageLayout();
            RecomputeDrawing();
            int mx, my;
            GetMaxViewOffsets(mx, my);
            bool lowered = false;
            if (viewX_ > mx) {
                DoViewChanging(0, mx);
                viewX_ = mx;
                lowered = true;
            }
            if (viewY_ > my) {
                DoViewChanging(1, my);
                viewY_ = my;
                lowered = true;
            }
            // One notification covers both axes.
            if (lowered) DoViewChange(0);
            UpdateScrollBars(mx, my);
            if (DrawAreaWidth() == daw && DrawAreaHeight() == dah) break;
            ++updateRuns_;
        }
    }

    // The offsets may have been lowered after the calculation in the loop, and a view without a
    // window skips the loop, so the layout is worked out here for the final state.
    ComputeImageLayout();
    RecomputeDrawing();
    backBufferDirty_ = true;
    fullRepaint_ = true;
    if (HasPaintTarget()) InvalidateWindow();
    // A navigator whose painting is locked is left out here. Its full Update runs for general
    // changes alone; zoom, alignment and background changes just refresh its link to this view.
    if (navigator_ && navigator_->PaintLockCount() == 0) {
        if (updateReason_ == vlurGeneral) navigator_->Update();
        UpdateNavigator();
    }
}

void TVelloraView::InvalidateWindow() {
    if (HandleAllocated()) Invalidate();
}

void TVelloraView::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    TVLView::SetBounds(ALeft, ATop, AWidth, AHeight);
    // While the component is being read or designed, the image takes the size of the control and
    // is filled anew, so its previous pixels are not kept. At other times a resize leaves the
    // image alone.
    if (((ComponentState().Contains(csReading) || ComponentState().Contains(csLoading)) ||
         Designing()) &&
        !layers_.empty()) {
        TVLBitmap* img = VLBitmap();
        if (img) {
            img->Allocate(std::max(AWidth, 0), std::max(AHeight, 0), vl24RGB);
            if (!img->IsEmpty()) img->Fill(VLFillValue(Background()));
            img->RemoveAlphaChannel(false, Background());
        }
    }
}

void TVelloraView::Loaded() {
    TVLView::Loaded();
    // Update returns at once while the component is loading, so requests dropped during that time
    // are made good here.
    Update();
}

void TVelloraView::HandleResize() {
    // A bar shown or hidden by UpdateBody can resize the client area; the second layout pass there
    // deals with it, so nothing is done here.
    if (updating_) return;
    blurredStale_ = true;
    updateReason_ = vlurBackground;
    Update();
}
