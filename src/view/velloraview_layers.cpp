// TVLLayer and the layer operations of TVelloraView: the list and the
// current layer, selection, compositing with the layer's own geometry, frames
// and grips, layer-wide operations and the layers stream.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "bitmap/vlresample.h"
#include "common/settings.h"
#include "common/vl_checked.h"
#include "common/vl_exception.h"
#include "common/vl_limits.h"
#include "common/vl_math.h"
#include "io/vlpng.h"
#include "platform/forms/streams.h"
#include "proc/rotate.h"
#include "view/velloraview.h"

// ---------------------------------------------------------------------------
// TVLGuid

TVLGuid TVLGuid::New() {
    // The generator is seeded once, on the first call, and then shared by later calls. The loop
    // below runs twice and fills Bytes eight at a time.
    static std::mt19937_64 gen{std::random_device{}()};
    TVLGuid g;
    for (int i = 0; i < 16; i += 8) {
        uint64_t v = gen();
        std::memcpy(g.Bytes.data() + i, &v, 8);
    }
    // The mask keeps the low four random bits and sets the high four: 0xC7 becomes 0x47. The next
    // line keeps six bits and sets the top two, so there 0xC7 becomes 0x87.
    g.Bytes[6] = uint8_t((g.Bytes[6] & 0x0F) | 0x40); // version 4
    g.Bytes[8] = uint8_t((g.Bytes[8] & 0x3F) | 0x80); // variant 1
    return g;
}

// ---------------------------------------------------------------------------
// TVLLayer

TVLLayer::TVLLayer(TVelloraView* View, std::unique_ptr<TVLBitmap> Bitmap)
    : UniqueId(TVLGuid::New()), view_(View), bitmap_(Bitmap.release()), ownsBitmap_(true) {
    // A layer starts with a bitmap object of its own even when none was given, so code that asks
    // for Bitmap() right after construction gets an empty bitmap and not null.
    if (!bitmap_) bitmap_ = new TVLBitmap();
    bitmap_->View = View;
}

// Makes a layer whose bitmap has the template's size and pixel format, but not its pixels;
// AddLayer fills them afterwards. Without a template the bitmap stays empty.
std::unique_ptr<TVLLayer> TVLLayer::CreateLike(TVelloraView* View, TVLBitmap* Template) {
    auto bmp = std::make_unique<TVLBitmap>();
    if (Template) {
        // A location other than vlTBitmap becomes plain memory, and it is set before Allocate so
        // that the pixels are made in the right place.
        bmp->SetLocation(Template->Location() == vlTBitmap ? vlTBitmap : vlMemory);
        bmp->Allocate(Template->Width(), Template->Height(), Template->PixelFormat());
    }
    return std::make_unique<TVLLayer>(View, std::move(bmp));
}

// A shared bitmap belongs to someone else and is left alone. The destructor does not tell
// navigators anything, so whoever drops a layer has to call NavigatorLosesBitmap first, as
// RemoveLayer and ClearLayers do.
TVLLayer::~TVLLayer() {
    if (ownsBitmap_) delete bitmap_;
}

// Replaces the layer's bitmap. With Owns true the layer deletes it later; with Owns false the
// caller keeps it alive for as long as the layer points to it.
void TVLLayer::SetBitmap(TVLBitmap* Bitmap, bool Owns) {
    // Setting the same bitmap again changes ownership alone. Without this test the code below
    // would delete the bitmap that the layer still uses.
    if (Bitmap == bitmap_) {
        ownsBitmap_ = Owns;
        return;
    }
    TVLBitmap* old = bitmap_;
    const bool ownedOld = ownsBitmap_;
    bitmap_ = Bitmap;
    ownsBitmap_ = Owns;
    // A shared bitmap (a navigator showing another view's image) keeps
    // knowing its own view.
    if (bitmap_ && Owns) bitmap_->View = view_;
    if (ownedOld && old) {
        // A navigator showing the old bitmap moves on to its replacement
        // before the old one is freed.
        if (view_) view_->NavigatorLosesBitmap(old, bitmap_);
        delete old;
    }
}

// Hands the owned bitmap to the caller and leaves an empty, owned one in its place. A shared
// bitmap is not the layer's to give away: the result is then null, and the layer lets go of it all
// the same.
std::unique_ptr<TVLBitmap> TVLLayer::ReleaseBitmap() {
    std::unique_ptr<TVLBitmap> out(ownsBitmap_ ? bitmap_ : nullptr);
    bitmap_ = new TVLBitmap();
    ownsBitmap_ = true;
    // The caller may free the bitmap it is handed at once: a navigator
    // showing it moves on to the view's current image first (the empty
    // replacement when this layer is the current one).
    if (view_ && out) view_->NavigatorLosesBitmap(out.get(), nullptr);
    return out;
}

// Returns the layer to its starting state but keeps its Name, its UniqueId and the bitmap object.
// The group and the rotation are written directly, so the view is neither searched nor repainted.
// A display size of 0 stands for the bitmap's own size.
void TVLLayer::Reset() {
    DisplayWidth = DisplayHeight = 0;
    PositionX = PositionY = 0;
    rotation_ = 0;
    AlphaCache.reset();
    Selected = false;
    groupIndex_ = 0;
    Visible = true;
    ShowFrame = true;
    Alpha = 255;
    Opacity = 1.0;
    EdgeSoftening = 0;
    WindowFrame = TRect{};
    ClipToBackground = false;
    Locked = false;
    Selectable = true;
    Magnifier = TVLMagnifier{};
    BlendOperation = 0;
    UserData.clear();
    ownsBitmap_ = true;
    ResampleFilter = rfNone;
    UseOwnFilter = false;
    IsMask = false;
    DrawnRect = DrawnSourceRect = TRect{};
    WindowCorners = {};
    DimOutside = false;
    RotationCenterX = RotationCenterY = 0.5;
}

// Copies the properties that describe how a layer looks and behaves. Pixels, UniqueId, group,
// selection, window frame and alpha cache are left out; Assign and LayersLoadFromStream deal with
// the group and the selection themselves. A new persistent field has to be added here as well as
// in Reset and in both stream methods.
void TVLLayer::CopyFieldsFrom(const TVLLayer& s) {
    DisplayWidth = s.DisplayWidth;
    DisplayHeight = s.DisplayHeight;
    PositionX = s.PositionX;
    PositionY = s.PositionY;
    rotation_ = s.rotation_;
    Visible = s.Visible;
    ShowFrame = s.ShowFrame;
    Alpha = s.Alpha;
    Opacity = s.Opacity;
    EdgeSoftening = s.EdgeSoftening;
    ClipToBackground = s.ClipToBackground;
    Locked = s.Locked;
    Selectable = s.Selectable;
    Magnifier = s.Magnifier;
    BlendOperation = s.BlendOperation;
    UserData = s.UserData;
    ResampleFilter = s.ResampleFilter;
    UseOwnFilter = s.UseOwnFilter;
    Name = s.Name;
    IsMask = s.IsMask;
    DimOutside = s.DimOutside;
    RotationCenterX = s.RotationCenterX;
    RotationCenterY = s.RotationCenterY;
}

// Copies pixels into this layer's existing bitmap, so pointers to that bitmap stay valid.
void TVLLayer::Assign(const TVLLayer& Source) {
    CopyFieldsFrom(Source);
    if (Source.bitmap_ && bitmap_) bitmap_->Assign(Source.bitmap_);
    // The group is set before Selected because SetGroupIndex may select this layer or its group,
    // judging by the old flag. The next line then gives this layer the source's own state.
    SetGroupIndex(Source.groupIndex_);
    Selected = Source.Selected;
}

void TVLLayer::SetRotation(double Degrees) {
    // A whole number of turns is no rotation at all.
    const double turns = Degrees / 360.0;
    // 720 degrees is 2 turns and -360 is -1, so both are stored as exactly 0. 90 is a quarter turn
    // and stays, and 450 is kept as 450, not reduced to 90. The exact 0 matters because the
    // drawing and hit tests choose the rotated path by comparing Rotation() with 0.
    rotation_ = (turns == std::floor(turns)) ? 0.0 : Degrees;
}

// Puts the layer into a group and evens out the selection: a selected layer selects the whole
// group, and an unselected one becomes selected when another member already is. Group 0 means no
// group and leaves the selection as it is.
void TVLLayer::SetGroupIndex(int Group) {
    groupIndex_ = Group;
    // A layer without a view has no neighbours to compare with, so the number is just stored.
    if (!view_) return;
    if (Group != 0) {
        if (Selected) {
            view_->SelectLayerGroup(Group, true, false);
        } else {
            for (int i = 0; i < view_->LayerCount(); ++i) {
                TVLLayer* o = view_->Layer(i);
                if (o != this && o->groupIndex_ == Group && o->Selected) {
                    Selected = true;
                    break;
                }
            }
        }
    }
    view_->Update();
}

int TVLLayer::DisplayWidthInt() const {
    // Display sizes are fractional, and a value such as 0.3 would round to 0, which stands for the
    // bitmap's own width. The lower limit of 1 keeps a tiny layer tiny.
    if (DisplayWidth != 0) return std::max(1, Round(DisplayWidth));
    return bitmap_ ? bitmap_->Width() : 0;
}

int TVLLayer::DisplayHeightInt() const {
    if (DisplayHeight != 0) return std::max(1, Round(DisplayHeight));
    return bitmap_ ? bitmap_->Height() : 0;
}

namespace {

// The window mappings saturate at the int range, as the view's own do: a
// layer placed far away at a high zoom maps to the range's end instead of
// wrapping around.
int SaturatedSum(int64_t a, int64_t b) {
    // The sum is made in 64 bits, so two values at the ends of the int range cannot overflow
    // before the clamp. 2147483000 + 1000 gives 2147483647.
    const int64_t v = a + b;
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// Turns a window column into a column of the layer's bitmap: takes off the layer's zoomed
// position, lets the view undo zoom and scrolling, then scales from display size to bitmap size.
// Rotation plays no part, and the result may lie outside the bitmap, so callers clamp it when they
// read pixels.
int TVLLayer::WindowToLayerX(int x) const {
    if (!view_ || !bitmap_) return 0;
    const int dw = DisplayWidthInt();
    // An empty bitmap without a display size gives 0 here, which the last line would divide by.
    if (dw == 0) return 0;
    const int px = Trunc(PositionX);
    // With PositionX 10 at zoom 200, 20 window pixels are taken off. If the view then maps the
    // rest to bitmap column 50, a layer 200 wide on display with a 100 pixel bitmap gives column
    // 25.
    const int b = view_->WindowToBitmapX(SaturatedSum(x, -int64_t(Trunc(px * view_->ZoomX() / 100.0))));
    return Trunc(double(b) * bitmap_->Width() / dw);
}

int TVLLayer::WindowToLayerY(int y) const {
    if (!view_ || !bitmap_) return 0;
    const int dh = DisplayHeightInt();
    if (dh == 0) return 0;
    const int py = Trunc(PositionY);
    const int b = view_->WindowToBitmapY(SaturatedSum(y, -int64_t(Trunc(py * view_->ZoomY() / 100.0))));
    return Trunc(double(b) * bitmap_->Height() / dh);
}

// The way back from WindowToLayerX, with the steps in reverse order. Column 25 of a 100 pixel
// bitmap shown 200 wide is display column 50; the view maps that to the window, and the zoomed
// position is added last.
int TVLLayer::LayerToWindowX(int x) const {
    if (!view_ || !bitmap_ || bitmap_->Width() == 0) return 0;
    const int dw = DisplayWidthInt();
    const int px = Trunc(PositionX);
    return SaturatedSum(view_->BitmapToWindowX(Trunc(double(dw) * x / bitmap_->Width())),
                        Trunc(px * view_->ZoomX() / 100.0));
}

int TVLLayer::LayerToWindowY(int y) const {
    if (!view_ || !bitmap_ || bitmap_->Height() == 0) return 0;
    const int dh = DisplayHeightInt();
    const int py = Trunc(PositionY);
    return SaturatedSum(view_->BitmapToWindowY(Trunc(double(dh) * y / bitmap_->Height())),
                        Trunc(py * view_->ZoomY() / 100.0));
}

// ApplyMask rebuilds the cached alpha only when there is none. Call this after a change to
// anything that went into it: the pixels, alpha, position or display size of this layer or of the
// mask above it.
void TVLLayer::DropAlphaCache() {
    AlphaCache.reset();
}

// ---------------------------------------------------------------------------
// The list and the current layer

TVLLayer* TVelloraView::Layer(int Index) const {
    // Null for an index out of range is part of the contract: MaskLayerOf asks for the layer above
    // the top one and relies on it.
    if (Index < 0 || Index >= LayerCount()) return nullptr;
    return layers_[size_t(Index)].get();
}

// Brings the view's image size in line with layer 0. With LayersSync and several layers, the
// bitmaps are first brought to the largest width and the largest height found, which may come from
// different layers: 100 x 80 and 60 x 120 both become 100 x 120.
void TVelloraView::SyncLayers() {
    if (layers_.empty()) return;
    TVLBitmap* b0 = layers_[0]->Bitmap();
    bitmapWidth_ = b0 ? b0->Width() : 0;
    bitmapHeight_ = b0 ? b0->Height() : 0;
    if (LayersSync && LayerCount() > 1) {
        int w = 0, h = 0;
        for (auto& l : layers_) {
            w = std::max(w, l->Bitmap()->Width());
            h = std::max(h, l->Bitmap()->Height());
        }
        const double bg = VLFillValue(Background());
        for (auto& l : layers_) {
            TVLBitmap* b = l->Bitmap();
            if (b->Width() != w || b->Height() != h) b->Resize(w, h, bg, 0, 0, 0);
        }
        bitmapWidth_ = w;
        bitmapHeight_ = h;
    }
}

// The Selected flags count in multi-select mode alone. Otherwise they may hold old values, and the
// current layer is the one selected layer.
bool TVelloraView::IsLayerSelected(const TVLLayer* L) const {
    if (!L) return false;
    if (LayersMultiSelect) return L->Selected;
    return L == CurrentLayer();
}

// A mask belongs to the layer directly below it, so order in the list is the only link between
// them. With a picture at 0 and its mask at 1, asking for 0 gives 1 and asking for 1 gives -1,
// since a mask has no mask of its own.
int TVelloraView::MaskLayerOf(int Index) const {
    TVLLayer* n = Layer(Index + 1);
    TVLLayer* l = Layer(Index);
    return (l && n && n->IsMask && !l->IsMask) ? Index + 1 : -1;
}

// Works in three steps: drops the other selections if asked, moves the current layer, then selects
// the requested layer with its group and mask. The view is repainted when one of the steps changed
// something. An index out of range moves nothing but can still deselect the others.
void TVelloraView::SetCurrentLayer(int Index, bool Notify, bool DeselectOthers) {
    bool changed = false;
    if (LayersMultiSelect && DeselectOthers) {
        for (int i = 0; i < LayerCount(); ++i) {
            if (i != Index && layers_[size_t(i)]->Selected) {
                layers_[size_t(i)]->Selected = false;
                changed = true;
                if (Notify) DoLayerNotify(i, vllDeselected);
            }
        }
    }
    if (Index >= 0 && Index < LayerCount() && Index != currentLayer_) {
        // The search for a selectable layer goes downwards and ends at layer 0 whether or not that
        // one is selectable. With layer 3 unselectable and layer 2 selectable, asking for 3 makes
        // 2 current.
        int ni = Index;
        while (SkipUnselectableLayers && ni > 0 && !layers_[size_t(ni)]->Selectable) --ni;
        if (ni != currentLayer_) {
            // The selection keeps its place in the view: it is carried over
            // to the new layer's coordinates.
            const bool carry = hasSelection_;
            // The selection has to be saved while currentLayer_ still names the old layer and
            // restored after it names the new one, because the layer's coordinates depend on it.
            if (carry) SaveSelection();
            currentLayer_ = ni;
            if (carry) RestoreSelection(true, 2);
            NotifyChangeListeners();
            changed = true;
        }
    }
    if (LayersMultiSelect && Index >= 0 && Index < LayerCount() &&
        !layers_[size_t(Index)]->Selected) {
        layers_[size_t(Index)]->Selected = true;
        if (layers_[size_t(Index)]->GroupIndex() != 0)
            SelectLayerGroup(layers_[size_t(Index)]->GroupIndex(), true, Notify);
        int m = MaskLayerOf(Index);
        // The mask follows the selection of its layer, so that operations on the selected layers
        // treat both alike.
        if (m >= 0) layers_[size_t(m)]->Selected = true;
        changed = true;
    }
    if (changed) {
        if (Notify && FastLayerDrawing)
            SetDelayedFilterTicks(kFastDrawTicks);
        else
            Update();
    }
}

// Sets the flag for the members of a group and for their masks. It does not repaint; SetGroupIndex
// and SetCurrentLayer do that when they are done.
void TVelloraView::SelectLayerGroup(int Group, bool Selected, bool Notify) {
    // Group 0 is shared by the layers that are in no group, so selecting it would tie unrelated
    // layers together.
    if (Group == 0) return;
    for (int i = 0; i < LayerCount(); ++i) {
        TVLLayer* l = layers_[size_t(i)].get();
        if (l->GroupIndex() != Group) continue;
        l->Selected = Selected;
        int m = MaskLayerOf(i);
        if (m >= 0) layers_[size_t(m)]->Selected = Selected;
        if (Notify) DoLayerNotify(i, Selected ? vllSelected : vllDeselected);
    }
}

// Clears the flags without calling the layer handler and without changing the current layer.
void TVelloraView::DeselectAllLayers() {
    for (auto& l : layers_) l->Selected = false;
    Update();
}

// Puts a new layer on top, with the size and format of the view's present image, fills it with the
// background and makes it current. Returns its index.
int TVelloraView::AddLayer() {
    auto l = TVLLayer::CreateLike(this, VLBitmap());
    TVLBitmap* b = l->Bitmap();
    if (!b->IsEmpty()) b->Fill(VLFillValue(Background()));
    layers_.push_back(std::move(l));
    const int idx = LayerCount() - 1;
    SetCurrentLayer(idx, false, true);
    return idx;
}

// Like AddLayer, but with the caller's size, format and position. The pixels are not filled here.
int TVelloraView::AddLayerSized(int Width, int Height, TVLPixelFormat Format, int x, int y) {
    auto bmp = std::make_unique<TVLBitmap>();
    bmp->SetLocation(vlMemory);
    bmp->Allocate(Width, Height, Format);
    auto l = std::make_unique<TVLLayer>(this, std::move(bmp));
    l->PositionX = x;
    l->PositionY = y;
    layers_.push_back(std::move(l));
    const int idx = LayerCount() - 1;
    SetCurrentLayer(idx, false, true);
    return idx;
}

void TVelloraView::RemoveLayer(int Index) {
    // The last remaining layer cannot be removed: other methods use layers_[0] without a test.
    if (LayerCount() < 2 || Index < 0 || Index >= LayerCount()) return;
    // The removed layers (a mask sits right above its layer and goes with
    // it) are kept alive until a navigator sharing one of their bitmaps has
    // moved on to the image that becomes current.
    std::vector<std::unique_ptr<TVLLayer>> gone;
    // The mask has the higher index and goes first, so Index still names the layer itself in the
    // lines below.
    if (MaskLayerOf(Index) >= 0) {
        gone.push_back(std::move(layers_[size_t(Index) + 1]));
        layers_.erase(layers_.begin() + Index + 1);
    }
    const int cur = currentLayer_;
    gone.push_back(std::move(layers_[size_t(Index)]));
    layers_.erase(layers_.begin() + Index);
    if (Index == cur) {
        // SetCurrentLayer does nothing for the index that is already current. When layer 2 of 4
        // goes, another layer moves into place 2, and without the -1 that change would pass
        // unnoticed.
        currentLayer_ = -1;
        // The layer that moved into the gap becomes current, or the new top one when the top was
        // removed: removing 3 of 0 to 3 gives min(3, 2) = 2.
        SetCurrentLayer(std::min(Index, LayerCount() - 1), false, false);
    } else if (Index < cur) {
        currentLayer_ = -1;
        SetCurrentLayer(std::max(cur - 1, 0), false, false);
    }
    if (currentLayer_ < 0 || currentLayer_ >= LayerCount()) currentLayer_ = LayerCount() - 1;
    for (const auto& l : gone) NavigatorLosesBitmap(l->Bitmap(), nullptr);
    Update();
}

// To is the index the layer has afterwards: moving 0 to 2 in a, b, c, d gives b, c, a, d. Equal or
// invalid indexes change nothing.
void TVelloraView::MoveLayer(int From, int To) {
    if (From < 0 || From >= LayerCount() || To < 0 || To >= LayerCount() || From == To) return;
    // The current layer is remembered by its address, because its index may shift when another
    // layer moves past it. The loop below finds the index again.
    TVLLayer* cur = CurrentLayer();
    auto l = std::move(layers_[size_t(From)]);
    layers_.erase(layers_.begin() + From);
    layers_.insert(layers_.begin() + To, std::move(l));
    for (int i = 0; i < LayerCount(); ++i)
        if (layers_[size_t(i)].get() == cur) currentLayer_ = i;
    Update();
}

// Goes back to a single layer. Layer 0 keeps its object and its bitmap object, so pointers to the
// view's image remain good, and it ends up without a frame and locked against resizing.
void TVelloraView::ClearLayers() {
    // As in RemoveLayer, a navigator sharing a removed layer's bitmap moves
    // on to layer 0 before that bitmap is freed.
    std::vector<std::unique_ptr<TVLLayer>> gone(std::make_move_iterator(layers_.begin() + 1),
                                                std::make_move_iterator(layers_.end()));
    layers_.resize(1);
    // Set before the navigators are told, since a null replacement sends them to the image of the
    // current layer.
    currentLayer_ = 0;
    for (const auto& l : gone) NavigatorLosesBitmap(l->Bitmap(), nullptr);
    TVLLayer* l0 = layers_[0].get();
    l0->Reset();
    l0->ShowFrame = false;
    l0->Locked = true;
    Clear();
}

// Searches from the top down and returns the first visible layer under the window point, or -1. It
// goes by the frames recorded at the last drawing, so a layer that has not been drawn since it
// moved is found at its old place.
int TVelloraView::FindLayerAt(int x, int y, bool SelectableOnly) {
    for (int i = LayerCount() - 1; i >= 0; --i) {
        TVLLayer* l = layers_[size_t(i)].get();
        if (!l->Visible) continue;
        // Both the caller and the view have to ask for it before unselectable layers are passed
        // over.
        if (SelectableOnly && SkipUnselectableLayers && !l->Selectable) continue;
        const TRect f = l->WindowFrame;
        if (x < f.Left || x > f.Right || y < f.Top || y > f.Bottom) continue;
        TVLBitmap* b = l->Bitmap();
        // Fully transparent pixels let the click through to the layer below, unless
        // vlsoSelectTranspLayers is set. An alpha of 1 is already enough to be hit.
        if (b->HasAlphaChannel() && !SelectionOptions.Contains(vlsoSelectTranspLayers)) {
            // The frame test counts the right and bottom edges as inside, and these can map to one
            // past the last pixel: column 100 of a 100 pixel bitmap is read as 99.
            const int lx = Clamp(l->WindowToLayerX(x), 0, std::max(b->Width() - 1, 0));
            const int ly = Clamp(l->WindowToLayerY(y), 0, std::max(b->Height() - 1, 0));
            if (b->Width() > 0 && b->Height() > 0 && b->AlphaChannel()->Pixel8(lx, ly) == 0)
                continue;
        }
        return i;
    }
    return -1;
}

namespace {
// Even-odd point in polygon.
bool PointInPolygon(const std::array<TPoint, 4>& p, int x, int y) {
    bool in = false;
    // j trails i by one corner, so the loop visits the edges 3-0, 0-1, 1-2 and 2-3.
    for (size_t i = 0, j = 3; i < 4; j = i++) {
        // An edge counts when its ends lie on different sides of the row. Horizontal edges
        // therefore drop out, which also keeps the division below from dividing by zero.
        if ((p[i].Y > y) != (p[j].Y > y)) {
            const double xc =
                double(p[j].X - p[i].X) * (y - p[i].Y) / double(p[j].Y - p[i].Y) + p[i].X;
            // Crossings to the right of the point are counted by flipping. In a square from 0 to
            // 10, the point 5, 5 has one crossing, at x = 10, and is inside; at 15, 5 there is
            // none.
            if (x < xc) in = !in;
        }
    }
    return in;
}
} // namespace

// Tests one layer, without regard to layers above it or to transparent pixels. A turned layer is
// tested by its real outline, an upright one by its frame with all edges included.
bool TVelloraView::PointInLayer(int x, int y, int Index) {
    TVLLayer* l = Layer(Index);
    if (!l || !l->Visible) return false;
    if (l->Rotation() != 0) return PointInPolygon(l->WindowCorners, x, y);
    const TRect f = l->WindowFrame;
    return x >= f.Left && x <= f.Right && y >= f.Top && y <= f.Bottom;
}

// Returns the grips in a fixed order: the corners clockwise from the top left as 0 to 3, the
// middles of the left, right, top and bottom sides as 4 to 7, and the rotation centre as 8.
// LayerGripAt and the drawing depend on this order. An invalid index gives nine empty rectangles.
std::array<TRect, 9> TVelloraView::LayerGripRects(int Index) {
    std::array<TRect, 9> r{};
    TVLLayer* l = Layer(Index);
    if (!l) return r;
    const int g = LayerGripSize;
    // LayerGripSize is half the width of a grip: with 4, a grip at 100, 50 reaches from 96, 46 to
    // 104, 54.
    auto around = [g](TPoint p) { return TRect(p.X - g, p.Y - g, p.X + g, p.Y + g); };
    std::array<TPoint, 4> c;
    if (l->Rotation() != 0) {
        c = l->WindowCorners;
    } else {
        const TRect f = l->WindowFrame;
        c = {TPoint(f.Left, f.Top), TPoint(f.Right, f.Top), TPoint(f.Right, f.Bottom),
             TPoint(f.Left, f.Bottom)};
    }
    auto mid = [](TPoint a, TPoint b) { return TPoint((a.X + b.X) / 2, (a.Y + b.Y) / 2); };
    r[0] = around(c[0]);
    r[1] = around(c[1]);
    r[2] = around(c[2]);
    r[3] = around(c[3]);
    r[4] = around(mid(c[0], c[3]));
    r[5] = around(mid(c[1], c[2]));
    r[6] = around(mid(c[0], c[1]));
    r[7] = around(mid(c[2], c[3]));
    TVLBitmap* b = l->Bitmap();
    // The centre is a fraction of the size, so it is first turned into a bitmap pixel, as in 200 x
    // 0.5 = 100, and then mapped to the window like any other layer point.
    r[8] = around(TPoint(l->LayerToWindowX(Round(b->Width() * l->RotationCenterX)),
                         l->LayerToWindowY(Round(b->Height() * l->RotationCenterY))));
    return r;
}

// Returns the grip number plus one, so 1 to 9, or vlGripNone. Where grips overlap on a small layer
// the lower number wins: corners before sides, and sides before the rotation centre.
int TVelloraView::LayerGripAt(int x, int y) {
    if (!CurrentLayer()) return vlGripNone;
    const auto r = LayerGripRects(currentLayer_);
    for (int k = 0; k < 9; ++k) {
        // The rotation centre can be gripped in rotation mode alone. It is the last grip, so the
        // loop can stop here.
        if (k == 8 && !mouseInteract_.Contains(miRotateLayers)) break;
        const TRect& g = r[size_t(k)];
        if (x >= g.Left && x <= g.Right && y >= g.Top && y <= g.Bottom) return k + 1;
    }
    return vlGripNone;
}

// Calls the program's handler with SelectionBase switched for the length of the call. The old
// value is put back afterwards, so a change that the handler makes to SelectionBase does not last.
void TVelloraView::DoLayerNotify(int LayerIndex, TVLLayerEvent Event) {
    if (!OnLayerNotify) return;
    // During a mouse operation the handler sees the selection base the
    // program had set before it; the mouse code works in window coordinates.
    const TVLSelectionBase keep = SelectionBase;
    if (mouse_.Down) SelectionBase = selectionBaseBeforeMouse_;
    OnLayerNotify(this, LayerIndex, Event);
    SelectionBase = keep;
}

// ---------------------------------------------------------------------------
// Compositing with the layer's own geometry

namespace {
// BitmapToWindow corrected by one pixel so that it maps back to b.
int CorrectedWindowX(const TVelloraView& v, int b) {
    // The two mappings round separately, so going to the window and back can miss by a pixel. The
    // correction is a single step. PlaceLayer uses it for both edges of a layer, so layers that
    // meet at the same bitmap column also meet in the window.
    int a = v.BitmapToWindowX(b);
    const int back = v.WindowToBitmapX(a);
    if (back < b)
        ++a;
    else if (back > b)
        --a;
    return a;
}
int CorrectedWindowY(const TVelloraView& v, int b) {
    int a = v.BitmapToWindowY(b);
    const int back = v.WindowToBitmapY(a);
    if (back < b)
        ++a;
    else if (back > b)
        --a;
    return a;
}
} // namespace

// Swaps the bitmap's alpha for one that fades towards the edges, for the length of one drawing.
// With a null or empty bitmap, a width of 0 or a failed allocation nothing is swapped, and Restore
// then does nothing.
TVLSoftenedEdges::TVLSoftenedEdges(TVLBitmap* src, int width) {
    if (!src || width <= 0 || src->IsEmpty()) return;
    const int w = src->Width(), h = src->Height();
    auto a = std::make_unique<TVLBitmap>();
    a->SetLocation(vlMemory);
    if (!a->Allocate(w, h, vl8g)) return;
    TVLBitmap* own = src->HasAlphaChannel() ? src->AlphaChannel() : nullptr;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = a->ScanLine(y);
        const uint8_t* q = own ? own->ScanLine(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            // Distance to the nearest edge, 0 on the edge itself.
            const int d = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
            const int base = q ? q[x] : 255;
            // With width 3 and an opaque pixel, the distances 0, 1, 2 and 3 give 63, 127, 191 and
            // 255. The edge itself is faint, not invisible, and existing alpha is scaled in the
            // same proportion.
            p[x] = d >= width ? uint8_t(base) : uint8_t(base * (d + 1) / (width + 1));
        }
    }
    a->SetIsAlphaChannel(true);
    src_ = src;
    // The original alpha is taken off and kept before the faded one goes in, so Restore can put it
    // back unchanged.
    saved_ = src->DetachAlphaChannel();
    src->ReplaceAlphaChannel(std::move(a));
    active_ = true;
}

// Puts the original alpha back, or leaves none if there was none. A second call does nothing. The
// bitmap must still exist at this point.
void TVLSoftenedEdges::Restore() {
    if (!active_) return;
    active_ = false;
    src_->DetachAlphaChannel();
    if (saved_) src_->ReplaceAlphaChannel(std::move(saved_));
}

// Works out where the four corners of a turned layer appear in the window, for hit tests, frames
// and grips. The turning is done in display pixels around the rotation centre; zoom and scrolling
// come last.
void TVelloraView::ComputeRotatedCorners(TVLLayer* l) {
    const int dw = l->DisplayWidthInt(), dh = l->DisplayHeightInt();
    const int cx = Trunc(dw * l->RotationCenterX), cy = Trunc(dh * l->RotationCenterY);
    // Window rows grow downwards, so the angle is negated to make positive degrees turn
    // counterclockwise on screen. RotatedLayerBox has to use the same sign and the same
    // truncation, or the outline and the picture drift apart.
    const double a = -l->Rotation() * M_PI / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    const TPoint src[4] = {{0, 0}, {dw, 0}, {dw, dh}, {0, dh}};
    for (int i = 0; i < 4; ++i) {
        const int dx = src[i].X - cx, dy = src[i].Y - cy;
        const int x = cx + Trunc(ca * dx - sa * dy);
        const int y = cy + Trunc(sa * dx + ca * dy);
        // Far corners at a high zoom stay within the drawing range.
        l->WindowCorners[size_t(i)] = TPoint(VLOffsetDrawCoordinate(originX_ - viewX_, (x + l->PositionX) * zx_),
                                             VLOffsetDrawCoordinate(originY_ - viewY_, (y + l->PositionY) * zy_));
    }
}

// The bounding box of a layer turned around its rotation centre, as offsets
// from its position in bitmap coordinates of the view.
TRect TVelloraView::RotatedLayerBox(const TVLLayer* l) {
    const int dw = l->DisplayWidthInt(), dh = l->DisplayHeightInt();
    const int cx = Trunc(dw * l->RotationCenterX), cy = Trunc(dh * l->RotationCenterY);
    const double a = -l->Rotation() * M_PI / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    const TPoint src[4] = {{0, 0}, {dw, 0}, {dw, dh}, {0, dh}};
    // The box starts inside out, so the first corner sets all four sides. A 100 x 50 layer turned
    // 90 degrees about its middle gives 25, -25 to 75, 75: 50 wide, 100 high, and moved against
    // the layer's position.
    TRect box(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
    for (const TPoint& p : src) {
        const int dx = p.X - cx, dy = p.Y - cy;
        const int x = cx + Trunc(ca * dx - sa * dy), y = cy + Trunc(sa * dx + ca * dy);
        box.Left = std::min(box.Left, x);
        box.Top = std::min(box.Top, y);
        box.Right = std::max(box.Right, x);
        box.Bottom = std::max(box.Bottom, y);
    }
    return box;
}

// Where a layer lands in the window (A, B and C x D) and the part of its
// pixels drawn there; false when the placement cannot be shown.
bool TVelloraView::PlaceLayer(const TVLLayer* l, TVLBitmap* src, TLayerPlacement& P) const {
    const int px = Trunc(l->PositionX), py = Trunc(l->PositionY);
    const int dw = l->DisplayWidthInt(), dh = l->DisplayHeightInt();
    // Placements beyond these bounds cannot be shown and would overflow the
    // window arithmetic below.
    if (std::abs(int64_t(px)) > (1 << 28) || std::abs(int64_t(py)) > (1 << 28) || dw > (1 << 24) ||
        dh > (1 << 24))
        return false;
    // Nor can placements a high zoom takes past the drawing range (the
    // window mapping saturates there, and the corrections below would wrap).
    for (const int w : {BitmapToWindowX(px), BitmapToWindowX(px + dw), BitmapToWindowY(py),
                        BitmapToWindowY(py + dh)})
        if (std::abs(int64_t(w)) > VLMaxDrawCoordinate) return false;
    int A = CorrectedWindowX(*this, px), B = CorrectedWindowY(*this, py);
    // The size is the distance between the two corrected edges, not the zoomed width, so rounding
    // cannot open a gap between layers that touch.
    int C = CorrectedWindowX(*this, px + dw) - A, D = CorrectedWindowY(*this, py + dh) - B;
    int sx = 0, sy = 0, sw = src->Width(), sh = src->Height();
    // From here the window rectangle and the source rectangle are cut together. Cutting just one
    // of them would stretch the picture.
    if (l->ClipToBackground && dw > 0 && dh > 0) {
        if (WindowToBitmapX(A) < 0) {
            // The overhang is converted to source pixels: at position -20, shown 100 wide from a
            // 200 pixel bitmap, 40 source columns are left out. The window part then starts at the
            // image's left edge and is measured again from there.
            const int cut = Trunc(double(-px) * src->Width() / dw);
            sx += cut;
            sw -= cut;
            A = BitmapToWindowX(0);
            C = BitmapToWindowX(px + dw) - A;
        }
        if (WindowToBitmapY(B) < 0) {
            const int cut = Trunc(double(-py) * src->Height() / dh);
            sy += cut;
            sh -= cut;
            B = BitmapToWindowY(0);
            D = BitmapToWindowY(py + dh) - B;
        }
        // The full, uncut frame size gives the scale for the right and bottom cuts, as C and D may
        // already have been shortened on the left and top.
        const int frameW = CorrectedWindowX(*this, px + dw) - CorrectedWindowX(*this, px);
        const int frameH = CorrectedWindowY(*this, py + dh) - CorrectedWindowY(*this, py);
        if (WindowToBitmapX(A + C) > bitmapWidth_ && frameW > 0) {
            C = BitmapToWindowX(bitmapWidth_) - A;
            // With 100 source pixels shown over 200 window pixels and C cut to 150, 75 source
            // pixels remain.
            sw = Trunc(double(src->Width()) / frameW * C);
        }
        if (WindowToBitmapY(B + D) > bitmapHeight_ && frameH > 0) {
            D = BitmapToWindowY(bitmapHeight_) - B;
            sh = Trunc(double(src->Height()) / frameH * D);
        }
    }
    P = TLayerPlacement{A, B, C, D, sx, sy, sw, sh};
    return true;
}

// Draws one layer into Buffer and records where it landed. FindLayerAt, PointInLayer, the frames
// and the grips work from these records, so they are right only after a drawing with the present
// zoom and position.
void TVelloraView::CompositeWithLayerGeometry(int Index, TVLBitmap* Buffer, const TRect* Clip,
                                              TResampleFilter Filter) {
    TVLLayer* l = layers_[size_t(Index)].get();
    TVLBitmap* src = l->Bitmap();
    if (!src || src->IsEmpty()) return;

    // A rotated layer is drawn from a rotated view of its pixels (and of its
    // alpha, so the corners are transparent); for the drawing its position
    // and display size become those of the rotated bounding box.
    std::unique_ptr<TVLBitmap> sized, fullAlpha;
    std::unique_ptr<TVLVirtualRotatedBitmap> rotated;
    const double savedX = l->PositionX, savedY = l->PositionY;
    const double savedW = l->DisplayWidth, savedH = l->DisplayHeight;
    if (l->Rotation() != 0) {
        ComputeRotatedCorners(l);
        TVLBitmap* base = src;
        const int dw = l->DisplayWidthInt(), dh = l->DisplayHeightInt();
        // The rotation works pixel for pixel, so a layer with its own display size is first scaled
        // to that size.
        if (dw != src->Width() || dh != src->Height()) {
            sized = std::make_unique<TVLBitmap>();
            sized->SetLocation(vlMemory);
            sized->Allocate(dw, dh, vl24RGB);
            src->RenderToBitmapEx(sized.get(), 0, 0, dw, dh, 0, 0, src->Width(), src->Height(),
                                  false, 255, Filter, vlboNormal, 1.0);
            base = sized.get();
        }
        TVLBitmap* alpha = nullptr;
        if (base == src && src->HasAlphaChannel()) {
            alpha = src->AlphaChannel();
        } else {
            fullAlpha = std::make_unique<TVLBitmap>();
            fullAlpha->SetLocation(vlMemory);
            fullAlpha->Allocate(base->Width(), base->Height(), vl8g);
            fullAlpha->Fill(255);
            fullAlpha->SetIsAlphaChannel(true);
            alpha = fullAlpha.get();
        }
        rotated =
            std::make_unique<TVLVirtualRotatedBitmap>(base, false, Background(), l->Rotation());
        // The alpha is turned in the same way as the pixels. Its background is black, which reads
        // as alpha 0, so the new corners are transparent.
        auto ra = std::make_unique<TVLVirtualRotatedBitmap>(alpha, false, clBlack, l->Rotation());
        ra->SetIsAlphaChannel(true);
        rotated->ReplaceAlphaChannel(std::move(ra));
        const TRect box = RotatedLayerBox(l);
        l->PositionX = savedX + box.Left;
        l->PositionY = savedY + box.Top;
        l->DisplayWidth = std::max(rotated->Width(), 1);
        l->DisplayHeight = std::max(rotated->Height(), 1);
        src = rotated.get();
    }
    // Puts the layer's real position and display size back however the method is left, be it an
    // early return or an exception in the drawing.
    struct Restore {
        TVLLayer* l;
        double x, y, w, h;
        ~Restore() {
            l->PositionX = x;
            l->PositionY = y;
            l->DisplayWidth = w;
            l->DisplayHeight = h;
        }
    } restore{l, savedX, savedY, savedW, savedH};

    // Has to come before PlaceLayer, as it may give the bitmap a new size. Layer 0 is excluded
    // since there is nothing below it to enlarge.
    if (Index > 0 && l->Magnifier.Enabled && l->Magnifier.Rate >= 1 && l->Rotation() == 0)
        PrepareMagnifier(l, Buffer, Filter);

    TLayerPlacement p;
    if (!PlaceLayer(l, src, p)) {
        // Clears the frame so that the place of an earlier drawing does not remain as a target for
        // the mouse.
        l->WindowFrame = TRect{};
        return;
    }
    const int A = p.A, B = p.B, C = p.C, D = p.D, sx = p.sx, sy = p.sy, sw = p.sw, sh = p.sh;
    l->WindowFrame = TRect(A, B, A + C, B + D);
    if (l->Rotation() == 0) {
        const TRect& f = l->WindowFrame;
        l->WindowCorners = {TPoint(f.Left, f.Top), TPoint(f.Right, f.Top),
                            TPoint(f.Right, f.Bottom), TPoint(f.Left, f.Bottom)};
    }
    // Unlike WindowFrame, this rectangle and the next hold left, top, width and height, not right
    // and bottom.
    l->DrawnRect = TRect(A, B, C, D);
    l->DrawnSourceRect = TRect(sx, sy, sw, sh);
    // The frame is recorded before this test, so a layer with nothing to draw still has an
    // up-to-date frame.
    if (C <= 0 || D <= 0 || sw <= 0 || sh <= 0) return;

    // A mask layer right above gives this layer a combined alpha.
    const int m = (l->Rotation() == 0) ? MaskLayerOf(Index) : -1;
    std::unique_ptr<TVLBitmap> savedAlpha;
    // The mask, the outside value and the soft edges each replace the layer's alpha for the
    // drawing. The conditions allow one of them at a time, the mask first and the soft edges last,
    // so that one saved alpha is enough to undo it.
    if (m >= 0) ApplyMask(l, layers_[size_t(m)].get(), savedAlpha);
    const bool outside = m < 0 && Index > 0 && LayersOutsideMode == 1 && l->Rotation() == 0;
    if (outside) ApplyOutsideMask(l, savedAlpha);
    TVLSoftenedEdges soft(src, (m < 0 && !outside) ? l->EdgeSoftening : 0);

    std::vector<uint8_t*> rows;
    std::vector<int> cols, rws;
    src->RenderToBitmapFull(Buffer, rows, cols, rws, Clip, A, B, C, D, sx, sy, sw, sh, enableAlpha_,
                            false, l->Alpha, Filter, true, TVLBlendOperation(l->BlendOperation),
                            l->Opacity);
    soft.Restore();
    if (m >= 0 || outside) RestoreMask(l, savedAlpha);
}

// With LayersOutsideMode 1 the parts of a layer outside layer 0's image are
// shown at LayersOutsideValue: a temporary mask, 255 inside and that value
// outside, limits the layer's alpha.
void TVelloraView::ApplyOutsideMask(TVLLayer* l, std::unique_ptr<TVLBitmap>& saved) {
    TVLBitmap* b = l->Bitmap();
    const int w = b->Width(), h = b->Height();
    auto a = std::make_unique<TVLBitmap>();
    a->SetLocation(vlMemory);
    if (!a->Allocate(w, h, vl8g)) return;
    // The scale from bitmap pixels to the view's coordinates. With 2 and PositionX -10, pixel 4
    // lands at -2, outside the image, and pixel 5 at 0, inside.
    const double kx = double(l->DisplayWidthInt()) / std::max(w, 1);
    const double ky = double(l->DisplayHeightInt()) / std::max(h, 1);
    const uint8_t out = ClampByte(LayersOutsideValue);
    for (int j = 0; j < h; ++j) {
        uint8_t* p = a->ScanLine(j);
        const int by = Trunc(l->PositionY + j * ky);
        for (int i = 0; i < w; ++i) {
            const int bx = Trunc(l->PositionX + i * kx);
            const bool in = bx >= 0 && by >= 0 && bx < bitmapWidth_ && by < bitmapHeight_;
            const uint8_t own = b->HasAlphaChannel() ? b->AlphaChannel()->Pixel8(i, j) : 255;
            // The lower value wins: with an outside value of 50, a pixel of alpha 100 becomes 50
            // outside the image and stays 100 inside.
            p[i] = std::min<uint8_t>(own, in ? 255 : out);
        }
    }
    a->SetIsAlphaChannel(true);
    saved = b->DetachAlphaChannel();
    b->ReplaceAlphaChannel(std::move(a));
}

// A magnifier shows, enlarged, what lies under it: the covered window area
// is Rate / zoom times smaller than the layer and centred on it.
void TVelloraView::PrepareMagnifier(TVLLayer* l, TVLBitmap* Buffer, TResampleFilter Filter) {
    TVLBitmap* b = l->Bitmap();
    // A magnifier's pixels are made anew from what it covers, so a display size can become the
    // bitmap's real size without loss. This waits while a grip is being dragged.
    if (draggedLayerGrip_ == 0 && (l->DisplayWidth != 0 || l->DisplayHeight != 0)) {
        const int w = l->DisplayWidthInt(), h = l->DisplayHeightInt();
        if (w != b->Width() || h != b->Height()) b->Allocate(w, h, vl24RGB);
        l->DisplayWidth = l->DisplayHeight = 0;
    }
    const int bw = b->Width(), bh = b->Height();
    if (bw <= 0 || bh <= 0) return;
    const double rate = l->Magnifier.Rate;
    // Held within the drawing range, so a far layer at a high zoom cannot
    // wrap the sums below.
    const int cw = std::clamp(Trunc(bw / (rate / zx_)), 1, int(VLMaxDrawCoordinate)),
              ch = std::clamp(Trunc(bh / (rate / zy_)), 1, int(VLMaxDrawCoordinate));
    const int cx = VLOffsetDrawCoordinate(BitmapToWindowX(Trunc(l->PositionX)), bw * zx_ / 2);
    const int cy = VLOffsetDrawCoordinate(BitmapToWindowY(Trunc(l->PositionY)), bh * zy_ / 2);
    const int left = cx - cw / 2, top = cy - ch / 2, right = left + cw, bottom = top + ch;
    if (b->PixelFormat() != vl24RGB) b->Allocate(bw, bh, vl24RGB);
    // Source 1 enlarges what has been composited into the buffer so far, so the layers below are
    // included. Otherwise layer 0's own pixels are used, which keep their full detail at a small
    // zoom.
    if (l->Magnifier.Source == 1) {
        Buffer->RenderToBitmapEx(b, 0, 0, bw, bh, left, top, cw, ch, false, 255, Filter, vlboNormal,
                                 1.0);
    } else {
        TVLBitmap* base = layers_[0]->Bitmap();
        const int x0 = WindowToBitmapX(left), y0 = WindowToBitmapY(top);
        const int x1 = WindowToBitmapX(right), y1 = WindowToBitmapY(bottom);
        // Layer 0 is sampled when the covered area lies wholly inside it and is not empty.
        // Otherwise the magnifier keeps the pixels it has.
        if (x0 >= 0 && y0 >= 0 && x1 <= base->Width() && y1 <= base->Height() && x1 > x0 &&
            y1 > y0) {
            b->Fill(0);
            base->RenderToBitmapEx(b, 0, 0, bw, bh, x0, y0, x1 - x0, y1 - y0, false, 255, Filter,
                                   vlboNormal, 1.0);
        }
    }
    TVLBitmap* a = b->AlphaChannel();
    if (l->Magnifier.Shape == 0) {
        a->Fill(255);
        a->SetFull(true);
    } else {
        // The ellipse inscribed in (0, 0, width - 1, height - 1).
        const double rx = (bw - 1) / 2.0, ry = (bh - 1) / 2.0;
        for (int y = 0; y < bh; ++y) {
            uint8_t* p = a->ScanLine(y);
            for (int x = 0; x < bw; ++x) {
                // A magnifier one pixel wide or high has a radius of 0; the test avoids dividing
                // by it. At the centre the sum is 0 and the pixel is opaque; at a corner it is 2
                // and the pixel is transparent.
                const double u = rx > 0 ? (x - rx) / rx : 0, v = ry > 0 ? (y - ry) / ry : 0;
                p[x] = (u * u + v * v <= 1.0) ? 255 : 0;
            }
        }
        a->SetFull(false);
    }
    // The layer's alpha has just been rewritten, so a combination with a mask made from the old
    // one is out of date.
    l->DropAlphaCache();
}

// Combines the layer's alpha with the mask layer above it: the mapped mask
// value limits the layer's alpha; outside the mask the layer is invisible.
void TVelloraView::ApplyMask(TVLLayer* l, TVLLayer* mask, std::unique_ptr<TVLBitmap>& saved) {
    TVLBitmap* b = l->Bitmap();
    const int w = b->Width(), h = b->Height();
    // The combination is as large as the layer and costs a pass over its pixels, so it is kept
    // between drawings until DropAlphaCache is called.
    if (!l->AlphaCache) {
        auto a = std::make_unique<TVLBitmap>();
        a->SetLocation(vlMemory);
        if (!a->Allocate(w, h, vl8g)) return;
        TVLBitmap* mb = mask->Bitmap();
        const int mw = mb->Width(), mh = mb->Height();
        const double m = double(mask->DisplayWidthInt()) / std::max(mw, 1);
        const double mv = double(mask->DisplayHeightInt()) / std::max(mh, 1);
        const double kx = double(l->DisplayWidthInt()) / std::max(w, 1);
        const double ky = double(l->DisplayHeightInt()) / std::max(h, 1);
        for (int j = 0; j < h; ++j) {
            uint8_t* out = a->ScanLine(j);
            // Goes from a layer row to the view and from there to the mask row. With a layer scale
            // of 1, a mask scale of 2, the layer at 10 and the mask at 0, row 4 gives 2 - 0 + 5 =
            // 7.
            const int my = Round(ky * j / mv - mask->PositionY / mv + l->PositionY / mv);
            for (int i = 0; i < w; ++i) {
                const int mx = Round(kx * i / m - mask->PositionX / m + l->PositionX / m);
                uint8_t v = 0;
                if (mx >= 0 && mx < mw && my >= 0 && my < mh) {
                    const TRGB c = mb->PixelRGB(mx, my);
                    // The weights add up to 100, so white stays 255. The colour 100, 50, 200 gives
                    // 7250 / 100 = 72.
                    v = uint8_t((c.r * 21 + c.g * 71 + c.b * 8) / 100);
                    if (mb->HasAlphaChannel()) {
                        // The mask's own alpha merges it onto white.
                        const int al = mb->AlphaChannel()->Pixel8(mx, my);
                        // A black mask pixel with alpha 100 counts as 155, and a fully transparent
                        // one as 255, so that it hides nothing.
                        v = uint8_t((v * al + 255 * (255 - al)) / 255);
                    }
                }
                const uint8_t la = b->HasAlphaChannel() ? b->AlphaChannel()->Pixel8(i, j) : 255;
                out[i] = std::min(v, la);
            }
        }
        a->SetIsAlphaChannel(true);
        l->AlphaCache = std::move(a);
    }
    saved = b->DetachAlphaChannel();
    // The layer gets a copy because RestoreMask throws the temporary alpha away after the drawing,
    // while the cache has to survive.
    auto copy = std::make_unique<TVLBitmap>(l->AlphaCache.get());
    b->ReplaceAlphaChannel(std::move(copy));
}

// Undoes ApplyMask and ApplyOutsideMask: drops the temporary alpha and puts the saved one back.
// With nothing saved the layer is left without alpha.
void TVelloraView::RestoreMask(TVLLayer* l, std::unique_ptr<TVLBitmap>& saved) {
    TVLBitmap* b = l->Bitmap();
    b->DetachAlphaChannel();
    if (saved) b->ReplaceAlphaChannel(std::move(saved));
}

// ---------------------------------------------------------------------------
// Frames and grips

void TVelloraView::DrawLayerFramesAndGrips(TVLBitmap* Buffer) {
    const bool layerMode = mouseInteract_.Contains(miMoveLayers) ||
                           mouseInteract_.Contains(miResizeLayers) ||
                           mouseInteract_.Contains(miRotateLayers);
    TCanvas* cv = nullptr;
    for (int i = 0; i < LayerCount(); ++i) {
        TVLLayer* l = layers_[size_t(i)].get();
        if (!l->ShowFrame) continue;
        const bool selected = IsLayerSelected(l);
        // A selected layer shows its frame while the mouse can move, resize or turn layers. The
        // others show theirs only with ShowAllLayerFrames.
        const bool frame = selected ? layerMode : ShowAllLayerFrames;
        // A locked layer gets no resize grips, though its rotation centre can still be shown.
        const bool grips = selected && mouseInteract_.Contains(miResizeLayers) && !l->Locked;
        const bool center = selected && mouseInteract_.Contains(miRotateLayers);
        if (!frame && !grips && !center) continue;
        // The canvas is fetched when the first frame or grip needs it, so a view without them does
        // not touch it.
        if (!cv) cv = Buffer->Canvas();
        if (frame) {
            if (OnDrawLayerBox) {
                OnDrawLayerBox(this, Buffer->VclBitmap(), l);
            } else {
                cv->Pen()->SetStyle(psDot);
                // This pen mode inverts the pixels it covers, which keeps the dotted line visible
                // on light and dark images alike.
                cv->Pen()->SetMode(pmNot);
                cv->Pen()->SetWidth(1);
                cv->Brush()->SetStyle(bsClear);
                if (l->Rotation() != 0) {
                    std::vector<TPoint> pts(l->WindowCorners.begin(), l->WindowCorners.end());
                    cv->Polygon(pts);
                } else {
                    cv->Rectangle(l->WindowFrame);
                }
            }
        }
        if (grips || center) {
            const auto r = LayerGripRects(i);
            if (OnDrawLayerGrip) {
                // A handler gets all nine grips, even when only the resize grips or only the
                // centre would be drawn here. It has to choose by the grip number.
                for (int k = 0; k < 9; ++k)
                    OnDrawLayerGrip(this, Buffer->VclBitmap(), l, k, r[size_t(k)]);
                continue;
            }
            // The frame above leaves a dotted, inverting pen and an empty brush behind, so the pen
            // and brush are set up again for each layer.
            cv->Pen()->SetStyle(psSolid);
            cv->Pen()->SetMode(pmCopy);
            cv->Pen()->SetWidth(1);
            cv->Pen()->SetColor(LayerGripPenColor);
            cv->Brush()->SetColor(LayerGripBrushColor);
            cv->Brush()->SetStyle(LayerGripBrushStyle);
            if (grips)
                for (int k = 0; k < 8; ++k) {
                    if (LayerGripShape == 0)
                        cv->Rectangle(r[size_t(k)]);
                    else
                        cv->Ellipse(r[size_t(k)]);
                }
            if (center) cv->Ellipse(r[8]);
        }
    }
}

// ---------------------------------------------------------------------------
// Layer-wide operations

namespace {
// Marks a layer-wide operation in progress, so the operations it calls save
// no undo steps of their own.
struct UndoBusy {
    // A counter and not a flag, since these operations nest: ApplyLayerRotations calls
    // ApplyLayerSizes. The destructor lowers it on an exception too.
    explicit UndoBusy(int& n) : n_(n) { ++n_; }
    ~UndoBusy() { --n_; }
    int& n_;
};
} // namespace

// Turns display sizes into real pixels. Which is a layer index, -1 for all layers or -2 for the
// selected ones; the two methods after this one read it in the same way.
void TVelloraView::ApplyLayerSizes(int Which) {
    // The undo step is saved before the counter goes up and before the first pixel changes.
    SaveBakeUndo(Which, false);
    UndoBusy busy(layersUndoBusy_);
    for (int i = 0; i < LayerCount(); ++i) {
        TVLLayer* l = layers_[size_t(i)].get();
        if (!(Which == -1 || (Which == -2 && IsLayerSelected(l)) || Which == i)) continue;
        if (l->DisplayWidth == 0 && l->DisplayHeight == 0) continue;
        TVLBitmap* b = l->Bitmap();
        const int w = l->DisplayWidthInt(), h = l->DisplayHeightInt();
        if (w != b->Width() || h != b->Height()) {
            auto nb = std::make_unique<TVLBitmap>();
            nb->SetLocation(vlMemory);
            nb->Allocate(w, h, b->PixelFormat());
            const TResampleFilter f = l->UseOwnFilter ? l->ResampleFilter : zoomFilter_;
            const bool hadAlpha = b->HasAlphaChannel();
            const bool alphaFull = hadAlpha && b->AlphaChannel()->Full();
            if (f == rfNone) {
                VLBmpStretchEx(b, nb.get());
                // The stretch may leave the new bitmap without alpha, so the alpha is then
                // stretched on its own and attached.
                if (hadAlpha && !nb->HasAlphaChannel()) {
                    auto na = std::make_unique<TVLBitmap>();
                    na->SetLocation(vlMemory);
                    na->Allocate(w, h, vl8g);
                    VLBmpStretchEx(b->AlphaChannel(), na.get());
                    na->SetIsAlphaChannel(true);
                    nb->ReplaceAlphaChannel(std::move(na));
                }
            } else if (b->PixelFormat() == vl1g) {
                Resample1BitEx(b, nb.get(), f);
            } else {
                ResampleEx(b, nb.get(), f);
            }
            if (hadAlpha && nb->HasAlphaChannel()) nb->AlphaChannel()->SetFull(alphaFull);
            // The pixels are copied back into the layer's own bitmap, so its address stays the
            // same for whoever else points to it.
            b->Assign(nb.get());
        }
        // The bitmap now has the display size itself; 0 makes the layer follow it from here on.
        l->DisplayWidth = l->DisplayHeight = 0;
        l->DropAlphaCache();
    }
    Update();
}

void TVelloraView::ApplyLayerRotations(int Which) {
    SaveBakeUndo(Which, true);
    UndoBusy busy(layersUndoBusy_);
    for (int i = 0; i < LayerCount(); ++i) {
        TVLLayer* l = layers_[size_t(i)].get();
        if (!(Which == -1 || (Which == -2 && IsLayerSelected(l)) || Which == i)) continue;
        if (l->Rotation() == 0) continue;
        // The layer is scaled first, because the rotation works on real pixels and the display
        // size is given up below.
        ApplyLayerSizes(i);
        TVLBitmap* b = l->Bitmap();
        b->AlphaChannel(); // the new area of the rotation is transparent
        // The box has to be taken before the pixels are turned and the angle is cleared, as it is
        // worked out from both. It tells how far the top left corner moves.
        const TRect box = RotatedLayerBox(l);
        VLRotateBitmap(*b, l->Rotation(), UseRotationQuality ? RotationQuality : 0, Background());
        l->PositionX += box.Left;
        l->PositionY += box.Top;
        l->DisplayWidth = l->DisplayHeight = 0;
        l->SetRotation(0);
        // The view's own image keeps its size; the other layers lose the empty border that the
        // rotation added.
        if (i > 0) {
            const TRect t = VLTransparentBounds(*b);
            if (VLCropTransparentBorder(*b)) {
                // The display size is 0 by now, so one bitmap pixel is one unit of position and
                // the offset needs no scaling.
                l->PositionX += t.Left;
                l->PositionY += t.Top;
            }
        }
        l->DropAlphaCache();
    }
    Update();
}

void TVelloraView::CropLayerBorders(int Which) {
    for (int i = 0; i < LayerCount(); ++i) {
        TVLLayer* l = layers_[size_t(i)].get();
        if (!(Which == -1 || (Which == -2 && IsLayerSelected(l)) || Which == i)) continue;
        // Layer 0 is the view's image and keeps its size; a cropped layer
        // keeps its pixels where they were on screen.
        if (i == 0 || !l->Bitmap()->HasAlphaChannel()) continue;
        const TRect t = VLTransparentBounds(*l->Bitmap());
        // The scales are taken before the crop. A 100 pixel bitmap shown 200 wide has scale 2: a
        // left border of 10 moves the layer by 20, and a bitmap cropped to 80 pixels is shown 160
        // wide.
        const double kx = double(l->DisplayWidthInt()) / std::max(l->Bitmap()->Width(), 1);
        const double ky = double(l->DisplayHeightInt()) / std::max(l->Bitmap()->Height(), 1);
        if (VLCropTransparentBorder(*l->Bitmap())) {
            l->PositionX += Trunc(t.Left * kx);
            l->PositionY += Trunc(t.Top * ky);
            // A display size of 0 already follows the bitmap and must stay 0.
            if (l->DisplayWidth != 0) l->DisplayWidth = l->Bitmap()->Width() * kx;
            if (l->DisplayHeight != 0) l->DisplayHeight = l->Bitmap()->Height() * ky;
        }
        l->DropAlphaCache();
    }
}

// Draws the layers at zoom 100 into a new 24 bit image large enough for them all. It uses the
// view's normal drawing code, so it switches the view's zoom and origin for the time being and
// puts them back afterwards.
void TVelloraView::DrawLayersTo(TVLBitmap* Dest) {
    if (!Dest || layers_.empty()) return;
    // Extents of layer 0 and of every layer that is not clipped to it.
    TVLBitmap* b0 = layers_[0]->Bitmap();
    int minX = 0, minY = 0, maxX = b0->Width(), maxY = b0->Height();
    for (auto& l : layers_) {
        // A clipped layer shows nothing beyond layer 0, so it cannot enlarge the result.
        if (l->ClipToBackground) continue;
        // Hidden layers count too. With layer 0 at 100 x 100 and a 50 x 120 layer at -20, 10, the
        // result is 120 wide, from -20 to 100, and 130 high.
        minX = std::min(minX, Trunc(l->PositionX));
        minY = std::min(minY, Trunc(l->PositionY));
        maxX = std::max(maxX, Trunc(l->PositionX) + l->DisplayWidthInt());
        maxY = std::max(maxY, Trunc(l->PositionY) + l->DisplayHeightInt());
    }
    const int W = maxX - minX, H = maxY - minY;
    if (W <= 0 || H <= 0) return;
    Dest->Allocate(W, H, vl24RGB);
    Dest->Fill(VLFillValue(Background()));

    // Render at zoom 100 with the image origin at the negative extents.
    struct Saved {
        double zx, zy;
        int vx, vy, ox, oy, vw, vh;
    } s{zoomX_, zoomY_, viewX_, viewY_, originX_, originY_, visibleW_, visibleH_};
    StoreZoomX(100);
    StoreZoomY(100);
    viewX_ = viewY_ = 0;
    // Keeps the view from updating itself while it holds the borrowed geometry.
    ++updateLockCount_;
    zoomedW_ = b0->Width();
    zoomedH_ = b0->Height();
    // Moves the drawing so that the leftmost and topmost points land at 0: with minX -20, layer 0
    // starts at column 20.
    originX_ = -minX;
    originY_ = -minY;
    visibleW_ = b0->Width();
    visibleH_ = b0->Height();
    try {
        RenderToBackBuffer(Dest, nullptr, nullptr, false, false);
    } catch (...) {
        // The view's geometry is restored below either way.
    }
    --updateLockCount_;
    StoreZoomX(s.zx);
    StoreZoomY(s.zy);
    viewX_ = s.vx;
    viewY_ = s.vy;
    originX_ = s.ox;
    originY_ = s.oy;
    visibleW_ = s.vw;
    visibleH_ = s.vh;
    ComputeImageLayout();
    RecomputeDrawing();
    Update();
}

// Draws all layers into one image and makes that the only layer. The drawing has to be finished
// before ClearLayers removes its sources.
void TVelloraView::FlattenLayers() {
    SaveLayersUndo(vluObjectsAndLayers);
    TVLBitmap result;
    result.SetLocation(vlMemory);
    DrawLayersTo(&result);
    ClearLayers();
    if (TVLBitmap* img = VLBitmap(); img && !result.IsEmpty()) {
        img->Assign(&result);
    }
    Update();
}

// Joins the listed layers, or all of them when the list is empty, into the lowest listed one. The
// list may be unsorted and hold duplicates or invalid indexes: with five layers and no masks, 3,
// 1, 1, 9 becomes 1, 3. With fewer than two left, nothing happens and no undo step is saved.
void TVelloraView::MergeLayers(const std::vector<int>& Indexes) {
    std::vector<int> list;
    if (Indexes.empty()) {
        for (int i = 0; i < LayerCount(); ++i) list.push_back(i);
    } else {
        list = Indexes;
    }
    list.erase(std::remove_if(list.begin(), list.end(),
                              [this](int i) { return !Layer(i) || Layer(i)->IsMask; }),
               list.end());
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (list.size() < 2) return;
    // Layers are removed: only the whole stack brings them back.
    SaveLayersUndo(vluObjectsAndLayers);

    // Hide every layer that is not merged, draw the merged ones at 100 %,
    // and keep the result in the first one's place.
    std::vector<bool> vis(static_cast<size_t>(LayerCount()), false);
    for (int i = 0; i < LayerCount(); ++i) {
        vis[size_t(i)] = layers_[size_t(i)]->Visible;
        const bool inList = std::find(list.begin(), list.end(), i) != list.end();
        // The mask of a merged layer stays as it is, so that it still shapes its layer in the
        // drawing.
        const bool isMaskOfListed = layers_[size_t(i)]->IsMask && i > 0 &&
                                    std::find(list.begin(), list.end(), i - 1) != list.end();
        if (!inList && !isMaskOfListed) layers_[size_t(i)]->Visible = false;
    }
    const int first = list.front();
    TVLLayer* fl = layers_[size_t(first)].get();
    TVLBitmap merged;
    merged.SetLocation(vlMemory);
    // Draw relative to the first layer: a merge into layer 0 keeps layer 0's
    // frame, a merge into a higher layer starts at the smaller position.
    DrawLayersTo(&merged);
    for (int i = 0; i < LayerCount(); ++i) layers_[size_t(i)]->Visible = vis[size_t(i)];
    // The same extents that DrawLayersTo has just used, worked out again to know where the merged
    // image belongs. The layers must not move in between, and both loops have to follow the same
    // rules.
    int minX = 0, minY = 0;
    for (auto& l : layers_) {
        if (l->ClipToBackground) continue;
        minX = std::min(minX, Trunc(l->PositionX));
        minY = std::min(minY, Trunc(l->PositionY));
    }
    fl->Bitmap()->Assign(&merged);
    fl->Bitmap()->RemoveAlphaChannel(false, Background());
    fl->PositionX = first == 0 ? 0 : minX;
    fl->PositionY = first == 0 ? 0 : minY;
    // Scale, angle, opacity and blending are already part of the merged pixels. Left in place,
    // they would be applied a second time.
    fl->DisplayWidth = fl->DisplayHeight = 0;
    fl->SetRotation(0);
    fl->Alpha = 255;
    fl->Opacity = 1.0;
    fl->BlendOperation = 0;
    fl->DropAlphaCache();
    // Goes from the highest index down, so that removing a layer does not shift the ones still to
    // come. The mask sits above its layer and is removed before it.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it == first) continue;
        const int m = MaskLayerOf(*it);
        if (m >= 0) layers_.erase(layers_.begin() + m);
        layers_.erase(layers_.begin() + *it);
    }
    // Layer 0 stays at 0, but its image now begins at the smallest position. The layers left over
    // move by the same amount: with minX -20, one at 30 goes to 50 and stays over the same pixels.
    if (first == 0) {
        for (size_t i = 1; i < layers_.size(); ++i) {
            layers_[i]->PositionX -= minX;
            layers_[i]->PositionY -= minY;
        }
    }
    // Forces SetCurrentLayer to take the change, since the index may be the same while the layer
    // behind it is another one.
    currentLayer_ = -1;
    SetCurrentLayer(std::min(first, LayerCount() - 1), false, false);
    if (currentLayer_ < 0) currentLayer_ = 0;
    Update();
}

// ---------------------------------------------------------------------------
// The layers stream

namespace {

// 13 characters without a closing zero. With the version, codec and layer count, four bytes each,
// the header has the 25 bytes that the readers ask for.
constexpr char kLayersMagic[13] = {'V', 'E', 'L', 'L', 'O', 'R', 'A', 'L', 'A', 'Y', 'E', 'R', 'S'};
// The newest layout written. The version tests in the writer and in the reader have to match field
// for field and in the same order, as the stream has no field marks.
constexpr int kLayersVersion = 10;
// Limits that no sane stream reaches; a damaged count or length beyond them
// is refused before anything is allocated.
constexpr uint32_t kMaxLayers = 65536;
constexpr uint32_t kMaxNameLength = 1u << 20;
constexpr int64_t kMaxInflated = int64_t(1) << 31;

// Ends the loading with an exception. Being noreturn, it lets the checks stand as single lines
// without a return after them.
[[noreturn]] void BadStream(const char* what) {
    throw EVLException(std::string("Invalid layers stream: ") + what);
}

// Writes the length and then the bytes without a closing zero, so "ab" takes six bytes.
void WriteString(TStream& s, const std::string& v) {
    s.WriteU32(uint32_t(v.size()));
    if (!v.empty()) s.WriteBuffer(v.data(), int64_t(v.size()));
}

std::string ReadString(TStream& s) {
    const uint32_t n = s.ReadU32();
    // Both tests come before the string is allocated, so a damaged length costs no memory.
    if (n > kMaxNameLength || int64_t(n) > s.Remaining()) BadStream("string length");
    std::string v(n, '\0');
    if (n) s.ReadBuffer(v.data(), n);
    return v;
}

bool ReadBool(TStream& s) {
    return s.ReadU8() != 0;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
    // The worst case size, so that compress2 has room enough. It then puts the real length into
    // cap, and the buffer is cut to it.
    uLongf cap = compressBound(uLong(in.size()));
    std::vector<uint8_t> out(cap);
    if (compress2(out.data(), &cap, in.data(), uLong(in.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw EVLException("Cannot compress layer bitmap");
    out.resize(cap);
    return out;
}

std::vector<uint8_t> Inflate(const uint8_t* data, size_t n) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) BadStream("zlib");
    std::vector<uint8_t> out;
    // The unpacked size is not known beforehand, so the output grows by pieces of 64 KB. The limit
    // is tested after each piece, which keeps the excess to one piece at most.
    std::vector<uint8_t> chunk(1 << 16);
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = uInt(n);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = chunk.data();
        zs.avail_out = uInt(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // The zlib state is not freed by itself when an exception leaves the function, so each
            // way out ends it first.
            inflateEnd(&zs);
            BadStream("compressed bitmap");
        }
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
        if (int64_t(out.size()) > kMaxInflated) {
            inflateEnd(&zs);
            BadStream("bitmap too large");
        }
        // Room left in the piece means that inflate stopped for want of input, not of space, and
        // no end mark has come. A full piece simply goes round again.
        if (rc != Z_STREAM_END && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            BadStream("truncated compressed bitmap");
        }
    }
    inflateEnd(&zs);
    return out;
}

} // namespace

void TVelloraView::LayersSaveToStream(TStream* Stream, int Codec) {
    LayersSaveToStreamVersion(Stream, Codec, kLayersVersion);
}

// Writes the header, then a block of properties for each layer, then the images. Older versions
// leave out the fields they do not know, so those are lost. The stream has to allow going back, as
// the image positions are filled in later.
void TVelloraView::LayersSaveToStreamVersion(TStream* Stream, int Codec, int Version) {
    if (!Stream) return;
    // The tagged image format is written as the portable network graphics
    // format; the raw codecs -1 (deflated) and -2 need no I/O subsystem.
    if (Codec == 1) Codec = 8;
    // The codec and the version are checked before the first byte is written, so a refused call
    // leaves the stream as it was.
    if (Codec != -1 && Codec != -2 && Codec != 8)
        throw EVLException("Layers stream codec not supported: " + std::to_string(Codec));
    if (Version < 1 || Version > kLayersVersion)
        throw EVLException("Layers stream version not supported: " + std::to_string(Version));
    TStream& s = *Stream;
    // With LayersSync this can enlarge the layers' bitmaps, so the sizes saved are the brought
    // together ones.
    SyncLayers();
    s.WriteBuffer(kLayersMagic, 13);
    s.WriteI32(Version);
    s.WriteI32(Codec);
    s.WriteI32(LayerCount());
    std::vector<int64_t> placeholders;
    for (auto& lp : layers_) {
        const TVLLayer& l = *lp;
        s.WriteU8(l.Visible);
        s.WriteU8(l.ShowFrame);
        s.WriteI32(l.Alpha);
        if (Version > 6) s.WriteF64(l.Opacity);
        // Positions are stored as whole numbers by cutting off and display sizes by rounding: 10.7
        // becomes 10, while 100.6 becomes 101.
        s.WriteI32(Trunc(l.PositionX));
        s.WriteI32(Trunc(l.PositionY));
        s.WriteU8(l.ClipToBackground);
        s.WriteU8(l.Locked);
        s.WriteU8(l.Magnifier.Enabled);
        s.WriteF64(l.Magnifier.Rate);
        s.WriteU8(l.Magnifier.Shape);
        if (Version > 2) s.WriteU8(l.Magnifier.Source);
        s.WriteU8(l.BlendOperation);
        s.WriteI32(Round(l.DisplayWidth));
        s.WriteI32(Round(l.DisplayHeight));
        if (Version > 2) {
            s.WriteU8(l.ResampleFilter);
            s.WriteU8(l.UseOwnFilter);
            WriteString(s, l.Name);
            s.WriteU32(uint32_t(l.UserData.size()));
            if (!l.UserData.empty()) s.WriteBuffer(l.UserData.data(), int64_t(l.UserData.size()));
            s.WriteU8(l.IsMask);
        }
        if (Version > 3) s.WriteU8(l.Selectable);
        if (Version > 5) s.WriteU8(l.DimOutside);
        if (Version > 7) s.WriteI32(l.EdgeSoftening);
        if (Version > 8) {
            s.WriteF64(l.RotationCenterX);
            s.WriteF64(l.RotationCenterY);
            s.WriteF64(l.Rotation());
            s.WriteI32(l.GroupIndex());
            s.WriteU8(l.Selected);
        }
        // Remembers where the block's eight byte image position is, as its value is known only
        // once the blocks and the earlier images are written.
        placeholders.push_back(s.Position());
        s.WriteU64(0);
    }
    // The image data, each at the position recorded in its block. Writing
    // reads the layer bitmaps directly, so neither the current layer nor the
    // selection changes.
    for (size_t i = 0; i < layers_.size(); ++i) {
        const int64_t pos = s.Position();
        // Goes back to fill in the position, then returns to the end for the image itself. The
        // position counts from the start of the whole stream, not from the header.
        s.SetPosition(placeholders[i]);
        s.WriteU64(uint64_t(pos));
        s.SetPosition(pos);
        if (Codec == 8) {
            // The file format's own framing: no byte count before it.
            std::vector<uint8_t> png;
            std::string err;
            if (!VLWritePNG(*layers_[i]->Bitmap(), png, &err))
                throw EVLException("Cannot write layer bitmap: " + err);
            s.WriteBuffer(png.data(), int64_t(png.size()));
            continue;
        }
        TMemoryStream raw;
        layers_[i]->Bitmap()->SaveRawToStream(raw);
        std::vector<uint8_t> bytes(size_t(raw.Size()));
        raw.SetPosition(0);
        if (!bytes.empty()) raw.ReadBuffer(bytes.data(), int64_t(bytes.size()));
        if (Codec == -1) bytes = Deflate(bytes);
        // The length before the image is a 32 bit number, and a larger image would have it cut
        // short.
        if (bytes.size() > UINT32_MAX) throw EVLException("Layer bitmap too large for the stream");
        s.WriteU32(uint32_t(bytes.size()));
        if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    }
}

// Looks at the header and returns the stream to where it was, whatever the answer. It tests the
// mark and the layer count, not the version or the codec, so loading can still fail after a true
// result.
bool TVelloraView::IsLayersStream(TStream* Stream) {
    if (!Stream) return false;
    const int64_t pos = Stream->Position();
    bool ok = false;
    if (Stream->Remaining() >= 25) {
        char magic[13];
        Stream->ReadBuffer(magic, 13);
        Stream->ReadI32();
        Stream->ReadI32();
        const int32_t count = Stream->ReadI32();
        ok = std::memcmp(magic, kLayersMagic, 13) == 0 && count > 0;
    }
    Stream->SetPosition(pos);
    return ok;
}

// Returns false when the data is not a layers stream at all, and throws when it is one but
// damaged. In both cases the view's layers are untouched, because they are replaced only after the
// last check.
bool TVelloraView::LayersLoadFromStream(TStream* Stream) {
    if (!Stream) return false;
    TStream& s = *Stream;
    if (s.Remaining() < 25) return false;
    char magic[13];
    s.ReadBuffer(magic, 13);
    const int32_t version = s.ReadI32();
    const int32_t codec = s.ReadI32();
    const int32_t count = s.ReadI32();
    if (std::memcmp(magic, kLayersMagic, 13) != 0) return false;
    if (version < 1) return false;
    if (count < 1 || uint32_t(count) > kMaxLayers) BadStream("layer count");
    if (codec != -1 && codec != -2 && codec != 8 && codec != 1) BadStream("codec not supported");
    // The smallest property block of this version bounds the count by what
    // is left in the stream.
    const int64_t minBlock = 1 + 1 + 4 + 4 + 4 + 1 + 1 + 1 + 8 + 1 + 1 + 4 + 4 + 8;
    // The smallest block has 43 bytes, so a count of 1000 needs at least 43000 bytes to follow.
    // This refuses an invented count before layers are made for it.
    if (int64_t(count) * minBlock > s.Remaining()) BadStream("layer count");

    // Everything is read into fresh layers; the view changes only when the
    // whole stream was good.
    std::vector<std::unique_ptr<TVLLayer>> fresh;
    std::vector<int64_t> positions;
    for (int r = 0; r < count; ++r) {
        auto l = std::make_unique<TVLLayer>(this, std::make_unique<TVLBitmap>());
        l->Visible = ReadBool(s);
        l->ShowFrame = ReadBool(s);
        l->Alpha = Clamp(s.ReadI32(), 0, 255);
        // Fields that an older version lacks keep the value a new layer starts with.
        if (version > 6) l->Opacity = s.ReadF64();
        l->PositionX = s.ReadI32();
        l->PositionY = s.ReadI32();
        l->ClipToBackground = ReadBool(s);
        l->Locked = ReadBool(s);
        l->Magnifier.Enabled = ReadBool(s);
        l->Magnifier.Rate = s.ReadF64();
        l->Magnifier.Shape = s.ReadU8();
        if (version > 2) l->Magnifier.Source = s.ReadU8();
        l->BlendOperation = s.ReadU8();
        l->DisplayWidth = s.ReadI32();
        l->DisplayHeight = s.ReadI32();
        if (version > 2) {
            const uint8_t f = s.ReadU8();
            // A filter number outside the known range is read as no filter, not as an error.
            l->ResampleFilter = f <= rfWICFant ? TResampleFilter(f) : rfNone;
            l->UseOwnFilter = ReadBool(s);
            l->Name = ReadString(s);
            const uint32_t n = s.ReadU32();
            if (int64_t(n) > s.Remaining()) BadStream("user data length");
            l->UserData.resize(n);
            if (n) s.ReadBuffer(l->UserData.data(), n);
            l->IsMask = ReadBool(s);
        }
        if (version > 3) l->Selectable = ReadBool(s);
        if (version > 5) l->DimOutside = ReadBool(s);
        if (version > 7) l->EdgeSoftening = s.ReadI32();
        if (version > 8) {
            l->RotationCenterX = s.ReadF64();
            l->RotationCenterY = s.ReadF64();
            l->SetRotation(s.ReadF64());
            // Written directly, because SetGroupIndex would look at and change the selection of
            // the layers still in the view.
            l->groupIndex_ = s.ReadI32();
            l->Selected = ReadBool(s);
        }
        // Values no writer produces would overflow the layer geometry later.
        constexpr double kMaxPos = double(1 << 28), kMaxSize = double(1 << 24);
        // The same bounds that PlaceLayer uses, so a layer that passes here can also be placed.
        if (std::fabs(l->PositionX) > kMaxPos || std::fabs(l->PositionY) > kMaxPos)
            BadStream("layer position");
        if (l->DisplayWidth < 0 || l->DisplayWidth > kMaxSize || l->DisplayHeight < 0 ||
            l->DisplayHeight > kMaxSize)
            BadStream("layer display size");
        // Has to come before the range tests below: a value that is not a number fails every
        // comparison and would slip through them.
        if (!std::isfinite(l->Opacity) || !std::isfinite(l->Magnifier.Rate) ||
            !std::isfinite(l->Rotation()) || !std::isfinite(l->RotationCenterX) ||
            !std::isfinite(l->RotationCenterY))
            BadStream("layer value");
        // The magnifier divides by its rate, and the rotation centre is a
        // fraction of the display size (0.5 the middle): both stay in ranges
        // the layer geometry holds.
        if (std::fabs(l->Magnifier.Rate) > 1000 || std::fabs(l->RotationCenterX) > 16 ||
            std::fabs(l->RotationCenterY) > 16 || std::fabs(l->Rotation()) > 1e6)
            BadStream("layer value");
        l->EdgeSoftening = Clamp(l->EdgeSoftening, 0, 65535);
        // A stream position: anything beyond what a stream can hold is damage,
        // and refusing it here keeps the shift arithmetic below in range.
        const uint32_t lo = s.ReadU32(), hi = s.ReadU32();
        // The low half comes first in the stream: a low half of 5 and a high half of 1 give
        // 4294967301.
        const uint64_t at = (uint64_t(hi) << 32) | lo;
        if (at > uint64_t(1) << 62) BadStream("image data position");
        positions.push_back(int64_t(at));
        fresh.push_back(std::move(l));
    }
    // The recorded positions are absolute in the stream that was written. A
    // layers stream copied to another place of another stream keeps its
    // inner layout, and the first image data follows the blocks directly:
    // that gives the shift to apply to every recorded position.
    const int64_t shift = s.Position() - positions[0];
    // Follows the furthest byte used, since the images need not lie in the order of the layers.
    int64_t end = s.Position();
    for (int r = 0; r < count; ++r) {
        // If positions 500 and 900 were recorded and the blocks end at 1500 here, the shift is
        // 1000 and the images are read at 1500 and 1900.
        const int64_t pos = positions[size_t(r)] + shift;
        if (pos < 0 || pos > s.Size() - 4) BadStream("image data position");
        s.SetPosition(pos);
        if (codec == 8 || codec == 1) {
            // A PNG file runs to the next layer's data or to the stream's end.
            int64_t stop = s.Size();
            // A PNG has no byte count in front of it, so the next layer's position marks its end.
            // The last one takes everything up to the end of the stream.
            if (r + 1 < count) stop = std::min(stop, positions[size_t(r) + 1] + shift);
            if (stop <= pos) BadStream("image data position");
            std::vector<uint8_t> png(size_t(stop - pos));
            s.ReadBuffer(png.data(), int64_t(png.size()));
            std::string err;
            if (!VLReadPNG(png.data(), png.size(), *fresh[size_t(r)]->Bitmap(), &err))
                BadStream("embedded bitmap");
            end = std::max(end, s.Position());
            continue;
        }
        const uint32_t n = s.ReadU32();
        // Tested before the buffer is made, so a false length cannot ask for more memory than the
        // stream has bytes.
        if (int64_t(n) > s.Remaining()) BadStream("image data length");
        std::vector<uint8_t> bytes(n);
        if (n) s.ReadBuffer(bytes.data(), n);
        if (codec == -1) bytes = Inflate(bytes.data(), bytes.size());
        TMemoryStream raw;
        if (!bytes.empty()) raw.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        raw.SetPosition(0);
        TVLBitmap* b = fresh[size_t(r)]->Bitmap();
        if (!b->LoadRawFromStream(raw)) BadStream("embedded bitmap");
        end = std::max(end, s.Position());
    }
    // A layer drawn turned is made at its display size first (a size of 0
    // is the picture's own): the pixels it shows are limited as a picture's
    // pixels are.
    const int64_t pixelLimit = VLSettings().MaxImagePixels;
    for (const auto& l : fresh)
        if (pixelLimit > 0 && int64_t(l->DisplayWidthInt()) * int64_t(l->DisplayHeightInt()) > pixelLimit)
            BadStream("layer display size");
    // The stream is left after the last image data.
    s.SetPosition(end);

    // Swap in: layer 0 keeps the view's image object (and its framework
    // bitmap) and takes the pixels of the stream's first layer.
    TVLLayer* l0 = layers_[0].get();
    TVLBitmap* img0 = l0->Bitmap();
    TVLLayer* f0 = fresh[0].get();
    // The reading and checking are done; from here on the view itself is changed.
    img0->Assign(f0->Bitmap());
    l0->CopyFieldsFrom(*f0);
    l0->groupIndex_ = f0->groupIndex_;
    l0->Selected = f0->Selected;
    l0->WindowFrame = TRect{};
    l0->DropAlphaCache();
    // The old layers live until a navigator sharing one of their bitmaps has
    // moved on to the image that becomes current.
    std::vector<std::unique_ptr<TVLLayer>> gone(std::make_move_iterator(layers_.begin() + 1),
                                                std::make_move_iterator(layers_.end()));
    layers_.resize(1);
    for (int r = 1; r < count; ++r) {
        fresh[size_t(r)]->WindowFrame = TRect{};
        layers_.push_back(std::move(fresh[size_t(r)]));
    }
    // The topmost layer becomes current. This has to be set before the navigators are told,
    // because a null replacement sends them to the current image.
    currentLayer_ = LayerCount() - 1;
    for (const auto& l : gone) NavigatorLosesBitmap(l->Bitmap(), nullptr);
    NotifyChangeListeners();
    Update();
    return true;
}

// Creates the file and writes the layers with the chosen codec: -1 for deflated raw data, -2 for
// plain raw data, 8 or 1 for PNG. Errors reach the caller as exceptions.
void TVelloraView::LayersSaveToFile(const std::string& FileName, int Codec) {
    TFileStream f(FileName, fmCreate);
    LayersSaveToStream(&f, Codec);
}

// Returns false for a file that holds no layers stream; a damaged one throws, as in
// LayersLoadFromStream.
bool TVelloraView::LayersLoadFromFile(const std::string& FileName) {
    TFileStream f(FileName, fmOpenRead);
    return LayersLoadFromStream(&f);
}
