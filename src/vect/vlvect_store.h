// TVLVObjectStore: the object store of the vector layer.
//
// Holds the object heap (one record per handle issued since the last clear),
// the drawing list, the selection list, the template object and the picture
// pool, and offers every per-object property with its side effects. It knows
// nothing of windows: TVelloraVect (vlvect.h) derives from it and answers the
// few hooks (repaint, text measuring, image resolution, undo, ending mouse
// work) with the view's services. Streams (vlvect_stream*.cpp) read and write
// the store through its public members.
//
// Invariants:
// - Heap()[h] is null exactly for handles whose object was removed; handles
//   never move. HeapCount() is the next handle to issue.
// - Every entry of the drawing list and of the selection is a live handle;
//   the selection holds no duplicates.
// - Every picture pool entry with a picture has a reference count of 1 or
//   more, equal to the number of records (template included) that point at
//   it; a free entry has no picture and count 0.
// - HeapAllocated() is false exactly before the first add and after
//   RemoveAllObjects; resolving a heap handle then raises "Invalid Object Heap".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/enums.h"
#include "common/geometry.h"
#include "vect/vlvect_record.h"

class TObject;
class TVLBitmap;

// One picture pool entry: a picture shared by picture objects and memo
// backgrounds, with the number of records that use it.
struct TVLVBitmap {
    TVLVBitmap();
    ~TVLVBitmap();
    TVLVBitmap(TVLVBitmap&&) noexcept;
    TVLVBitmap& operator=(TVLVBitmap&&) noexcept;

    std::unique_ptr<TVLBitmap> Bitmap; // null for a free entry
    int32_t RefCount = 0;
};

using TVLVNotifyEvent = std::function<void(TObject* Sender)>;

class TVLVObjectStore {
  public:
    TVLVObjectStore();
    virtual ~TVLVObjectStore();
    TVLVObjectStore(const TVLVObjectStore&) = delete;
    TVLVObjectStore& operator=(const TVLVObjectStore&) = delete;

    // --- handles ---
    // The record of a handle: the template for VLV_TEMPLATE_OBJECT, the last
    // live heap record for VLV_LAST_ADDED_OBJECT, the heap record for 0 and
    // above; null for VLV_ALL_OBJECTS and VLV_NO_OBJECT. Raises EVLException
    // "Invalid Object Heap" before the first add, "Invalid object index" for
    // anything else that names no live record.
    TVLVObjectRecord* GetObjectRecord(int32_t hobj);
    const TVLVObjectRecord* GetObjectRecord(int32_t hobj) const;
    // Like GetObjectRecord, but VLV_ALL_OBJECTS and VLV_NO_OBJECT are refused
    // with "Invalid object index": for getters and setters, which need a record.
    TVLVObjectRecord& ObjRecord(int32_t hobj);
    const TVLVObjectRecord& ObjRecord(int32_t hobj) const;
    // The heap handle a handle stands for (VLV_LAST_ADDED_OBJECT resolved),
    // or VLV_TEMPLATE_OBJECT; raises like GetObjectRecord.
    int32_t ResolveHandle(int32_t hobj) const;
    bool IsLiveHandle(int32_t hobj) const;

    TVLVObjectRecord& TemplateObject() { return template_; }

    // --- the heap and the drawing list (for streams, drawing and tests) ---
    bool HeapAllocated() const { return heapAllocated_; }
    int32_t HeapCount() const { return static_cast<int32_t>(heap_.size()); }
    const std::vector<std::unique_ptr<TVLVObjectRecord>>& Heap() const { return heap_; }
    const std::vector<int32_t>& ObjectList() const { return objectList_; }

    int32_t ObjectsCount() const { return static_cast<int32_t>(objectList_.size()); }
    // The handle at a position of the drawing order, -1 out of range.
    int32_t GetObjFromIndex(int32_t index) const;
    // (0, 0, right, bottom), one more than the largest x and y of any
    // object's two points; (0, 0, 0, 0) without objects.
    TRect ObjectsExtent() const;

    // --- adding and removing ---
    int32_t AddObjectCopy(const TVLVObjectRecord& Source);
    int32_t AddNewObject(bool ResetTemplate = false);
    void RemoveObject(int32_t hobj);
    void RemoveAllObjects();
    // Drawing order: the object moves to the top or the bottom of the list.
    void BringObjectToFront(int32_t hobj);
    void SendObjectToBack(int32_t hobj);
    // The object's position in the drawing order, -1 if it is not listed.
    int32_t ObjectIndex(int32_t hobj) const;
    // Resets the template's style fields as AddNewObject(true) does.
    void ResetTemplateStyle();

    // --- selection list (behaviour of selecting by mouse is the grips' code) ---
    // Appends a selectable object (and, WithGroup, the other selectable
    // members of its group in drawing order), then fires OnSelectObject once.
    void SelectObj(int32_t hobj, bool WithGroup = true);
    // Removes a selected object (and, WithGroup, the selectable members of
    // its group, each removal firing OnSelectObject), then fires
    // OnSelectObject for it; nothing when it is not selected.
    void DeselectObj(int32_t hobj, bool WithGroup = true);
    // Empties the selection, fires OnSelectObject (also when it was empty)
    // and repaints.
    void DeselectAllObjs();
    // Empties the selection and fires OnSelectObject, without the repaint.
    void DeselectAllObjsNoRepaint();
    // Appends an object with its group as SelectObj does, without the event.
    void AddToSelection(int32_t h, bool WithGroup);
    bool IsObjSelected(int32_t hobj) const;
    int32_t SelectedObjCount() const { return static_cast<int32_t>(selection_.size()); }
    // The handle at a position of the selection, -1 out of range.
    int32_t SelectedObj(int32_t index) const;
    const std::vector<int32_t>& Selection() const { return selection_; }

    // --- picture pool ---
    bool ShareBitmaps() const { return shareBitmaps_; }
    void SetShareBitmaps(bool v) { shareBitmaps_ = v; }
    const std::vector<TVLVBitmap>& BitmapPool() const { return pool_; }
    std::vector<TVLVBitmap>& BitmapPoolMutable() { return pool_; }
    // The picture of a pool index, null for -1, a free entry or out of range.
    TVLBitmap* PoolBitmap(int32_t index) const;
    // Releases one reference; the last one frees the picture.
    void ReleasePoolEntry(int32_t index);
    // The first free entry, or a new one at the end.
    int32_t TakePoolSlot();
    // Attaching by index when copying a record: shares or copies entry Index.
    void AttachPoolIndex(TVLVObjectRecord& Rec, int32_t Index);

    // --- per-object properties ---
    // Setters resolve the handle, write, and repaint unless the handle is
    // the template. Getters and setters raise the resolution errors.
    TVLVObjectKind ObjKind(int32_t h) const { return ObjRecord(h).Kind; }
    void SetObjKind(int32_t h, TVLVObjectKind v);
    int32_t ObjLeft(int32_t h) const { return ObjRecord(h).X1; }
    void SetObjLeft(int32_t h, int32_t v);
    int32_t ObjTop(int32_t h) const { return ObjRecord(h).Y1; }
    void SetObjTop(int32_t h, int32_t v);
    int32_t ObjRight(int32_t h) const { return ObjRecord(h).X2; }
    void SetObjRight(int32_t h, int32_t v);
    int32_t ObjBottom(int32_t h) const { return ObjRecord(h).Y2; }
    void SetObjBottom(int32_t h, int32_t v);
    // The box as (X1, Y1, X2, Y2), all four written at once.
    TRect ObjRect(int32_t h) const;
    void SetObjRect(int32_t h, const TRect& r);

    std::u16string ObjText(int32_t h) const;
    void SetObjText(int32_t h, const std::u16string& v);
    // The object's font, null when it has none.
    const TVLVLogFont* ObjLogFont(int32_t h) const;
    // Replaces the font; PenColor becomes Color. (The framework-font form,
    // ObjFont, is TVelloraVect's.)
    void SetObjLogFont(int32_t h, const TVLVLogFont& Font, TColor Color);
    // Bold (weight 700 or more), italic, underline, strike-out: bits 0..3.
    uint8_t ObjFontStyles(int32_t h) const;
    int32_t ObjLayer(int32_t h) const { return ObjRecord(h).Layer; }
    void SetObjLayer(int32_t h, int32_t v);

    // The picture of the object, null when it has none.
    TVLBitmap* ObjBitmap(int32_t h) const;
    // Attaches a copy of Picture through the pool (shared with an equal one
    // when ShareBitmaps); null detaches. The caller keeps its picture.
    void SetObjBitmap(int32_t h, const TVLBitmap* Picture);

    void* ObjUserData(int32_t h) const { return ObjRecord(h).UserData; }
    void SetObjUserData(int32_t h, void* v);
    int32_t ObjUserDataLength(int32_t h) const { return ObjRecord(h).UserDataLength; }
    void SetObjUserDataLength(int32_t h, int32_t v);

    bool ObjPolylineClosed(int32_t h) const { return ObjRecord(h).PolylineClosed; }
    void SetObjPolylineClosed(int32_t h, bool v);
    void AddPolylinePoint(int32_t h, int32_t x, int32_t y);
    int32_t ObjPolylinePointsCount(int32_t h) const { return ObjRecord(h).PolylinePointCount(); }
    // The vertex mapped into image coordinates, (-1, -1) out of range.
    TPoint ObjPolylinePoints(int32_t h, int32_t index) const;
    static void ClearPolylinePoints(TVLVObjectRecord& r);
    static void NormalizePolyline(TVLVObjectRecord& r);
    // The polyline mapping of a vertex onto the box (nearest, ties to even).
    static TPoint MapPolylinePoint(const TVLVObjectRecord& r, TPoint p);

    // Fits the box of a straight text object (kind 6, no curve points) to its
    // text measured in its own font; nothing for any other object.
    void FitObjectToText(int32_t h);

    // Plain attribute properties, all with the shared setter rule.
#define VLV_OBJ_PROPERTY(Name, Type, Field)                                                        \
    Type Obj##Name(int32_t h) const {                                                              \
        return ObjRecord(h).Field;                                                                 \
    }                                                                                              \
    void SetObj##Name(int32_t h, Type v) {                                                         \
        SetField(h, &TVLVObjectRecord::Field, v);                                                  \
    }
    VLV_OBJ_PROPERTY(Transparency, int32_t, Transparency)
    VLV_OBJ_PROPERTY(KeepAspectRatio, bool, KeepAspectRatio)
    VLV_OBJ_PROPERTY(BlendOperation, uint8_t, BlendOperation)
    VLV_OBJ_PROPERTY(LineStartShape, uint8_t, LineStartShape)
    VLV_OBJ_PROPERTY(LineEndShape, uint8_t, LineEndShape)
    VLV_OBJ_PROPERTY(ShapeWidth, int32_t, ShapeWidth)
    VLV_OBJ_PROPERTY(ShapeHeight, int32_t, ShapeHeight)
    VLV_OBJ_PROPERTY(LabelBrushColor, TColor, LabelBrushColor)
    VLV_OBJ_PROPERTY(LabelBrushStyle, uint8_t, LabelBrushStyle)
    VLV_OBJ_PROPERTY(LabelPosition, uint8_t, LabelPosition)
    VLV_OBJ_PROPERTY(LabelShape, uint8_t, LabelShape)
    VLV_OBJ_PROPERTY(PenColor, TColor, PenColor)
    VLV_OBJ_PROPERTY(PenStyle, uint8_t, PenStyle)
    VLV_OBJ_PROPERTY(PenWidth, int32_t, PenWidth)
    VLV_OBJ_PROPERTY(BrushColor, TColor, BrushColor)
    VLV_OBJ_PROPERTY(BrushStyle, uint8_t, BrushStyle)
    VLV_OBJ_PROPERTY(Highlight, bool, Highlight)
    VLV_OBJ_PROPERTY(ArcStartAngle, double, ArcStartAngle)
    VLV_OBJ_PROPERTY(ArcEndAngle, double, ArcEndAngle)
    VLV_OBJ_PROPERTY(BitmapBorder, bool, BitmapBorder)
    VLV_OBJ_PROPERTY(FontQuality, TVLFontQuality, FontQuality)
    VLV_OBJ_PROPERTY(TextAlign, uint8_t, TextAlign)
    VLV_OBJ_PROPERTY(TextAutoSize, bool, TextAutoSize)
    VLV_OBJ_PROPERTY(MemoSingleFont, bool, MemoSingleFont)
    VLV_OBJ_PROPERTY(CurveCharAngle, int32_t, CurveCharAngle)
    VLV_OBJ_PROPERTY(TextEditable, bool, TextEditable)
    VLV_OBJ_PROPERTY(TextMirror180, bool, TextMirror180)
    VLV_OBJ_PROPERTY(MemoLineSpacing, int32_t, MemoLineSpacing)
    VLV_OBJ_PROPERTY(MemoBorderColor, TColor, MemoBorderColor)
    VLV_OBJ_PROPERTY(MemoBorderStyle, uint8_t, MemoBorderStyle)
    VLV_OBJ_PROPERTY(MemoLineHeight, int32_t, MemoLineHeight)
    VLV_OBJ_PROPERTY(MemoHasBackground, bool, MemoHasBackground)
    VLV_OBJ_PROPERTY(MemoMarginLeft, double, MemoMarginLeft)
    VLV_OBJ_PROPERTY(MemoMarginTop, double, MemoMarginTop)
    VLV_OBJ_PROPERTY(MemoMarginRight, double, MemoMarginRight)
    VLV_OBJ_PROPERTY(MemoMarginBottom, double, MemoMarginBottom)
    VLV_OBJ_PROPERTY(MemoBackgroundStyle, uint8_t, MemoBackgroundStyle)
    VLV_OBJ_PROPERTY(Name, std::string, Name)
    VLV_OBJ_PROPERTY(Style, TVLVObjectStyle, Style)
    VLV_OBJ_PROPERTY(RulerUnit, TVLUnits, RulerUnit)
    VLV_OBJ_PROPERTY(RulerType, uint8_t, RulerType)
    VLV_OBJ_PROPERTY(Group, int32_t, Group)
#undef VLV_OBJ_PROPERTY
    // Curve points as fractions of the box; replaces the path.
    void SetObjCurvePoints(int32_t h, const std::vector<TDPoint>& pts);
    TPoint ObjAnglePoint(int32_t h, int i) const;
    void SetObjAnglePoint(int32_t h, int i, TPoint p);
    TVLVSoftShadow ObjSoftShadow(int32_t h) const {
        return ObjRecord(h).SoftShadow;
    }
    void SetObjSoftShadow(int32_t h, const TVLVSoftShadow& v);

    // --- units ---
    double UnitScale() const {
        return unitScale_;
    }
    void SetUnitScale(double v);
    TVLUnits MUnit() const {
        return mUnit_;
    }
    void SetMUnit(TVLUnits v);
    // Unit length of one image pixel (x, y) for a unit, unit scale applied.
    void UnitSizes(TVLUnits Unit, double& SizeX, double& SizeY) const;
    double UnitSizeX() const {
        return unitSizeX_;
    }
    double UnitSizeY() const {
        return unitSizeY_;
    }
    // The inch factor of a unit (1 for pixels, which are not converted).
    static double UnitsPerInch(TVLUnits Unit);

    // --- change notification ---
    virtual void DoBeforeVectorialChanged();
    virtual void DoVectorialChanged();
    bool ChangeLatch() const {
        return changeLatch_;
    }
    bool ChangedMark() const {
        return changedMark_;
    }
    void SetChangedMark(bool v) {
        changedMark_ = v;
    }

    TVLVNotifyEvent OnVectorialChanged;
    TVLVNotifyEvent OnBeforeVectorialChanged;
    TVLVNotifyEvent OnSelectObject;

    // The object being edited in place, -1 when none.
    int32_t TextEditHandle() const {
        return textEditHandle_;
    }
    void SetTextEditHandle(int32_t h) {
        textEditHandle_ = h;
    }

    // Frees the owned parts of a record (its picture reference included).
    void FreeRecordParts(TVLVObjectRecord& r);

  protected:
    // --- hooks answered by the control ---
    // Repaints the view (the template never repaints).
    virtual void RepaintObjects() {}
    // Ends any in-progress mouse operation and text edit.
    virtual void EndObjectWork() {}
    // Records an object undo step before a removal.
    virtual void SaveObjectUndo() {}
    // The text extent of a text object in its own font at its own height.
    virtual TSize MeasureObjectText(const TVLVObjectRecord& r);
    // The image resolution used by the unit sizes.
    virtual void ImageResolution(double& DpiX, double& DpiY) const;
    // The sender handed to the events.
    virtual TObject* EventSender() {
        return nullptr;
    }
    // The measurement display changed (units, digits).
    virtual void MeasureDisplayChanged() {}

    template <typename T, typename V>
    void SetField(int32_t h, T TVLVObjectRecord::*Field, V v) {
        TVLVObjectRecord& r = ObjRecord(h);
        r.*Field = v;
        RepaintUnless(h);
    }
    void RepaintUnless(int32_t h) {
        if (h != VLV_TEMPLATE_OBJECT) RepaintObjects();
    }
    void RecomputeUnitSizes();
    // Takes one object out of the list; Announce false keeps it from firing
    // OnVectorialChanged (for an object that was never announced).
    void RemoveOneObject(int32_t h, bool Announce = true);
    // Installs the template's default picture as a fresh pool entry.
    void AttachDefaultTemplatePicture();

    TVLVObjectRecord template_;
    std::vector<std::unique_ptr<TVLVObjectRecord>> heap_;
    bool heapAllocated_ = false;
    std::vector<int32_t> objectList_;
    std::vector<int32_t> selection_;
    std::vector<TVLVBitmap> pool_;
    bool shareBitmaps_ = true;
    int32_t textEditHandle_ = -1;
    double unitScale_ = 1.0;
    TVLUnits mUnit_ = vluPIXELS;
    double unitSizeX_ = 1.0, unitSizeY_ = 1.0;
    bool changeLatch_ = false;
    bool changedMark_ = false;
};
