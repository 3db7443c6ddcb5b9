/*
 * Keeps the vector objects in a heap of owned records, where an object's handle is its slot
 * number, and lists the handles in objectList_ in stacking order, bottom first. New objects are
 * copies made by AddObjectCopy, usually of a template record that carries the settings for the
 * next object. Removal empties the slot, so other handles keep their meaning, and selection_ must
 * drop a handle before its record goes. Handles, including the special negative ones, become
 * records through ResolveHandle, which throws on invalid ones. Pictures live in a
 * reference-counted pool; a record holds only an index, so changing that index must go along with
 * the count.
 */
#include "vect/vlvect_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitmap/vlbitmap.h"
#include "common/vl_exception.h"
#include "common/vl_math.h"

// --- small record types ---

std::u16string TVLVLogFont::Face() const {
    // The limit of 32 keeps the scan inside the array when a name fills it without a terminator.
    size_t n = 0;
    while (n < 32 && FaceName[n] != 0) ++n;
    return std::u16string(FaceName, n);
}

void TVLVLogFont::SetFace(const std::u16string& face) {
    // The whole array is zeroed first, so no characters of a longer old name stay behind the
    // terminator. They would make equal fonts compare as different. A name of 40 characters keeps
    // its first 31.
    std::fill(std::begin(FaceName), std::end(FaceName), u'\0');
    size_t n = std::min<size_t>(face.size(), 31);
    std::copy_n(face.begin(), n, FaceName);
}

namespace {

std::vector<std::pair<std::string, TVLVExtensionFactory>>& ExtensionRegistry() {
    // Created on the first call, so classes can be registered during static initialisation of
    // other files, whatever order those run in.
    static std::vector<std::pair<std::string, TVLVExtensionFactory>> registry;
    return registry;
}

} // namespace

// A class must be registered before a stream that uses it is read. Entries are found by exact,
// case-sensitive name.
void VLVRegisterExtensionClass(const std::string& name, TVLVExtensionFactory factory) {
    for (auto& e : ExtensionRegistry()) {
        if (e.first == name) {
            e.second = factory;
            return;
        }
    }
    ExtensionRegistry().emplace_back(name, factory);
}

std::unique_ptr<TVLVExtension> VLVCreateExtension(const std::string& name) {
    // An entry with a null factory counts as unknown, so registering a name again with null
    // effectively switches the class off.
    for (auto& e : ExtensionRegistry())
        if (e.first == name && e.second) return e.second();
    return nullptr;
}

// Defined here, where TVLBitmap is a complete type, because destroying the owned picture needs its
// full definition.
TVLVBitmap::TVLVBitmap() = default;
TVLVBitmap::~TVLVBitmap() = default;
TVLVBitmap::TVLVBitmap(TVLVBitmap&&) noexcept = default;
TVLVBitmap& TVLVBitmap::operator=(TVLVBitmap&&) noexcept = default;

namespace {

// The object list and the heap grow in blocks of 522 whenever their count
// reaches a multiple of 512; std::vector keeps the contents.
template <typename V>
void GrowInBlocks(V& v) {
    // An empty vector reserves 522 places and one with 512 entries reserves 1034. The reserve
    // always reaches past the next multiple of 512, so additions in between do not reallocate.
    if (v.size() % 512 == 0) v.reserve(v.size() + 522);
}

// Significant bytes of one row (row padding is not compared).
size_t RowBytes(TVLBitmap& b) {
    // Rounds up to whole bytes: 10 pixels of 24 bits take 30 bytes, and 10 pixels of 1 bit take 2.
    return (static_cast<size_t>(b.Width()) * static_cast<size_t>(b.BitCount()) + 7) / 8;
}

bool SameRows(TVLBitmap& a, TVLBitmap& b) {
    // The row length comes from the first picture only, so both must already agree in size and
    // pixel format. SamePicture checks that before calling.
    size_t n = RowBytes(a);
    for (int y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), n) != 0) return false;
    }
    return true;
}

// Equal pictures: same size, pixel format and alpha presence, identical
// pixel rows and identical alpha rows.
bool SamePicture(TVLBitmap& a, TVLBitmap& b) {
    // The cheap checks come first and also protect the row comparison, which would read past the
    // end of a smaller picture.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    if (a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
    if (!SameRows(a, b)) return false;
    if (a.HasAlphaChannel()) return SameRows(*a.AlphaChannel(), *b.AlphaChannel());
    return true;
}

std::unique_ptr<TVLBitmap> CopyPicture(TVLBitmap* src) {
    auto b = std::make_unique<TVLBitmap>();
    b->Assign(src);
    return b;
}

} // namespace

// --- construction ---

TVLVObjectStore::TVLVObjectStore() {
    // Has to come before the assignments below: it sets the pen to white, which the constructor
    // then replaces with the window text colour. A later reset leaves the pen white.
    ResetTemplateStyle();
    template_.PenColor = clWindowText;
    template_.LabelBox = TRect{};
    template_.Style = VLVDefaultObjectStyle();
    template_.RulerUnit = mUnit_;
    AttachDefaultTemplatePicture();
    // The framework default font: 8 points at the screen's 96 pixels per inch.
    TVLVLogFont f;
    // 8 points are 8 * 96 / 72 = 10.67 pixels, rounded to 11. The minus sign asks for character
    // height rather than cell height.
    f.Height = -11;
    f.SetFace(u"Arial");
    template_.Font = f;
}

TVLVObjectStore::~TVLVObjectStore() {
    // The parts are released in the destructor body, while the pool still exists, because
    // FreeRecordParts gives picture references back to it.
    for (auto& r : heap_)
        if (r) FreeRecordParts(*r);
    FreeRecordParts(template_);
}

void TVLVObjectStore::AttachDefaultTemplatePicture() {
    // The default picture is a blank 64 x 64 picture: this platform has no
    // system icon set to draw the error icon from.
    auto pic = std::make_unique<TVLBitmap>(64, 64, vl24RGB);
    // The template counts as one user of the picture, hence the count of 1. An index is kept
    // rather than a reference, because the pool may move its entries when it grows.
    int32_t slot = TakePoolSlot();
    pool_[slot].Bitmap = std::move(pic);
    pool_[slot].RefCount = 1;
    template_.BitmapIndex = slot;
}

// Resets geometry and drawing attributes only. Kind, Text, Font, Name, Layer, Transparency, Style
// and the picture stay, so they carry over to the next object made by AddNewObject.
void TVLVObjectStore::ResetTemplateStyle() {
    TVLVObjectRecord& t = template_;
    t.X1 = 0;
    t.Y1 = 0;
    t.X2 = 63;
    t.Y2 = 63;
    t.ArcStartAngle = 0;
    t.ArcEndAngle = 2.0 * std::numbers::pi;
    t.PenColor = clWhite;
    t.PenStyle = VLV_PEN_SOLID;
    t.PenWidth = 1;
    t.BrushColor = clWhite;
    t.BrushStyle = VLV_BRUSH_CLEAR;
    t.Highlight = false;
    t.LabelBrushColor = clWhite;
    t.LabelBrushStyle = VLV_BRUSH_SOLID;
    t.LineStartShape = 0;
    t.LineEndShape = 0;
    t.ShapeWidth = 10;
    t.ShapeHeight = 20;
    t.LabelPosition = 1;
    t.LabelShape = 1;
    t.TextAlign = 0;
    t.TextAutoSize = false;
    t.MemoSingleFont = true;
    t.MemoLineSpacing = 0;
    t.MemoBorderColor = clWhite;
    t.MemoBorderStyle = 0;
    t.MemoLineHeight = 0;
    t.MemoHasBackground = false;
    t.MemoMarginLeft = t.MemoMarginTop = t.MemoMarginRight = t.MemoMarginBottom = 0;
    t.MemoBackgroundStyle = 0;
    t.CurveCharAngle = -10;
    t.TextMirror180 = false;
    t.FontQuality = vlfqAntialiased;
    t.BitmapBorder = false;
    t.Group = 0;
}

// --- handles ---

int32_t TVLVObjectStore::ResolveHandle(int32_t hobj) const {
    // The template, VLV_ALL_OBJECTS and VLV_NO_OBJECT come back unchanged as negative values, so a
    // caller that needs a heap record must still reject h < 0. VLV_SELECTED_OBJECTS is not
    // accepted and ends in the exception below; RemoveObject handles it before calling.
    if (hobj == VLV_TEMPLATE_OBJECT) return VLV_TEMPLATE_OBJECT;
    if (hobj == VLV_ALL_OBJECTS || hobj == VLV_NO_OBJECT) return hobj;
    if (hobj >= 0 || hobj == VLV_LAST_ADDED_OBJECT) {
        if (!heapAllocated_) throw EVLException("Invalid Object Heap");
    }
    if (hobj == VLV_LAST_ADDED_OBJECT) {
        // The most recent live record: a removed record is never handed out,
        // even when earlier removals left dead slots below the heap's end.
        for (int32_t i = HeapCount() - 1; i >= 0; --i)
            if (heap_[i]) return i;
        throw EVLException("Invalid object index");
    }
    if (hobj < 0 || hobj >= HeapCount() || !heap_[hobj]) throw EVLException("Invalid object index");
    return hobj;
}

// The test that does not throw, for handles that may have gone stale. Special negative handles
// answer false, the template included.
bool TVLVObjectStore::IsLiveHandle(int32_t hobj) const {
    return hobj >= 0 && hobj < HeapCount() && heap_[hobj] != nullptr;
}

TVLVObjectRecord* TVLVObjectStore::GetObjectRecord(int32_t hobj) {
    // Null means that the handle was valid but stands for no single object. An invalid handle
    // throws instead.
    int32_t h = ResolveHandle(hobj);
    if (h == VLV_TEMPLATE_OBJECT) return &template_;
    if (h < 0) return nullptr;
    return heap_[h].get();
}

const TVLVObjectRecord* TVLVObjectStore::GetObjectRecord(int32_t hobj) const {
    return const_cast<TVLVObjectStore*>(this)->GetObjectRecord(hobj);
}

TVLVObjectRecord& TVLVObjectStore::ObjRecord(int32_t hobj) {
    // For callers that need a record: the null case becomes an exception too. The template is
    // accepted, so a setter called with VLV_TEMPLATE_OBJECT changes the settings of the next
    // object.
    TVLVObjectRecord* r = GetObjectRecord(hobj);
    if (!r) throw EVLException("Invalid object index");
    return *r;
}

const TVLVObjectRecord& TVLVObjectStore::ObjRecord(int32_t hobj) const {
    return const_cast<TVLVObjectStore*>(this)->ObjRecord(hobj);
}

int32_t TVLVObjectStore::GetObjFromIndex(int32_t index) const {
    // The index is a stacking position, with 0 at the bottom. The -1 for a bad index has the same
    // value as VLV_TEMPLATE_OBJECT, so test the result before using it as a handle.
    if (index < 0 || index >= ObjectsCount()) return -1;
    return objectList_[index];
}

int32_t TVLVObjectStore::ObjectIndex(int32_t hobj) const {
    // Special handles are not resolved here. As the list holds only real slots, they give -1.
    auto it = std::find(objectList_.begin(), objectList_.end(), hobj);
    return it == objectList_.end() ? -1 : static_cast<int32_t>(it - objectList_.begin());
}

TRect TVLVObjectStore::ObjectsExtent() const {
    if (objectList_.empty()) return TRect{};
    int right = 0, bottom = 0;
    for (int32_t h : objectList_) {
        const TVLVObjectRecord& r = *heap_[h];
        // Both points are looked at because lines may run backwards, and 1 is added because the
        // coordinates are inclusive: an object from 10 to 20 gives 21. The extent starts at 0, so
        // objects wholly at negative coordinates add nothing.
        right = std::max({right, r.X1 + 1, r.X2 + 1});
        bottom = std::max({bottom, r.Y1 + 1, r.Y2 + 1});
    }
    return TRect{0, 0, right, bottom};
}

// --- adding and removing ---

int32_t TVLVObjectStore::AddObjectCopy(const TVLVObjectRecord& src) {
    // The handle is fixed before the record is stored, because Clone needs it. Nothing up to the
    // push_back may add another record, or the number would be wrong.
    const int32_t h = HeapCount();
    auto nr = std::make_unique<TVLVObjectRecord>();
    TVLVObjectRecord& r = *nr;

    // Plain fields first; the owned parts are rebuilt below by the copying
    // rules, never shared with the source.
    r.X1 = src.X1;
    r.Y1 = src.Y1;
    r.X2 = src.X2;
    r.Y2 = src.Y2;
    r.Kind = src.Kind;
    r.Transparency = src.Transparency;
    r.KeepAspectRatio = src.KeepAspectRatio;
    r.BlendOperation = src.BlendOperation;
    r.Layer = src.Layer;
    r.LineStartShape = src.LineStartShape;
    r.LineEndShape = src.LineEndShape;
    r.ShapeWidth = src.ShapeWidth;
    r.ShapeHeight = src.ShapeHeight;
    r.LabelBrushColor = src.LabelBrushColor;
    r.LabelBrushStyle = src.LabelBrushStyle;
    r.LabelPosition = src.LabelPosition;
    r.LabelShape = src.LabelShape;
    r.LabelBox = src.LabelBox;
    r.PenColor = src.PenColor;
    r.PenStyle = src.PenStyle;
    r.PenWidth = src.PenWidth;
    r.BrushColor = src.BrushColor;
    r.BrushStyle = src.BrushStyle;
    r.Highlight = src.Highlight;
    r.ArcStartAngle = src.ArcStartAngle;
    r.ArcEndAngle = src.ArcEndAngle;
    r.BitmapBorder = src.BitmapBorder;
    r.FontQuality = src.FontQuality;
    r.TextAlign = src.TextAlign;
    r.TextAutoSize = src.TextAutoSize;
    r.MemoSingleFont = src.MemoSingleFont;
    r.CurveCharAngle = src.CurveCharAngle;
    r.TextEditable = src.TextEditable;
    r.TextMirror180 = src.TextMirror180;
    r.MemoLineSpacing = src.MemoLineSpacing;
    r.MemoBorderColor = src.MemoBorderColor;
    r.MemoBorderStyle = src.MemoBorderStyle;
    r.MemoLineHeight = src.MemoLineHeight;
    r.MemoHasBackground = src.MemoHasBackground;
    r.MemoMarginLeft = src.MemoMarginLeft;
    r.MemoMarginTop = src.MemoMarginTop;
    r.MemoMarginRight = src.MemoMarginRight;
    r.MemoMarginBottom = src.MemoMarginBottom;
    r.MemoBackgroundStyle = src.MemoBackgroundStyle;
    std::memcpy(r.Reserved, src.Reserved, sizeof r.Reserved);
    r.Style = src.Style;
    r.RulerUnit = src.RulerUnit;
    r.RulerType = src.RulerType;
    r.PolylineClosed = src.PolylineClosed;
    r.SavedBox = src.SavedBox;
    r.DrawnBounds = src.DrawnBounds;
    r.DrawnPenWidth = src.DrawnPenWidth;
    r.Group = src.Group;

    // Owned parts start absent; user data is never copied.
    r.BitmapIndex = -1;
    r.SoftShadow = src.SoftShadow;

    // The record is allocated on its own, so the address handed to the clone stays valid when the
    // heap vector grows.
    if (src.Kind == vlkExtended && src.Extension) r.Extension = src.Extension->Clone(&r, h);

    // Only kinds that show a picture take one, so a line made from the template does not hold on
    // to the template's picture. AttachPoolIndex decides between sharing and copying.
    if (src.Kind == vlkBitmap || (src.Kind == vlkMemo && src.MemoHasBackground))
        AttachPoolIndex(r, src.BitmapIndex);

    if (VLVKindHasText(src.Kind)) {
        // Text kinds end up with a text even if the source had none, while a memo below keeps an
        // absent text absent.
        r.Text = src.Text ? *src.Text : std::u16string();
        r.Font = src.Font;
        if (src.CurvePointCount() >= 1) r.CurvePoints = src.CurvePoints;
    } else if (src.Kind == vlkMemo) {
        r.Text = src.Text;
        r.Font = src.Font;
        // Index and formats are copied together or not at all, since the index entries point into
        // the format list.
        if (!src.MemoCharFormatIndex.empty()) {
            r.MemoCharFormatIndex = src.MemoCharFormatIndex;
            r.MemoCharFormats = src.MemoCharFormats;
        }
    } else if (src.Kind == vlkRuler || src.Kind == vlkAngle) {
        r.Font = src.Font;
    }

    r.Name = src.Name;

    if (src.Kind != vlkLine && src.Kind != vlkRuler && src.Kind != vlkPolyline &&
        src.Kind != vlkLineLabel) {
        // Box-like shapes are stored with sorted corners: X1 = 50 and X2 = 10 become 10 and 50.
        // Lines and rulers are left out because their direction matters, for instance for the end
        // shapes; a polyline's order decides whether it is mirrored.
        if (r.X2 < r.X1) std::swap(r.X1, r.X2);
        if (r.Y2 < r.Y1) std::swap(r.Y1, r.Y2);
    }

    if (src.Kind == vlkPolyline) {
        r.PolylinePoints = src.PolylinePoints;
        // The copy starts without spare capacity, so the next AddPolylinePoint grows it at once.
        r.PolylineCapacity = src.PolylinePointCount();
        r.PolylineBounds = src.PolylineBounds;
    } else {
        r.PolylineBounds = TRect{};
        r.PolylineCapacity = 0;
        r.PolylineClosed = false;
    }
    std::copy(std::begin(src.AnglePoints), std::end(src.AnglePoints), r.AnglePoints);

    GrowInBlocks(objectList_);
    GrowInBlocks(heap_);
    // The record goes into the heap before its handle goes into the list, so a listed handle
    // always has a record behind it.
    heap_.push_back(std::move(nr));
    heapAllocated_ = true;
    objectList_.push_back(h);
    return h;
}

int32_t TVLVObjectStore::AddNewObject(bool ResetTemplate) {
    // The template is copied, not moved, so without ResetTemplate the next object starts with the
    // same settings.
    int32_t h = AddObjectCopy(template_);
    if (ResetTemplate) ResetTemplateStyle();
    RepaintObjects();
    return h;
}

void TVLVObjectStore::FreeRecordParts(TVLVObjectRecord& r) {
    // The reference must be given back while the index is still known. Setting it to -1 afterwards
    // keeps a second call from releasing the picture twice.
    if (r.BitmapIndex >= 0) ReleasePoolEntry(r.BitmapIndex);
    r.BitmapIndex = -1;
    r.Name.clear();
    r.Font.reset();
    r.Text.reset();
    r.MemoCharFormatIndex.clear();
    r.MemoCharFormats.clear();
    r.CurvePoints.clear();
    r.PolylinePoints.clear();
    r.PolylineCapacity = 0;
    r.PolylineScreenCache.clear();
    r.Extension.reset();
    r.OwnedUserData.clear();
    // Tested before the length is cleared. A length above 0 means the pointer leads into the
    // buffer just emptied; otherwise it belongs to the caller and is left alone.
    if (r.UserDataLength > 0) r.UserData = nullptr;
    r.UserDataLength = 0;
}

void TVLVObjectStore::RemoveOneObject(int32_t h, bool Announce) {
    // Expects a live handle. The selection is updated first because the group is read from the
    // record, which is gone a few lines later.
    if (IsObjSelected(h)) {
        const int32_t group = heap_[h]->Group;
        std::erase(selection_, h);
        if (group != 0) {
            // The rest of the group leaves the selection but is not removed. The test reads the
            // record of each selected handle, so the selection must hold live handles only.
            std::erase_if(selection_, [&](int32_t s) { return heap_[s]->Group == group; });
        }
        selection_.shrink_to_fit();
        if (OnSelectObject) OnSelectObject(EventSender());
    }
    FreeRecordParts(*heap_[h]);
    heap_[h].reset();
    std::erase(objectList_, h);
    objectList_.reserve(objectList_.size() + 522);
    // Only the last slot is given up; any other stays as an empty hole so that higher handles
    // remain valid. In a heap of 5, removing 4 lets the next object take handle 4 again, while
    // removing 2 makes the next one 5.
    if (h == HeapCount() - 1) heap_.pop_back();
    if (textEditHandle_ == h) textEditHandle_ = -1;
    if (Announce) DoVectorialChanged();
}

void TVLVObjectStore::RemoveObject(int32_t hobj) {
    if (hobj != VLV_SELECTED_OBJECTS) {
        // The handle is checked before the undo state is saved, so an invalid one throws without
        // leaving a needless undo step.
        int32_t h = ResolveHandle(hobj);
        if (h < 0) throw EVLException("Invalid object index");
        EndObjectWork();
        SaveObjectUndo();
        RemoveOneObject(h);
    } else {
        EndObjectWork();
        SaveObjectUndo();
        while (!selection_.empty()) RemoveOneObject(selection_.front());
    }
    RepaintObjects();
}

void TVLVObjectStore::RemoveAllObjects() {
    EndObjectWork();
    SaveObjectUndo();
    // Runs while heap and pool are both intact, since freeing a record gives its picture reference
    // back to the pool.
    for (int32_t h : objectList_)
        if (heap_[h]) FreeRecordParts(*heap_[h]);
    selection_.clear();
    heap_.clear();
    heap_.shrink_to_fit();
    // From here on, a handle of 0 or above is refused as an invalid heap until AddObjectCopy
    // stores a record again.
    heapAllocated_ = false;
    textEditHandle_ = -1;

    // The template's picture survives the pool's clearing as a fresh entry.
    std::unique_ptr<TVLBitmap> keep;
    if (template_.BitmapIndex >= 0 && template_.BitmapIndex < static_cast<int32_t>(pool_.size()))
        keep = std::move(pool_[template_.BitmapIndex].Bitmap);
    template_.BitmapIndex = -1;
    pool_.clear();
    if (keep) {
        int32_t slot = TakePoolSlot();
        pool_[slot].Bitmap = std::move(keep);
        pool_[slot].RefCount = 1;
        template_.BitmapIndex = slot;
    }
    objectList_.clear();
    DoVectorialChanged();
    RepaintObjects();
}

void TVLVObjectStore::BringObjectToFront(int32_t hobj) {
    int32_t h = ResolveHandle(hobj);
    if (h < 0) throw EVLException("Invalid object index");
    auto it = std::find(objectList_.begin(), objectList_.end(), h);
    // The end of the list is the front. The rotation moves one handle and keeps the order of the
    // others: bringing b forward turns a b c d into a c d b.
    if (it != objectList_.end()) std::rotate(it, it + 1, objectList_.end());
    RepaintObjects();
}

void TVLVObjectStore::SendObjectToBack(int32_t hobj) {
    int32_t h = ResolveHandle(hobj);
    if (h < 0) throw EVLException("Invalid object index");
    auto it = std::find(objectList_.begin(), objectList_.end(), h);
    // The mirror image of BringObjectToFront: sending c back turns a b c d into c a b d.
    if (it != objectList_.end()) std::rotate(objectList_.begin(), it, it + 1);
    RepaintObjects();
}

// --- selection ---

void TVLVObjectStore::AddToSelection(int32_t h, bool WithGroup) {
    // Needs a live handle. An object without vlvsSelectable is silently skipped together with its
    // group. No event is raised here, so callers can add many objects and notify once.
    TVLVObjectRecord& r = *heap_[h];
    if (!r.Style.Contains(vlvsSelectable)) return;
    // The selection never holds an object twice.
    if (!IsObjSelected(h)) selection_.push_back(h);
    // Group 0 means no group. Members are appended in stacking order after the object itself, and
    // those that are not selectable stay out.
    if (WithGroup && r.Group != 0) {
        for (int32_t o : objectList_) {
            const TVLVObjectRecord& m = *heap_[o];
            if (o != h && m.Group == r.Group && m.Style.Contains(vlvsSelectable) &&
                !IsObjSelected(o))
                selection_.push_back(o);
        }
    }
    selection_.shrink_to_fit();
}

void TVLVObjectStore::SelectObj(int32_t hobj, bool WithGroup) {
    int32_t h = ResolveHandle(hobj);
    if (h < 0) throw EVLException("Invalid object index");
    // The event follows even when nothing changed, for example when the object was already
    // selected.
    AddToSelection(h, WithGroup);
    if (OnSelectObject) OnSelectObject(EventSender());
}

void TVLVObjectStore::DeselectObj(int32_t hobj, bool WithGroup) {
    int32_t h = ResolveHandle(hobj);
    if (h < 0) throw EVLException("Invalid object index");
    // An object that is not selected ends the call without an event, and its group stays as it is.
    if (!IsObjSelected(h)) return;
    std::erase(selection_, h);
    selection_.shrink_to_fit();
    // Read now, because the event handlers called below may remove the object.
    const int32_t group = heap_[h]->Group;
    if (WithGroup && group != 0) {
        // OnSelectObject is raised inside the loop and its handler may add or remove objects. The
        // loop therefore walks a copy of the list and checks each handle again.
        for (int32_t o : std::vector<int32_t>(objectList_)) {
            if (!IsLiveHandle(o)) continue;
            const TVLVObjectRecord& m = *heap_[o];
            if (m.Group != group || !m.Style.Contains(vlvsSelectable) || !IsObjSelected(o))
                continue;
            std::erase(selection_, o);
            selection_.shrink_to_fit();
            if (OnSelectObject) OnSelectObject(EventSender());
        }
    }
    if (OnSelectObject) OnSelectObject(EventSender());
}

void TVLVObjectStore::DeselectAllObjsNoRepaint() {
    // Raises one event for the whole change, even if the selection was already empty.
    // DeselectAllObjs adds the repaint.
    selection_.clear();
    selection_.shrink_to_fit();
    if (OnSelectObject) OnSelectObject(EventSender());
}

void TVLVObjectStore::DeselectAllObjs() {
    DeselectAllObjsNoRepaint();
    RepaintObjects();
}

bool TVLVObjectStore::IsObjSelected(int32_t hobj) const {
    // Finds the last added object itself instead of calling ResolveHandle, because this query must
    // not throw. With no live record the special handle stays as it is and is not found in the
    // selection.
    if (hobj == VLV_LAST_ADDED_OBJECT) {
        if (!heapAllocated_) return false;
        for (int32_t i = HeapCount() - 1; i >= 0; --i)
            if (heap_[size_t(i)]) {
                hobj = i;
                break;
            }
    }
    return std::find(selection_.begin(), selection_.end(), hobj) != selection_.end();
}

int32_t TVLVObjectStore::SelectedObj(int32_t index) const {
    // As in GetObjFromIndex, the -1 for a bad index equals VLV_TEMPLATE_OBJECT and must be tested
    // before use.
    if (index < 0 || index >= SelectedObjCount()) return -1;
    return selection_[index];
}

// --- picture pool ---

TVLBitmap* TVLVObjectStore::PoolBitmap(int32_t index) const {
    // Answers null both for an index outside the pool and for a free entry, so callers need only
    // one test.
    if (index < 0 || index >= static_cast<int32_t>(pool_.size())) return nullptr;
    return pool_[index].Bitmap.get();
}

void TVLVObjectStore::ReleasePoolEntry(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(pool_.size())) return;
    TVLVBitmap& e = pool_[index];
    // The last user frees the picture, but the entry stays in the pool. Erasing it would shift the
    // indexes that other records hold.
    if (e.RefCount <= 1) {
        e.Bitmap.reset();
        e.RefCount = 0;
    } else {
        --e.RefCount;
    }
}

int32_t TVLVObjectStore::TakePoolSlot() {
    // An entry without a picture is free and is used again first. The caller must put its picture
    // in before asking for another slot, or it would get the same one. Growing the pool may move
    // its entries, so hold indexes, not references.
    for (size_t i = 0; i < pool_.size(); ++i)
        if (!pool_[i].Bitmap) return static_cast<int32_t>(i);
    pool_.emplace_back();
    return static_cast<int32_t>(pool_.size() - 1);
}

void TVLVObjectStore::AttachPoolIndex(TVLVObjectRecord& r, int32_t index) {
    if (r.BitmapIndex >= 0) ReleasePoolEntry(r.BitmapIndex);
    r.BitmapIndex = -1;
    // An index that names no picture (negative, out of range or a free
    // entry, as a damaged stream may hold) attaches nothing.
    TVLBitmap* pic = PoolBitmap(index);
    if (index < 0 || !pic) return;
    // With sharing on, both records use one entry and its count goes from 1 to 2. With sharing
    // off, the record gets its own entry with a count of 1.
    if (shareBitmaps_) {
        ++pool_[index].RefCount;
        r.BitmapIndex = index;
    } else {
        auto copy = CopyPicture(pic);
        // Taking a slot may move the pool's entries; pic stays usable because it points at the
        // picture itself, not at its entry.
        int32_t slot = TakePoolSlot();
        pool_[slot].Bitmap = std::move(copy);
        pool_[slot].RefCount = 1;
        r.BitmapIndex = slot;
    }
}

TVLBitmap* TVLVObjectStore::ObjBitmap(int32_t h) const {
    return PoolBitmap(ObjRecord(h).BitmapIndex);
}

void TVLVObjectStore::SetObjBitmap(int32_t h, const TVLBitmap* picture) {
    TVLVObjectRecord& r = ObjRecord(h);
    TVLBitmap* pic = const_cast<TVLBitmap*>(picture); // read only: the bitmap API is not const
    if (r.BitmapIndex >= 0) ReleasePoolEntry(r.BitmapIndex);
    r.BitmapIndex = -1;
    // A null picture simply leaves the object without one.
    if (pic) {
        int32_t found = -1;
        // With sharing on, an identical picture already in the pool is used again instead of
        // stored twice. The search may compare all pixels of several pictures, so this call can be
        // slow with a large pool.
        if (shareBitmaps_) {
            for (int32_t i = static_cast<int32_t>(pool_.size()) - 1; i >= 0; --i) {
                if (pool_[i].Bitmap && SamePicture(*pool_[i].Bitmap, *pic)) {
                    found = i;
                    break;
                }
            }
        }
        if (found >= 0) {
            ++pool_[found].RefCount;
            r.BitmapIndex = found;
        } else {
            auto copy = CopyPicture(pic);
            int32_t slot = TakePoolSlot();
            pool_[slot].Bitmap = std::move(copy);
            pool_[slot].RefCount = 1;
            r.BitmapIndex = slot;
        }
    }
    RepaintUnless(h);
}

// --- geometry properties ---

void TVLVObjectStore::SetObjKind(int32_t h, TVLVObjectKind v) {
    TVLVObjectRecord& r = ObjRecord(h);
    r.Kind = v;
    // The new kind gets the font and text it depends on, taken from the template or empty. Nothing
    // is dropped in the other direction, so a text survives a change to a box and back.
    if (VLVKindHasFont(v) && !r.Font) r.Font = template_.Font;
    if (VLVKindHasText(v) && !r.Text) r.Text = std::u16string();
    RepaintUnless(h);
}

void TVLVObjectStore::SetObjLeft(int32_t h, int32_t v) {
    TVLVObjectRecord& r = ObjRecord(h);
    // Moves the object and keeps its width, so X2 must shift before X1 is overwritten: with 10 to
    // 30, setting 15 gives 15 to 35.
    r.X2 += v - r.X1;
    r.X1 = v;
    RepaintUnless(h);
}

void TVLVObjectStore::SetObjTop(int32_t h, int32_t v) {
    TVLVObjectRecord& r = ObjRecord(h);
    r.Y2 += v - r.Y1;
    r.Y1 = v;
    RepaintUnless(h);
}

void TVLVObjectStore::SetObjRight(int32_t h, int32_t v) {
    // Unlike SetObjLeft, this moves a single edge and so changes the width.
    SetField(h, &TVLVObjectRecord::X2, v);
}
void TVLVObjectStore::SetObjBottom(int32_t h, int32_t v) {
    SetField(h, &TVLVObjectRecord::Y2, v);
}

TRect TVLVObjectStore::ObjRect(int32_t h) const {
    const TVLVObjectRecord& r = ObjRecord(h);
    return TRect{r.X1, r.Y1, r.X2, r.Y2};
}

void TVLVObjectStore::SetObjRect(int32_t h, const TRect& b) {
    TVLVObjectRecord& r = ObjRecord(h);
    // The corners are stored as given, without sorting, so a mirrored rectangle stays mirrored.
    r.X1 = b.Left;
    r.Y1 = b.Top;
    r.X2 = b.Right;
    r.Y2 = b.Bottom;
    RepaintUnless(h);
}

void TVLVObjectStore::SetObjLayer(int32_t h, int32_t v) {
    SetField(h, &TVLVObjectRecord::Layer, v);
}

// --- text and font ---

std::u16string TVLVObjectStore::ObjText(int32_t h) const {
    const TVLVObjectRecord& r = ObjRecord(h);
    // An absent text and an empty one look the same to the caller.
    return r.Text ? *r.Text : std::u16string();
}

void TVLVObjectStore::SetObjText(int32_t h, const std::u16string& v) {
    TVLVObjectRecord& r = ObjRecord(h);
    // The formats hold one entry per character of the old text and would not fit the new one, so a
    // memo falls back to its single font.
    r.MemoCharFormatIndex.clear();
    r.MemoCharFormats.clear();
    std::u16string t;
    t.reserve(v.size());
    for (char16_t c : v)
        if (c != u'\r') t.push_back(c);
    r.Text = std::move(t);
    // Comes after the text is stored, because the measuring reads it from the record.
    if (r.TextAutoSize) FitObjectToText(h);
    RepaintUnless(h);
}

const TVLVLogFont* TVLVObjectStore::ObjLogFont(int32_t h) const {
    const TVLVObjectRecord& r = ObjRecord(h);
    // The pointer leads into the record and is good only until the font or the object goes away.
    return r.Font ? &*r.Font : nullptr;
}

void TVLVObjectStore::SetObjLogFont(int32_t h, const TVLVLogFont& font, TColor color) {
    TVLVObjectRecord& r = ObjRecord(h);
    r.Font = font;
    // Text is drawn in the pen colour, so a font's colour is stored there and not in the font.
    r.PenColor = color;
    RepaintUnless(h);
}

uint8_t TVLVObjectStore::ObjFontStyles(int32_t h) const {
    const TVLVObjectRecord& r = ObjRecord(h);
    if (!r.Font) return 0;
    uint8_t s = 0;
    // The result is a bit set: 1 bold, 2 italic, 4 underline, 8 strikeout. Bold starts at weight
    // 700, so 600 does not count; bold italic gives 3.
    if (r.Font->Weight >= 700) s |= 1;
    if (r.Font->Italic) s |= 2;
    if (r.Font->Underline) s |= 4;
    if (r.Font->StrikeOut) s |= 8;
    return s;
}

TSize TVLVObjectStore::MeasureObjectText(const TVLVObjectRecord&) {
    // Answers an empty size without looking at the record. With this answer FitObjectToText would
    // place the second corner on the first.
    return TSize{0, 0};
}

void TVLVObjectStore::FitObjectToText(int32_t h) {
    TVLVObjectRecord& r = ObjRecord(h);
    // Text along a curve is left alone, because its points are fractions of the box and would move
    // if the box were fitted.
    if (r.Kind != vlkText || r.CurvePointCount() != 0) return;
    TSize ext = MeasureObjectText(r);
    r.X2 = r.X1 + ext.cx;
    r.Y2 = r.Y1 + ext.cy;
    RepaintUnless(h);
}

// --- user data ---

void TVLVObjectStore::SetObjUserData(int32_t h, void* v) {
    TVLVObjectRecord& r = ObjRecord(h);
    // The length has to be set first. With one set, as many bytes as the owned buffer holds are
    // copied from v, so v must point at least that many. Without one, only the pointer is kept and
    // the memory stays the caller's.
    if (r.UserDataLength > 0 && v && v != r.OwnedUserData.data()) {
        // An owned buffer takes a copy of the caller's bytes: the layer never
        // frees memory it did not allocate.
        std::memcpy(r.OwnedUserData.data(), v, r.OwnedUserData.size());
        r.UserData = r.OwnedUserData.data();
    } else {
        r.UserData = v;
    }
}

void TVLVObjectStore::SetObjUserDataLength(int32_t h, int32_t v) {
    TVLVObjectRecord& r = ObjRecord(h);
    if (v <= 0) {
        // Ends the ownership of the data. The pointer is cleared only if it led into the owned
        // buffer; a caller's own pointer is kept.
        if (r.UserDataLength > 0) r.UserData = nullptr;
        r.OwnedUserData.clear();
        r.UserDataLength = 0;
        return;
    }
    std::vector<uint8_t> buf(static_cast<size_t>(v), 0);
    if (r.UserData) {
        // An owned buffer keeps what fits: going from 8 to 12 bytes keeps 8 and adds 4 zeros,
        // going to 4 keeps the first 4. A caller's pointer has no known size, so it must have v
        // readable bytes.
        size_t known =
            r.UserDataLength > 0 ? std::min(buf.size(), r.OwnedUserData.size()) : buf.size();
        std::memcpy(buf.data(), r.UserData, known);
    }
    // Replaced only after the copy, because UserData may point into the old buffer.
    r.OwnedUserData = std::move(buf);
    r.UserData = r.OwnedUserData.data();
    r.UserDataLength = v;
}

// --- polylines ---

void TVLVObjectStore::SetObjPolylineClosed(int32_t h, bool v) {
    SetField(h, &TVLVObjectRecord::PolylineClosed, v);
}

TPoint TVLVObjectStore::MapPolylinePoint(const TVLVObjectRecord& r, TPoint p) {
    // Stored vertices stay in their own frame and are scaled to the box when read, so resizing
    // does not wear them down by repeated rounding. With a frame of 0..100 and a box of 10..60, a
    // vertex at 50 maps to 50 * 0.5 + 10 = 35.
    const TRect& b = r.PolylineBounds;
    double sx = b.Right == b.Left ? 1.0 : double(r.X2 - r.X1) / double(b.Right - b.Left);
    double sy = b.Bottom == b.Top ? 1.0 : double(r.Y2 - r.Y1) / double(b.Bottom - b.Top);
    return TPoint{static_cast<int>(Round(double(p.X - b.Left) * sx)) + r.X1,
                  static_cast<int>(Round(double(p.Y - b.Top) * sy)) + r.Y1};
}

void TVLVObjectStore::AddPolylinePoint(int32_t h, int32_t x, int32_t y) {
    TVLVObjectRecord& r = ObjRecord(h);
    // A point equal to the last one is ignored, so a repeated click leaves no edge of zero length.
    if (!r.PolylinePoints.empty() && r.PolylinePoints.back() == TPoint{x, y}) return;
    if (r.PolylinePointCount() >= r.PolylineCapacity) {
        // Growing by this rule gives capacities of 2, 6 and 14 when points are added one at a time
        // to an empty polyline.
        r.PolylineCapacity = (r.PolylinePointCount() + 1) * 2;
        r.PolylinePoints.reserve(static_cast<size_t>(r.PolylineCapacity));
    }
    r.PolylinePoints.push_back({x, y});
    r.X1 = std::min(r.X1, x);
    r.Y1 = std::min(r.Y1, y);
    r.X2 = std::max(r.X2, x);
    r.Y2 = std::max(r.Y2, y);
    // Frame and box are made equal, which sets the scale to 1. The box only grows here;
    // NormalizePolyline fits it tightly to the points.
    r.PolylineBounds = TRect{r.X1, r.Y1, r.X2, r.Y2};
    RepaintUnless(h);
}

TPoint TVLVObjectStore::ObjPolylinePoints(int32_t h, int32_t index) const {
    const TVLVObjectRecord& r = ObjRecord(h);
    // The value returned for a bad index could also be a real vertex, so callers should check the
    // index themselves.
    if (index < 0 || index >= r.PolylinePointCount()) return TPoint{-1, -1};
    return MapPolylinePoint(r, r.PolylinePoints[index]);
}

void TVLVObjectStore::ClearPolylinePoints(TVLVObjectRecord& r) {
    // Box and closed flag stay as they are; only the vertices and their frame are dropped.
    r.PolylinePoints.clear();
    r.PolylinePoints.shrink_to_fit();
    r.PolylineCapacity = 0;
    r.PolylineBounds = TRect{};
}

void TVLVObjectStore::NormalizePolyline(TVLVObjectRecord& r) {
    if (r.PolylinePoints.empty()) return;
    // Two extents are gathered in one pass: the mapped one becomes the box and the raw one the
    // frame. Both must be complete before anything is written, because MapPolylinePoint reads the
    // box and frame being replaced. Vertices at 10 and 20 in a box and frame of 0..63 end with
    // 10..20 for both.
    int minx = INT32_MAX, miny = INT32_MAX, maxx = INT32_MIN, maxy = INT32_MIN;
    int bminx = INT32_MAX, bminy = INT32_MAX, bmaxx = INT32_MIN, bmaxy = INT32_MIN;
    for (const TPoint& p : r.PolylinePoints) {
        TPoint m = MapPolylinePoint(r, p);
        minx = std::min(minx, m.X);
        miny = std::min(miny, m.Y);
        maxx = std::max(maxx, m.X);
        maxy = std::max(maxy, m.Y);
        bminx = std::min(bminx, p.X);
        bminy = std::min(bminy, p.Y);
        bmaxx = std::max(bmaxx, p.X);
        bmaxy = std::max(bmaxy, p.Y);
    }
    r.X1 = minx;
    r.Y1 = miny;
    r.X2 = maxx;
    r.Y2 = maxy;
    r.PolylineBounds = TRect{bminx, bminy, bmaxx, bmaxy};
}

// --- other record parts ---

void TVLVObjectStore::SetObjCurvePoints(int32_t h, const std::vector<TDPoint>& pts) {
    TVLVObjectRecord& r = ObjRecord(h);
    r.CurvePoints = pts;
    RepaintUnless(h);
}

TPoint TVLVObjectStore::ObjAnglePoint(int32_t h, int i) const {
    const TVLVObjectRecord& r = ObjRecord(h);
    // Reading a bad index gives a marker value, while SetObjAnglePoint throws for it.
    if (i < 0 || i > 2) return TPoint{-1, -1};
    return r.AnglePoints[i];
}

void TVLVObjectStore::SetObjAnglePoint(int32_t h, int i, TPoint p) {
    TVLVObjectRecord& r = ObjRecord(h);
    if (i < 0 || i > 2) throw EVLException("Invalid angle point index");
    r.AnglePoints[i] = p;
    RepaintUnless(h);
}

void TVLVObjectStore::SetObjSoftShadow(int32_t h, const TVLVSoftShadow& v) {
    SetField(h, &TVLVObjectRecord::SoftShadow, v);
}

// --- units ---

double TVLVObjectStore::UnitsPerInch(TVLUnits u) {
    // Gives how many of the unit make one inch, based on 2.54 cm per inch: 25.4 for millimetres
    // and 1/63360 for miles. The value for pixels is only a placeholder, because UnitSizes deals
    // with pixels itself.
    switch (u) {
    case vluPIXELS:
        return 1.0;
    case vluINCHES:
        return 1.0;
    case vluKM:
        return 2.54 / 100000.0;
    case vluMETERS:
        return 2.54 / 100.0;
    case vluCENTIMETERS:
        return 2.54;
    case vluMILLIMETERS:
        return 2.54 * 10.0;
    case vluMICRONS:
        return 2.54 * 10000.0;
    case vluNANOMETERS:
        return 2.54 * 10000000.0;
    case vluFEET:
        return 1.0 / 12.0;
    case vluYARDS:
        return 1.0 / 36.0;
    case vluMILES:
        return 1.0 / 63360.0;
    }
    return 1.0;
}

void TVLVObjectStore::ImageResolution(double& DpiX, double& DpiY) const {
    DpiX = 96;
    DpiY = 96;
}

void TVLVObjectStore::UnitSizes(TVLUnits u, double& sx, double& sy) const {
    // The sizes are units per pixel, so millimetres at 96 pixels per inch give 25.4 / 96 = 0.265.
    // Codes above vluMILES are treated as pixels, which relies on it being the last unit.
    if (u == vluPIXELS || u > vluMILES) {
        sx = sy = 1.0;
    } else {
        double dx = 0, dy = 0;
        ImageResolution(dx, dy);
        // A resolution of 0 (unknown) would make every size infinite; such an
        // image is measured as if it had the screen's 96 pixels per inch.
        if (!(dx > 0) || !std::isfinite(dx)) dx = 96;
        // Written as a negated comparison so that a NaN, which fails every comparison, is caught
        // as well.
        if (!(dy > 0) || !std::isfinite(dy)) dy = 96;
        double f = UnitsPerInch(u);
        sx = f / dx;
        sy = f / dy;
    }
    // The scale is applied last and also to pixels: a scale of 2 turns 0.265 mm per pixel into
    // 0.529.
    sx *= unitScale_;
    sy *= unitScale_;
}

void TVLVObjectStore::RecomputeUnitSizes() {
    // The sizes are cached, so this must run after a change of unit, scale or image resolution.
    UnitSizes(mUnit_, unitSizeX_, unitSizeY_);
}

void TVLVObjectStore::SetUnitScale(double v) {
    unitScale_ = v;
    RecomputeUnitSizes();
    MeasureDisplayChanged();
}

void TVLVObjectStore::SetMUnit(TVLUnits v) {
    mUnit_ = v;
    // New rulers take the new unit from the template; existing ones keep the unit they were made
    // with.
    template_.RulerUnit = v;
    RecomputeUnitSizes();
    MeasureDisplayChanged();
}

// --- change notification ---

void TVLVObjectStore::DoBeforeVectorialChanged() {
    // The event is raised once per change, however many steps announce it. The latch stays set
    // until DoVectorialChanged clears it, so the two calls belong together.
    if (!changeLatch_ && OnBeforeVectorialChanged) OnBeforeVectorialChanged(EventSender());
    changeLatch_ = true;
}

void TVLVObjectStore::DoVectorialChanged() {
    changedMark_ = true;
    // Cleared before the event, so that a change made by its handler announces itself again as a
    // new one.
    changeLatch_ = false;
    if (OnVectorialChanged) OnVectorialChanged(EventSender());
}
