// TVelloraVect: the image view with a layer of vector objects.
//
// The control is a TVelloraView (the image, its layers, zoom and scrolling)
// and a TVLVObjectStore (the objects, their handles and properties). It adds
// the object drawing into the view's painting (after each layer, or over the
// finished picture when ObjectsInLayers is off), the control's published
// settings and the events of the object layer, and the mouse and keyboard
// tools chosen by MouseInteractVt: selection, grips, creation, moving and
// resizing.
//
// Invariants:
// - Every object is drawn by DrawObject, through a TVLCanvas created for that
//   object and freed before DrawObject returns (also when drawing throws).
// - The work picture is only ever used inside one call of DrawObjects.
// - Objects are drawn in the order of the object list, bottom first.
// - Outside a press with the left button the interaction is idle: creation
//   state 0 and no grip (polylines and angles in progress excepted).
// - At most one rubber band is on the window at a time; a paint removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/enums.h"
#include "common/geometry.h"
#include "common/tset.h"
#include "vect/vlvect_record.h"
#include "vect/vlvect_store.h"
#include "view/velloraview.h"

class TBitmap;
class TBrush;
class TFont;
class TPicture;
class TStream;
class TTimer;
class TVLBitmap;
class TVLCanvas;
class TVLEdit;
class TVLTextControl;
struct TVLVDrawContext;

// The layer's mouse modes; stored as a 32-bit mask, item n being bit 1 << n.
enum TVLMouseInteractVtItems : uint8_t {
    miArea = 0,
    miLineLen = 1,
    miPutLine = 2,
    miPutBox = 3,
    miPutEllipse = 4,
    miPutBitmap = 5,
    miPutText = 6,
    miObjectSelect = 7,
    miDragLen = 8,
    miPutRuler = 9,
    miPutPolyLine = 10,
    miPutAngle = 11,
    miPutMemo = 12,
    miPutLineLabel = 13,
    miEditPolyline = 14,
    miUnStampMode = 15,
    miPutExtendedObject = 16,
};
using TVLMouseInteractVt = TSet<TVLMouseInteractVtItems, 32>;

enum TVLVUndoMode : uint8_t { vlumSeparated = 0, vlumShared = 1 };

// Grip codes of the vector layer: the handles of a selected object, also the
// Grip argument of OnObjectMoveResize.
constexpr int vlvgNone = 0;
constexpr int vlvgTopLeft = 1;
constexpr int vlvgBottomRight = 2;
constexpr int vlvgMove = 3;
constexpr int vlvgTopRight = 4;
constexpr int vlvgBottomLeft = 5;
constexpr int vlvgLeftSide = 6;
constexpr int vlvgRightSide = 7;
constexpr int vlvgTopSide = 8;
constexpr int vlvgBottomSide = 9;
constexpr int vlvgAnglePoint1 = 10;
constexpr int vlvgAnglePoint2 = 11;
constexpr int vlvgAnglePoint3 = 12;

enum TVLVGripShape : uint8_t { vlgsSquare = 0, vlgsCircle = 1 };

// How a polyline drawn with the mouse ends.
enum TVLVPolylineEndMode : uint8_t {
    vlpeDoubleClick = 0,
    vlpeByApplication = 1,
    vlpeOnRelease = 2,
};
// Whether a polyline ended by the mouse or Esc is closed.
enum TVLVPolylineClosing : uint8_t {
    vlpcNever = 0,
    vlpcNearEnds = 1, // first and last points at most 4 image pixels apart on both axes
    vlpcAlways = 2,
};
enum TVLVValType : uint8_t { vlvtAREA = 0, vlvtLENGTH = 1 };

using TVLVNewObject = std::function<void(TObject* Sender, int32_t hobj)>;
using TVLUserSelectObject = std::function<void(TObject* Sender, int32_t hobj)>;
using TVLVObjectMoveResizeEvent =
    std::function<void(TObject* Sender, int32_t hobj, int Grip, int& OffsetX, int& OffsetY)>;
using TVLVObjectClickEvent = std::function<void(TObject* Sender, int32_t hobj)>;
using TVLVMeasureHintEvent =
    std::function<void(TObject* Sender, std::u16string& Text, double Value)>;
using TVLOnPresentMeasure =
    std::function<void(TObject* Sender, std::u16string& Text, double Value, TVLVValType ValType)>;
using TVLVDragLenEndEvent = std::function<void(TObject* Sender, double Value)>;
using TVLVTextEditEvent = std::function<void(TObject* Sender, int32_t hobj, TObject* VisualObject)>;
using TVLDrawObjectEvent =
    std::function<void(TObject* Sender, int32_t hobj, TVLBitmap* Destination, TVLCanvas* DestCanvas,
                       const TRect& DestRect, bool DrawingAlpha, bool& Handled)>;

// Paints a memo object: the layout engine of the memo editor plugs in here.
// It gets the record (text, formats, margins, fonts as stored), the canvas,
// the top-left target point, the box size in image units, the vertical zoom
// and the alpha-pass flag, and may hand back a re-laid-out text and formats
// by writing them into the record.
using TVLVMemoPainter =
    std::function<void(TVLVObjectRecord& Rec, TVLCanvas* Canvas, int X, int Y, int Width,
                       int Height, double ZoomY, bool DrawingAlpha, bool BeingCreated)>;

class TVelloraVect : public TVelloraView, public TVLVObjectStore {
  public:
    explicit TVelloraVect(TComponent* AOwner);
    ~TVelloraVect() override;

    // --- published settings ---
    TVLMouseInteractVt MouseInteractVt() const { return mouseInteractVt_; }
    virtual void SetMouseInteractVt(TVLMouseInteractVt v);
    int FloatDigits() const { return floatDigits_; }
    void SetFloatDigits(int v);
    int FloatPrecision() const { return floatPrecision_; }
    void SetFloatPrecision(int v);
    bool ZoomObjectsWidth() const { return zoomObjectsWidth_; }
    void SetZoomObjectsWidth(bool v);
    TResampleFilter BitmapResampleFilter() const { return bitmapResampleFilter_; }
    void SetBitmapResampleFilter(TResampleFilter v);
    int ObjUndoLimit() const { return objUndoLimit_; }
    void SetObjUndoLimit(int v) { objUndoLimit_ = v; }
    bool ObjAutoUndo() const { return objAutoUndo_; }
    void SetObjAutoUndo(bool v) { objAutoUndo_ = v; }
    TVLVUndoMode ObjUndoMode() const { return objUndoMode_; }
    void SetObjUndoMode(TVLVUndoMode v) { objUndoMode_ = v; }
    bool ObjAntialias() const { return objAntialias_; }
    void SetObjAntialias(bool v);
    bool SelectOnMouseDown() const { return selectOnMouseDown_; }
    void SetSelectOnMouseDown(bool v) { selectOnMouseDown_ = v; }
    TPicture* ObjGripImage() const { return objGripImage_.get(); }
    bool ObjectsInLayers() const { return objectsInLayers_; }
    void SetObjectsInLayers(bool v);

    // Drawing switches.
    bool SupersampleObjects = false;
    bool FastDrawWhileDragging = true;
    bool UprightRulerLabels = true;
    bool AngleComplementAbove180 = false;
    // Fast mode (mouse held while dragging) and the dragged flag of the
    // interaction code; both off outside a drag.
    bool FastDrawing() const { return fastDraw_ && FastDrawWhileDragging; }
    void SetFastDraw(bool v) { fastDraw_ = v; }
    void SetDragged(bool v) { dragged_ = v; }
    int DrawnObjectsCount() const { return drawnObjectsCount_; }
    // The disabled 50 ms timer of fast drawing.
    TTimer* FastDrawTimer() const { return fastDrawTimer_.get(); }

    // The framework-font form of the object font: the object's font becomes
    // the logical font of Font and PenColor its colour.
    void SetObjFont(int32_t hobj, TFont* Font);
    // Fills Font with the object's font (and PenColor as its colour).
    void GetObjFont(int32_t hobj, TFont* Font);

    // --- object undo ---
    // Records an undo step when ObjAutoUndo is set, through ObjUndoSaver (the
    // object streams install it); remembers whether it was set. With
    // vlumSeparated the step goes to ObjUndoList, with vlumShared to the
    // undo store of the attached processing component (Proc), and
    // DropLastObjUndo and ClearObjUndo act on that store.
    void SaveObjUndo();
    bool ObjUndoSaved() const { return objUndoSaved_; }
    // The undo list of vlumSeparated: the newest snapshot last.
    std::vector<std::unique_ptr<TStream>> ObjUndoList;
    static inline std::function<void(TVelloraVect* Sender)> ObjUndoSaver;
    void DropLastObjUndo();
    void ClearObjUndo();

    // --- persistence (bodies in vlvect_persist.cpp) ---
    void SaveObjectsToStream(TStream* Stream, int32_t Which = VLV_ALL_OBJECTS);
    bool LoadObjectsFromStream(TStream* Stream, bool Merge);
    bool IsObjectStream(TStream* Stream);
    void SaveObjectsToFile(const std::string& FileName, int32_t Which = VLV_ALL_OBJECTS);
    bool LoadObjectsFromFile(const std::string& FileName, bool Merge);
    void SaveAllToStream(TStream* Stream, int Codec = -1);
    bool LoadAllFromStream(TStream* Stream);
    bool IsAllStream(TStream* Stream);
    void SaveAllToFile(const std::string& FileName, int Codec = -1);
    bool LoadAllFromFile(const std::string& FileName);
    bool CopyObjectsToClipboard(int32_t Which = VLV_SELECTED_OBJECTS);
    bool PasteObjectsFromClipboard();

    // --- drawing ---
    void DrawObjects(bool ToImage, TVLBitmap* Target, bool RegionCanvas, int Layer, int32_t Which,
                     bool Antialias);
    bool DrawObject(TVLVObjectRecord& r, int32_t hobj, bool RegionCanvas, bool Direct, int Layer,
                    bool DrawingAlpha, int k, bool M, bool Cull, TVLBitmap* Target);
    // The ordered box joined with the text extent (texts, memos) or the label
    // box (line labels), in object coordinates, measured at zoom 1.
    TRect ObjectBounds(TVLVObjectRecord& r);
    void CopyObjectsToImage(int32_t Which, bool Antialias, bool AdaptPixelFormat);

    // Texts and labels; the box is in target coordinates.
    void DrawTextObject(TVLVObjectRecord& r, int32_t hobj, TVLCanvas* Canvas, int x1, int y1,
                        int x2, int y2, double zx, double zy, bool DrawingAlpha, bool MeasureOnly,
                        TRect* Bounds = nullptr);
    void DrawLineLabel(TVLVObjectRecord& r, TVLCanvas* Canvas, int x1, int y1, int x2, int y2,
                       double zx, double zy, bool MeasureOnly, TRect& Bounds);

    // Replaces the memo editor's layout engine for drawing memos (tests,
    // programs with their own memo look); unset by default.
    static inline TVLVMemoPainter MemoPainter;
    // The plain text of the memo drawn last, as laid out (for the in-place
    // editor).
    const std::u16string& MemoPlainText() const { return memoPlainText_; }
    // The handle of the memo being created with the mouse, -1 when none.
    int32_t CreatingMemoHandle = -1;

    // The measure text of a value: fixed notation with FloatDigits decimals
    // (at most FloatPrecision significant digits).
    std::u16string FormatMeasure(double Value) const;
    // The angle of an angle object in degrees (0 to 360, the arms taken from
    // AnglePoints[1] to the other two), before any complement.
    static double AngleDegrees(const TPoint Points[3]);
    // The label of a ruler: its length in its unit and the unit's name.
    std::u16string RulerLabel(const TVLVObjectRecord& r) const;

    // --- in-place text editing (bodies in vlvect_textedit.cpp) ---
    // The object whose text is being edited in place, -1 when none (the
    // store's text-edit handle, which the drawing reads). The interaction
    // code sets it before ActivateTextEdit and resets it after
    // DeactivateTextEdit.
    int32_t TextEditedObject() const { return textEditHandle_; }
    void SetTextEditedObject(int32_t h) { textEditHandle_ = h; }
    bool IsEditingText() const { return textEditHandle_ >= 0; }
    // Opens the editor over the text-edited object: the single-line editor
    // for a text, the memo editor for a memo. An object that is not editable
    // (TextEditable off, another kind, a dead handle) drops the handle to -1.
    void ActivateTextEdit();
    // Stores the edited text and hides the editor; Closing is set while the
    // layer is being destroyed. Leaves the text-edited handle as it is.
    void DeactivateTextEdit(bool Closing = false);
    // Puts the editor over the edited object's box in window pixels.
    void PlaceTextEditor();
    // Copies what the open editor holds into the edited object without
    // ending the edit (every save does this first).
    void StoreEditedText();
    // The two editors, created hidden with the layer and kept for its life.
    TVLEdit* TextEditor() const { return textEditor_.get(); }
    TVLTextControl* MemoEditor() const { return memoEditor_.get(); }
    // The memo editor's OnCursorMoved, read and written through the layer.
    TNotifyEvent OnTextEditCursorMoved() const;
    void SetOnTextEditCursorMoved(TNotifyEvent e);
    // The framework's repaint request of the layer also keeps an open
    // editor on its object.
    void Update() override;

    // --- selection, hit testing and grips (vlvect_select.cpp) ---
    // The nearest object to a window point (-3 when there is none) and its
    // distance in object pixels (2147483647 when no object was examined).
    int32_t ObjectAtPoint(int X, int Y, bool SelectableOnly, double& Distance);
    int32_t ObjectAtPoint(int X, int Y, bool SelectableOnly);
    // The distance of an object from a point in its own coordinates.
    double ObjectDistance(const TVLVObjectRecord& r, int px, int py) const;
    // The index in the selection of the first selected object with a grip
    // under the window point, and that grip; -4 and vlvgNone when none.
    int GripAtPoint(int X, int Y, int& Grip);
    // Click selection: Shift keeps the rest of the selection. With
    // DeferIfSelected a press on a selected object leaves the decision to the
    // release.
    void SelectAtPoint(TShiftState Shift, int X, int Y, bool DeferIfSelected);
    bool DeferredSelection() const { return deferredSelection_; }
    // Adds every object whose box lies inside the rectangle (object
    // coordinates), with its group; fires no event.
    void SelectObjsInRect(int Left, int Top, int Right, int Bottom);
    // Draws the grips of every selected object onto a framework canvas in
    // window coordinates.
    void DrawSelectionGrips(TCanvas* Canvas);
    // The layer under a window point (layer 0 when none is), and the window
    // rectangle in which a layer's objects are shown.
    int LayerAtPoint(int X, int Y);
    TRect LayerWindowRect(int LayerIndex) const;
    // The layer-aware conversions between window and object coordinates.
    int WindowToObjectX(int LayerIndex, int x) const;
    int WindowToObjectY(int LayerIndex, int y) const;
    int ObjectToWindowX(int LayerIndex, int x) const;
    int ObjectToWindowY(int LayerIndex, int y) const;
    // Assigns the grip picture; a picture with a graphic sets the grip radius.
    void SetObjGripImage(TPicture* Picture);
    TPen* ObjGripPen() const { return objGripPen_.get(); }
    TBrush* ObjGripBrush() const { return objGripBrush_.get(); }

    int MaxHitDistance = -1;    // window pixels; -1: no limit
    int BodyHitDistance = 1;    // object pixels
    bool HitShapesFilled = false;
    bool BitmapAlphaHit = true;
    TVLVGripShape ObjGripShape = vlgsCircle;
    int ObjGripRadius = 5;
    bool MoveByCenterGrip = false;

    // --- mouse and keyboard interaction (vlvect_interact.cpp) ---
    // Keeps the layer's measuring modes and the stamp switch and ends every
    // other vector tool when a view mode is chosen.
    void SetMouseInteract(TVLMouseInteract v) override;
    // Ends whatever the mouse was doing and any in-place edit.
    void EndInteraction();
    int CreationState() const { return creation_; }
    int CurrentGrip() const { return grip_; }
    TPen* RubberBandPen() const { return rubberBandPen_.get(); }
    void Paint() override;
    // One tick of the fast-drawing timer.
    void FastDrawTimerTick();

    bool CenterNewObjects = false;
    bool MoveOutsideImage = true;
    bool AreaSelection = true;
    bool EditTextOnCreate = true;
    TVLVPolylineEndMode PolylineEndMode = vlpeDoubleClick;
    TVLVPolylineClosing PolylineClosing = vlpcNever;
    // When false, points entered by the mouse are held inside the window
    // rectangle of the layer the press was on.
    bool PolylinePointsOutside = false;

    // --- polylines and angles by mouse (vlvect_polyline.cpp) ---
    // Closes the polyline by PolylineClosing (and repaints) when it decides to.
    void FinishPolyline(int32_t hobj);
    // The vertex (or segment; the closing one is the last index) of the one
    // selected polyline under a window point, -1 when none. Both read the
    // window positions of the polyline's last drawing.
    int VertexAtPoint(int X, int Y) const;
    int SegmentAtPoint(int X, int Y) const;
    // The polyline and the angle being created with the mouse, -1 when none.
    int32_t CreatingPolyline() const { return creation_ == vlkPolyline ? creatingPolyline_ : -1; }
    int32_t CreatingAngle() const { return creation_ == vlkAngle ? creatingAngle_ : -1; }

    // --- the measurement label (vlvect_measure.cpp) ---
    // Builds and draws the label with its top-left near (X, Y); a coordinate
    // of -1000000 keeps the previous one.
    void DrawMeasureHint(int X, int Y) { DrawMeasureLabel(X, Y); }
    // Puts the window pixels under the label back.
    void EraseMeasureHint() { EraseMeasureLabel(); }
    bool MeasureHintActive() const { return labelActive_; }
    // The window rectangle the label covers (its saved background), empty
    // while nothing is saved.
    TRect MeasureHintRect() const;
    TFont* MeasureHintFont() const { return measureHintFont_.get(); }
    TBrush* MeasureHintBrush() const { return measureHintBrush_.get(); }
    TColor MeasureHintLight = clWhite;
    TColor MeasureHintShadow = clGray;
    // miLineLen counts the segment from the last polygon point to the mouse
    // while the polygon is still being drawn.
    bool LineLenIncludesCursor = true;
    // The measures the label shows, in MUnit (squared for the area): the
    // view's selection area, the length of its polygon, and the distance
    // from the press point to a window point (miDragLen).
    double SelectionArea();
    double SelectionLineLength();
    double DragLength(int X, int Y) const;
    // The desktop's left-handed setting (the right button is the primary
    // one). This platform has no such desktop setting, so a program that
    // knows it sets it here; it is the same for every layer.
    static inline bool SwappedMouseButtons = false;
    // Whether the primary button is held, asked of the system directly.
    static bool PrimaryButtonDown();

    // --- view hooks ---
    void AfterLayerDrawn(int Index, TVLBitmap* Buffer, const TRect* Clip) override;
    bool DrawsAfterEachLayer() const override { return objectsInLayers_ && ObjectsCount() > 0; }
    void RenderToBackBuffer(TVLBitmap* Buffer, uint8_t** BufferRows, const TRect* Clip,
                            bool DrawBackground, bool DrawOverlays) override;
    void RemoveLayer(int Index) override;
    void AssignFrom(TObject* Source) override;
    void CopyObjectsFrom(TVelloraVect* Source);

    // --- events ---
    TVLVNewObject OnNewObject;
    TVLUserSelectObject OnUserSelectObject;
    TVLUserSelectObject OnUserDeselectObject;
    TVLVObjectMoveResizeEvent OnObjectMoveResize;
    TVLVObjectClickEvent OnObjectClick;
    TVLVObjectClickEvent OnObjectDblClick;
    TVLVObjectClickEvent OnObjectOver;
    TVLVMeasureHintEvent OnMeasureHint;
    TVLOnPresentMeasure OnPresentMeasure;
    TVLVDragLenEndEvent OnDragLenEnd;
    TKeyEvent OnTextKeyDown;
    TVLVNotifyEvent OnActivateTextEdit;
    TVLVNotifyEvent OnDeactivateTextEdit;
    TVLVTextEditEvent OnTextEdit;
    TVLDrawObjectEvent OnBeforeDrawObject;
    TVLDrawObjectEvent OnAfterDrawObject;

  protected:
    // Framework handlers.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void WndProc(TMessage& Message) override;
    int GetDlgCode() const override;
    void ShiftMouseAnchors(int dx, int dy) override;
    void EndObjectWork() override { EndInteraction(); }

    // The grips, vertex marks and previews drawn over the objects in the back
    // buffer.
    void DrawEditingOverlays(TVLBitmap* Buffer);
    // Dispatch of the layer's own events.
    void DoNewObject(int32_t h);

    // --- polylines and angles by mouse (vlvect_polyline.cpp) ---
    // A press in miPutPolyLine, miPutAngle or miEditPolyline; X, Y raw and
    // Xc, Yc clamped to the press layer. True when one of those modes took it.
    virtual bool PolylinePress(TShiftState Shift, int X, int Y, int Xc, int Yc);
    // A move with the button held in creation state 8 or 9.
    virtual void PolylineDrag(TShiftState Shift, int X, int Y);
    // A move without a button in creation state 8 or 9.
    virtual void PolylinePreview(TShiftState Shift, int X, int Y);
    // A move with the button held in miEditPolyline (no grip grabbed).
    virtual void EditPolylineDrag(TShiftState Shift, int X, int Y);
    // The vertex cursors of miEditPolyline.
    virtual void EditPolylineCursor(int X, int Y);
    // Vertex removal and insertion at the release in miEditPolyline.
    virtual void EditPolylineRelease(TShiftState Shift, int X, int Y);
    // Ends the polyline being created (the release in vlpeOnRelease).
    virtual void FinishCreatedPolyline();
    // Esc while a polyline is being created; true when it ended it.
    virtual bool EndPolylineByKey();
    // The vertex marks of miEditPolyline, drawn over the objects.
    virtual void DrawPolylineVertexMarks(TVLBitmap* Buffer);
    // The preview of the angle being created.
    virtual void DrawAnglePreview(TVLBitmap* Buffer);

    // --- the measurement label (vlvect_measure.cpp) ---
    virtual void EraseMeasureLabel();
    virtual void DrawMeasureLabel(int X, int Y);
    virtual void ActivateMeasureLabel(bool Active);
    virtual void ResetMeasuredValue();
    virtual double LastMeasuredValue() const;
    // Drops the saved background of the label (the window was repainted).
    virtual void DropMeasureLabelBackground();
    // Units or digits changed: the label is redrawn where it was.
    void MeasureDisplayChanged() override;

    // Store hooks.
    void RepaintObjects() override;
    TSize MeasureObjectText(const TVLVObjectRecord& r) override;
    void ImageResolution(double& DpiX, double& DpiY) const override;
    TObject* EventSender() override { return this; }
    void SaveObjectUndo() override { SaveObjUndo(); }
    // Undo snapshots of the objects (vluObject) and of layers and objects
    // (vluObjectsAndLayers); the view keeps the other kinds.
    bool UndoSaveStream(TVLUndoSource Source, TStream& Stream) override;
    bool UndoLoadStream(TVLUndoSource Source, TStream& Stream) override;

    void DoViewChange(int Change) override;
    // Focus that reaches the layer while an object is edited goes on to the
    // editor.
    void DoEnter() override;

    // Target mapping of one object point (see DrawObject).
    int MapX(const TVLVObjectRecord& r, int x, int k, bool M) const;
    int MapY(const TVLVObjectRecord& r, int y, int k, bool M) const;
    // The layer an object's coordinates belong to, null for the view's image.
    TVLLayer* ObjectLayer(const TVLVObjectRecord& r) const;

  private:
    void DrawKind(TVLVDrawContext& c);
    void DrawEndShape(TVLVDrawContext& c, int shape, TPoint E, TPoint O, int W, int L);
    void DrawPicture(TVLVDrawContext& c);
    void StretchPicture(TVLVDrawContext& c, const TRect& Box);
    void DrawPictureBorder(TVLVDrawContext& c, const TRect& Box);
    void DrawRuler(TVLVDrawContext& c);
    void DrawAngle(TVLVDrawContext& c);
    void DrawPolyline(TVLVDrawContext& c);
    void DrawHighlightBox(TVLVDrawContext& c);
    void Composite(TVLVObjectRecord& r, int32_t h, bool RegionCanvas, int Layer, TVLBitmap* Target,
                   bool M);
    void Supersample(TVLVObjectRecord& r, int32_t h, bool RegionCanvas, int Layer,
                     TVLBitmap* Target, bool M, int s);
    void EnsureWorkPicture(int w, int h);
    // In-place editing: the editors' handlers (Enter and Esc end the edit
    // through EndInteraction, as any interaction of the layer ends).
    void TextEditorKeyDown(uint16_t& Key, TShiftState Shift);
    void TextEditorChange();
    void MemoEditorKeyDown(uint16_t& Key, TShiftState Shift);
    // Writes the height an auto-height memo's editor grew to (at Zoom) into
    // the box; false when it did not grow.
    bool KeepMemoGrowth(TVLVObjectRecord& r, double Zoom);
    void CreateTextEditors();
    void DestroyTextEditors();

    TVLMouseInteractVt mouseInteractVt_;
    int floatDigits_ = 2;
    int floatPrecision_ = 15;
    bool zoomObjectsWidth_ = true;
    TResampleFilter bitmapResampleFilter_ = rfNone;
    int objUndoLimit_ = 1;
    bool objAutoUndo_ = false;
    TVLVUndoMode objUndoMode_ = vlumSeparated;
    bool objAntialias_ = true;
    bool selectOnMouseDown_ = true;
    bool objectsInLayers_ = true;
    bool fastDraw_ = false;
    bool objUndoSaved_ = false;
    bool dragged_ = false;
    int drawnObjectsCount_ = 0;
    std::unique_ptr<TPicture> objGripImage_;
    std::unique_ptr<TTimer> fastDrawTimer_;
    std::unique_ptr<TVLBitmap> work_;
    std::u16string memoPlainText_;
    // Selection and grips.
    std::unique_ptr<TPen> objGripPen_;
    std::unique_ptr<TBrush> objGripBrush_;
    bool deferredSelection_ = false;
    void DrawOneGrip(TVLCanvas& Cv, int x, int y, bool Diamond);
    // The box of an object in window coordinates as its grips see it.
    TRect GripBox(const TVLVObjectRecord& r) const;

    // Interaction state.
    void StartTextEdit(int32_t h);
    void EndTextEdit();
    void CreationStep(TShiftState Shift, int X, int Y);
    void MoveResizeStep(TShiftState Shift, int X, int Y);
    void AreaSelectionStep(TShiftState Shift, int X, int Y);
    void ReleaseCreation();
    struct TSelectionBounds {
        int64_t Left, Top, Right, Bottom;
        bool StaysInside(int dx, int dy, int W, int H) const {
            return Left + dx >= 0 && Right + dx < W && Top + dy >= 0 && Bottom + dy < H;
        }
    };
    TSelectionBounds SelectionBounds() const;
    // The arrow keys: moves the selection by (dx, dy) image pixels.
    void MoveSelectionBy(int dx, int dy);
    void ApplyGrip(TVLVObjectRecord& r, int g, int dx, int dy, bool lockAspect);
    void ExtendedMouseOver(TShiftState Shift, int X, int Y);
    TVLVExtension* ExtensionAt(int X, int Y, int32_t& h);
    void GripCursor(int X, int Y);
    void DrawBand(int kind);
    void EraseBand();
    bool Constrained(TShiftState Shift) const;
    bool AspectLocked(TShiftState Shift, const TVLVObjectRecord& r) const;
    std::unique_ptr<TPen> rubberBandPen_;
    int creation_ = 0;
    int grip_ = 0;
    TPoint pressPoint_;      // the press clamped to the shown image (window)
    TPoint bandP_, bandE_;   // start and end of the rubber band (window)
    int bandShown_ = 0;      // the band kind on the window, 0 for none
    TPoint bandShownP_, bandShownE_;
    int pressLayer_ = 0;
    int64_t accX_ = 0, accY_ = 0;
    TPoint lastMouse_;
    bool leftDown_ = false;
    bool skipNextMove_ = false;
    int32_t objUnderMouse_ = -1;
    bool rulerPreview_ = false;
    std::unique_ptr<TVLEdit> textEditor_;
    std::unique_ptr<TVLTextControl> memoEditor_;
    // The object the open editor belongs to, -1 while both are hidden.
    int32_t editorHandle_ = -1;
    // The text as it was when the edit opened (Esc puts it back).
    std::u16string textBeforeEdit_;
    // The memo editor's height as last placed, to tell the growth of an
    // auto-height memo from the placement itself.
    int memoPlacedHeight_ = 0;
    double memoPlacedZoomY_ = 1.0;

    // The measurement label.
    bool labelActive_ = false;
    double lastMeasured_ = 0;
    TPoint labelPos_;
    std::unique_ptr<TBitmap> labelSaved_; // 24 bits; a width of 1: nothing saved
    std::unique_ptr<TFont> measureHintFont_;
    std::unique_ptr<TBrush> measureHintBrush_;
    bool labelRepaintAsked_ = false; // a paint of the whole label is pending
    void EnsureMeasureHintTools();
    // Takes the miDragLen value at a window point as the last measured one
    // (a click that never moved measures at its release).
    void MeasureDragLenAt(int X, int Y);

    // Polylines and angles by mouse.
    int32_t creatingPolyline_ = -1;
    int32_t creatingAngle_ = -1;
    TPoint polyLast_;        // the last point entered (window)
    int grabbedVertex_ = -1; // the vertex grabbed by the press in miEditPolyline
    int hitSegment_ = -1;    // the segment hit by the press in miEditPolyline
    const TVLVObjectRecord* SelectedPolyline() const;
    void PolylineCreationPress(TShiftState Shift, int X, int Y);
    void AnglePress(TShiftState Shift, int X, int Y);
    void EndPolylineInProgress();
    bool DiscardClickPolyline();
};
