// TVelloraView: the scrolling, zooming image view, and its layers.
//
// The view owns a stack of layers (layer 0 always exists) and shows the image
// of the current layer. Everything it shows is composed in a 24-bit back
// buffer and copied to the window; overlays (guide lines, the selection
// outline, the version text and the interaction hint) are drawn on the window
// afterwards.
//
// Geometry invariants (valid after Update or after any zoom or offset
// change):
//  - 0 <= ViewOffsetX <= the largest horizontal offset (GetMaxViewOffsets),
//    likewise Y;
//  - the coordinate tables describe exactly the columns and rows that the
//    scaled drawing paints, so WindowToBitmapX/Y report, for every window
//    pixel inside the drawn area, the bitmap pixel shown there;
//  - the zoom stays within [MinZoom, MaxZoomFor(image)] so that zoomed sizes
//    and the tables fit 32-bit pixel coordinates and the table budget.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/enums.h"
#include "common/geometry.h"
#include "common/tset.h"
#include "platform/forms/graphics.h"
#include "platform/forms/streams.h"
#include "proc/velloraproc.h"
#include "view/vlcoords.h"
#include "view/vlgestures.h"
#include "view/vlselection.h"
#include "view/vlview.h"

class TCanvas;
struct TGestureInfo;
class TPen;
class TPicture;
class TTimer;
class TStream;
class TVLBitmap;
class TVLMask;
class TVelloraView;

// ---------------------------------------------------------------------------
// Enumerations (values are the stored codes)

enum TVLBackgroundStyle : uint8_t {
    vlbsSolid = 0,
    vlbsHorizontal = 1,
    vlbsVertical = 2,
    vlbsFDiagonal = 3,
    vlbsBDiagonal = 4,
    vlbsCross = 5,
    vlbsDiagCross = 6,
    vlbsChessboard = 7,
    vlbsDiagonals = 8,
    vlbsCropped = 9,
    vlbsCropShadow = 10,
    vlbsGradient = 11,
    vlbsSoftShadow = 12,
    vlbsPhotoLike = 13,
    vlbsBlurredImage = 14,
};

enum TVLWallPaperStyle : uint8_t { vlwoNormal = 0, vlwoStretch = 1, vlwoTile = 2 };

enum TVLDisplayGridKind : uint8_t { vldgNone = 0, vldgPixelGrid = 1, vldgGuideLines = 2 };

enum TVLHorizAlign : uint8_t { vlhaLeft = 0, vlhaCenter = 1, vlhaRight = 2 };
enum TVLVertAlign : uint8_t { vlvaTop = 0, vlvaCenter = 1, vlvaBottom = 2 };

enum TVLMouseInteractItems : uint8_t {
    miZoom = 0,
    miScroll = 1,
    miSelect = 2,
    miSelectPolygon = 3,
    miSelectCircle = 4,
    miSelectZoom = 5,
    miSelectMagicWand = 6,
    miSelectLasso = 7,
    miMoveLayers = 8,
    miResizeLayers = 9,
    miRotateLayers = 10,
    miMovingScroll = 11,
};
using TVLMouseInteract = TSet<TVLMouseInteractItems, 16>;

enum TVLSelectionOptionItem : uint8_t {
    vlsoAnimated = 0,
    vlsoSizeable,
    vlsoMoveable,
    vlsoFilled,
    vlsoCutBorders,
    vlsoMarkOuter,
    vlsoCanScroll,
    vlsoSelectTranspLayers,
    vlsoRightButtonSelectLayers,
    vlsoRightButtonTerminatePolySelect,
    vlsoDisableOneClickDeselect,
    vlsoDisableNewSelection,
    vlsoShowCenter,
    vlsoAutoTerminatePolySelect,
};
using TVLSelectionOptions = TSet<TVLSelectionOptionItem, 16>;

enum TVLSelectionBase : uint8_t { vlsbClientArea = 0, vlsbBitmap = 1 };

enum TVLWheelAction : uint8_t {
    vlwaNone = 0,
    vlwaScroll = 1,
    vlwaZoom = 2,
    vlwaLoadNext = 3,
    vlwaZoomToo = 4,
};

enum TVLWheelStepKind : uint8_t { vlwsAbsolute = 0, vlwsPercent = 1 };

enum TVLSmoothTask : uint8_t { vlstScroll = 0, vlstZoom = 1 };

enum TVLLayerEvent : uint8_t {
    vllSelected = 0,
    vllMoved,
    vllResized,
    vllMoving,
    vllResizing,
    vllRotating,
    vllRotated,
    vllBeginResizing,
    vllBeginMoving,
    vllDeselected,
};

enum TVLGrip : uint8_t {
    vlGripNone = 0, // "no grip"; the pixel formats already use vlNone
    vlTopLeft = 1,
    vlTopRight = 2,
    vlBottomRight = 3,
    vlBottomLeft = 4,
    vlLeftSide = 5,
    vlRightSide = 6,
    vlTopSide = 7,
    vlBottomSide = 8,
    vlRotationCenter = 9,
};

// Codes of UpdateReason.
enum : uint8_t {
    vlurGeneral = 0,
    vlurAlignment = 1,
    vlurZoom = 2,
    vlurSelection = 3,
    vlurBackground = 4,
};

// The cursor ids the view registers in the screen's cursor table.
enum : int {
    crVLZoomOut = 1778,
    crVLZoomIn = 1779,
    crVLCross = 1780,
    crVLEraser = 1781,
    crVLHand = 1782,
    crVLPen = 1783,
    crVLCross1 = 1784,
    crVLViewDefault = 1785,
    crVLSizeNWSE = 1786,
    crVLSizeNS = 1787,
    crVLSizeNESW = 1788,
    crVLSizeWE = 1789,
    crVLMove = 1790,
    crVLViewDefaultAdd = 1791,
    crVLViewDefaultSub = 1792,
    crVLCross2 = 1793,
    crVLCross2Add = 1794,
    crVLRotate1 = 1811,
    crVLRotate2 = 1812,
    crVLRotate3 = 1813,
    crVLRotate4 = 1814,
    crVLFirst = 1778,
    crVLLast = 1814,
};

// The fill value of a colour for TVLBitmap::Fill on colour formats.
inline double VLFillValue(TColor c) {
    return double(ColorToRGB(c));
}

// ---------------------------------------------------------------------------
// Parameter objects

class TVLScrollBarParams {
  public:
    int LineIncrement = -1; // -1: one zoomed pixel
    int PageIncrement = -1; // -1: the drawing-area size
    bool TrackThumb = true;
    void Assign(const TVLScrollBarParams& o) { *this = o; }
};

class TVLMouseWheelParams {
  public:
    bool InvertDirection = false;
    TVLWheelAction WheelAction = vlwaZoom;
    TVLWheelStepKind StepKind = vlwsPercent;
    int StepValue = 8;
    bool ZoomAtCursor = false;
    void Assign(const TVLMouseWheelParams& o) { *this = o; }
};

struct TVLMagnifier {
    bool Enabled = false;
    double Rate = 2.0;
    uint8_t Shape = 0;  // 0 rectangle, 1 ellipse
    uint8_t Source = 1; // 0 layer 0's bitmap, 1 what is already drawn below
};

// A 128-bit unique id, created with each layer.
struct TVLGuid {
    std::array<uint8_t, 16> Bytes{};
    bool operator==(const TVLGuid&) const = default;
    static TVLGuid New();
};

// ---------------------------------------------------------------------------
// TVLLayer: one bitmap of the view's stack, with its placement.
//
// The view owns its layers; a layer owns its bitmap while OwnsBitmap is true.

class TVLLayer {
  public:
    // Creates a layer on Bitmap (taken as is and owned).
    TVLLayer(TVelloraView* View, std::unique_ptr<TVLBitmap> Bitmap);
    // Creates a layer with a new bitmap of Template's size and pixel format.
    static std::unique_ptr<TVLLayer> CreateLike(TVelloraView* View, TVLBitmap* Template);
    ~TVLLayer();

    TVLLayer(const TVLLayer&) = delete;
    TVLLayer& operator=(const TVLLayer&) = delete;

    TVelloraView* View() const { return view_; }
    TVLBitmap* Bitmap() const { return bitmap_; }
    // Replaces the bitmap; the old one is freed when owned.
    void SetBitmap(TVLBitmap* Bitmap, bool Owns);
    // Releases ownership of the bitmap to the caller.
    std::unique_ptr<TVLBitmap> ReleaseBitmap();

    // Restores every default except view, bitmap, UniqueId and Name.
    void Reset();
    // Copies every field of Source and assigns its pixels.
    void Assign(const TVLLayer& Source);
    // Copies the stored fields (not the bitmap, group or selection).
    void CopyFieldsFrom(const TVLLayer& Source);

    double Rotation() const { return rotation_; }
    void SetRotation(double Degrees);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int Group);

    // Sizes at which the layer is shown, in bitmap pixels of the view.
    int DisplayWidthInt() const;
    int DisplayHeightInt() const;

    int WindowToLayerX(int x) const;
    int WindowToLayerY(int y) const;
    int LayerToWindowX(int x) const;
    int LayerToWindowY(int y) const;

    void DropAlphaCache();

    double DisplayWidth = 0;
    double DisplayHeight = 0;
    double PositionX = 0;
    double PositionY = 0;
    std::unique_ptr<TVLBitmap> AlphaCache;
    bool Selected = false;
    bool Visible = true;
    bool ShowFrame = true;
    int Alpha = 255;
    double Opacity = 1.0;
    int EdgeSoftening = 0;
    TRect WindowFrame;
    bool ClipToBackground = false;
    bool Locked = false;
    bool Selectable = true;
    TVLMagnifier Magnifier;
    uint8_t BlendOperation = 0;
    std::vector<uint8_t> UserData;
    TResampleFilter ResampleFilter = rfNone;
    bool UseOwnFilter = false;
    std::string Name;
    bool IsMask = false;
    TRect DrawnRect;       // window x, y, width, height (as Left, Top, Right=width, Bottom=height)
    TRect DrawnSourceRect; // source x, y, width, height, same packing
    std::array<TPoint, 4> WindowCorners{};
    bool DimOutside = false;
    TVLGuid UniqueId;
    double RotationCenterX = 0.5;
    double RotationCenterY = 0.5;

  private:
    friend class TVelloraView;
    TVelloraView* view_ = nullptr;
    TVLBitmap* bitmap_ = nullptr;
    bool ownsBitmap_ = true;
    double rotation_ = 0;
    int groupIndex_ = 0;
};

// Swaps a softened copy of a bitmap's alpha in for one drawing: alpha within
// `width` pixels of the bitmap's edges fades toward the edge. Restore (or
// the destructor) puts the bitmap's own alpha back unchanged.
class TVLSoftenedEdges {
  public:
    TVLSoftenedEdges(TVLBitmap* src, int width);
    ~TVLSoftenedEdges() { Restore(); }
    TVLSoftenedEdges(const TVLSoftenedEdges&) = delete;
    TVLSoftenedEdges& operator=(const TVLSoftenedEdges&) = delete;
    void Restore();

  private:
    TVLBitmap* src_ = nullptr;
    std::unique_ptr<TVLBitmap> saved_;
    bool active_ = false;
};

// ---------------------------------------------------------------------------
// Events

using TViewChangingEvent = std::function<void(TObject* Sender, int Change, double NewValue)>;
using TViewChangeEvent = std::function<void(TObject* Sender, int Change)>;
using TVLFinishSmoothTaskEvent = std::function<void(TObject* Sender, TVLSmoothTask Task)>;
using TVLNotifyEvent = std::function<void(TObject* Sender)>;
using TVLOnDrawBackground =
    std::function<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect, bool& Handled)>;
using TVLDrawLayerEvent = std::function<void(TObject* Sender, TVLBitmap* Dest, int LayerIndex)>;
using TVLDrawLayerBoxEvent =
    std::function<void(TObject* Sender, TBitmap* ABitmap, TVLLayer* Layer)>;
using TVLDrawLayerGrip = std::function<void(TObject* Sender, TBitmap* ABitmap, TVLLayer* Layer,
                                            int Grip, const TRect& Rect)>;
using TVLOnDrawCanvas = std::function<void(TObject* Sender, TCanvas* ACanvas, const TRect& ARect)>;
using TVLZoomEvent = std::function<void(TObject* Sender, double& NewZoom)>;
using TVLLayerNotify = std::function<void(TObject* Sender, int Layer, TVLLayerEvent Event)>;
using TVLSpecialKeyEvent =
    std::function<void(TObject* Sender, uint16_t CharCode, TShiftState Shift, bool& Handled)>;
using TVLVirtualKeyEvent =
    std::function<void(TObject* Sender, unsigned VirtualKey, unsigned KeyData, bool KeyDown)>;
using TVLSetCursorEvent = std::function<void(TObject* Sender, TCursor& Cursor)>;
using TVLMouseInResizingGripEvent = std::function<void(TObject* Sender, int Grip)>;
using TVLOnDrawPolygon = std::function<void(TObject* Sender, const std::vector<TPoint>& Polygon,
                                            int Point, TCanvas* Canvas, int x, int y)>;

// ---------------------------------------------------------------------------
// TVelloraView

class TVelloraView : public TVLView, public TVLUndoTarget {
  public:
    // The zoom range. The upper bound also shrinks with the image so that the
    // zoomed size of either side stays within kMaxZoomedExtent pixels: that
    // keeps every zoomed coordinate, the view offsets and the coordinate
    // tables in 32-bit integers and the tables of one axis within
    // 2 x 4 x (kMaxZoomedExtent + drawing area) bytes (about 32 MiB). The
    // lower bound keeps the bitmap-side table (100 / zoom entries per zoomed
    // pixel) small.
    static constexpr double kMinZoom = 0.01;
    static constexpr double kMaxZoom = 1000000.0;
    static constexpr int kMaxZoomedExtent = 1 << 22;
    // Upper zoom bound for an image of the given size.
    static double MaxZoomFor(int BitmapWidth, int BitmapHeight);
    static double ClampZoom(double z, int BitmapWidth, int BitmapHeight);

    explicit TVelloraView(TComponent* AOwner);
    ~TVelloraView() override;

    // --- image ---
    TBitmap* Bitmap() override;
    TVLBitmap* VLBitmap() override;
    TVLBitmap* AlphaChannel() override;
    bool HasAlphaChannel() override;
    void RemoveAlphaChannel(bool Merge) override;
    bool LegacyBitmap() const { return legacyBitmap_; }
    int BitmapWidth() const { return bitmapWidth_; }
    int BitmapHeight() const { return bitmapHeight_; }
    // Fills the image with Background, removes its alpha channel, Update.
    void Clear();
    // The assign operation for the two bitmap kinds (AssignFrom takes views):
    // the image takes the pixels; nullptr clears it to Background.
    void AssignBitmap(TBitmap* Source);
    void AssignVLBitmap(TVLBitmap* Source);
    bool Modified() const { return modified_; }
    void SetModified(bool v) { modified_ = v; }

    // --- zoom and offsets ---
    double Zoom() const { return zoomX_; }
    void SetZoom(double z);
    double ZoomX() const { return zoomX_; }
    void SetZoomX(double z);
    double ZoomY() const { return zoomY_; }
    void SetZoomY(double z);
    int ViewOffsetX() const { return viewX_; }
    void SetViewOffsetX(int x);
    int ViewOffsetY() const { return viewY_; }
    void SetViewOffsetY(int y);
    void SetViewOffsets(int x, int y);
    void ZoomAt(int x, int y, double ZoomVal, bool Center);
    double GetFitZoom();
    void FitToWindow(bool AllowEnlarge);
    void ZoomToSelection(bool SameZoomBothAxes, bool Announce);
    void GetMaxViewOffsets(int& MaxX, int& MaxY);

    TVLHorizAlign ImageHorizAlign() const { return horizAlign_; }
    void SetImageHorizAlign(TVLHorizAlign v);
    TVLVertAlign ImageVertAlign() const { return vertAlign_; }
    void SetImageVertAlign(TVLVertAlign v);
    bool Center() const { return horizAlign_ == vlhaCenter && vertAlign_ == vlvaCenter; }
    void SetCenter(bool v);

    // --- layout results ---
    int ZoomedImageWidth() const { return zoomedW_; }
    int ZoomedImageHeight() const { return zoomedH_; }
    int ImageOriginX() const { return originX_; }
    int ImageOriginY() const { return originY_; }
    int VisibleImageWidth() const { return visibleW_; }
    int VisibleImageHeight() const { return visibleH_; }
    int SourceOriginX() const { return srcX_; }
    int SourceOriginY() const { return srcY_; }
    int SourceWidth() const { return srcW_; }
    int SourceHeight() const { return srcH_; }
    int DrawnWidth() const { return drawnW_; }
    int DrawnHeight() const { return drawnH_; }
    const TVLCoordTable& CoordTableX() const { return tableX_; }
    const TVLCoordTable& CoordTableY() const { return tableY_; }

    // --- conversions ---
    int WindowToBitmapX(int x) const;
    int WindowToBitmapY(int y) const;
    int BitmapToWindowX(int x) const;
    int BitmapToWindowY(int y) const;
    int SnapViewOffsetX(int v) const;
    int SnapViewOffsetY(int v) const;

    // --- scroll bars ---
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetFlatScrollBars(bool v);
    bool ShowDisabledScrollBars() const { return showDisabledScrollBars_; }
    void SetShowDisabledScrollBars(bool v);
    double ScrollBarScaleX() const { return scrollScaleX_; }
    double ScrollBarScaleY() const { return scrollScaleY_; }
    bool HorzScrollBarShown() const { return hsbShown_; }
    bool VertScrollBarShown() const { return vsbShown_; }
    TVLScrollBarParams* HorzScrollBarParams() { return &hsbParams_; }
    TVLScrollBarParams* VertScrollBarParams() { return &vsbParams_; }
    TVLMouseWheelParams* MouseWheelParams() { return &wheelParams_; }

    // --- update ---
    void Update() override;
    void BeginUpdateLock();
    void EndUpdateLock();
    int UpdateLockCount() const { return updateLockCount_; }
    uint8_t UpdateReason() const { return updateReason_; }
    void SetUpdateReason(uint8_t r) { updateReason_ = r; }
    // How many times Update ran its body (test and diagnostics counter).
    int UpdateRuns() const { return updateRuns_; }
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

    // --- painting ---
    void Paint() override;
    TVLBitmap* BackBuffer() { return backBuffer_.get(); }
    bool BackBufferDirty() const { return backBufferDirty_; }
    void SetBackBufferDirty() { backBufferDirty_ = true; }
    bool FullRepaint() const { return fullRepaint_; }
    // Marks the buffer dirty and invalidates R of the window without erasing.
    void InvalidateRect(const TRect& R);
    void PaintBackgroundTo(TCanvas* ACanvas, int Width, int Height);
    void SetChessboardStyle(int Size, TBrushStyle BrushStyle, TColor Color1, TColor Color2);

    TVLBackgroundStyle BackgroundStyle() const { return backgroundStyle_; }
    void SetBackgroundStyle(TVLBackgroundStyle v);
    TColor SecondBackgroundColor() const { return secondBackground_; }
    void SetSecondBackgroundColor(TColor c);
    int ChessboardSize() const { return chessboardSize_; }
    TBrushStyle ChessboardBrushStyle() const { return chessboardBrushStyle_; }
    bool UseSecondChessboardColor() const { return useSecondChessboardColor_; }
    TPicture* WallPaper() { return wallPaper_.get(); }
    void SetWallPaper(TPicture* p);
    TVLWallPaperStyle WallPaperStyle() const { return wallPaperStyle_; }
    void SetWallPaperStyle(TVLWallPaperStyle v);
    TVLBitmap* BlurredBackground() { return blurred_.get(); }
    TVLDisplayGridKind DisplayGridKind() const { return gridKind_; }
    void SetDisplayGridKind(TVLDisplayGridKind v);
    TResampleFilter ZoomFilter() const { return zoomFilter_; }
    void SetZoomFilter(TResampleFilter f);
    bool DelayZoomFilter() const { return delayZoomFilter_; }
    void SetDelayZoomFilter(bool v) { delayZoomFilter_ = v; }
    bool EnableAlphaChannel() const { return enableAlpha_; }
    void SetEnableAlphaChannel(bool v);
    bool DrawVersion() const { return drawVersion_; }
    void SetDrawVersion(bool v);
    static std::string VelloraVersion();
    bool EnableInteractionHints() const { return enableHints_; }
    void SetEnableInteractionHints(bool v) { enableHints_ = v; }
    bool DoubleBuffer() const { return doubleBuffer_; }
    void SetDoubleBuffer(bool v) { doubleBuffer_ = v; }
    bool AutoFit() const { return autoFit_; }
    void SetAutoFit(bool v);
    bool AutoShrink() const { return autoShrink_; }
    void SetAutoShrink(bool v);
    bool AutoStretch() const { return autoStretch_; }
    void SetAutoStretch(bool v);
    int DelayedFilterTicks() const { return delayedFilterTicks_; }
    // Layer operations arm the delayed filter directly (FastDrawTicks).
    void SetDelayedFilterTicks(int Ticks);
    static constexpr int kFastDrawTicks = 4;
    static constexpr int kBusyTicks = 2;
    int ViewBusyTicks() const { return viewBusyTicks_; }
    // One tick of the overlay timer (public so tests and the timer share it).
    void OverlayTimerTick();
    bool OverlayTimerEnabled() const;

    // Grid and layer presentation settings.
    int GridLayerIndex = -1;
    int HighlightedPixelX = -1;
    int HighlightedPixelY = -1;
    TColor HighlightColor = clRed;
    int LayersOutsideMode = 0;
    int LayersOutsideValue = 60;
    bool ShowAllLayerFrames = false;
    int MinLayerDrawSize = 2;
    bool UseVideoDraw = false;

    // --- layers ---
    int LayerCount() const { return static_cast<int>(layers_.size()); }
    TVLLayer* Layer(int Index) const;
    TVLLayer* CurrentLayer() const { return Layer(currentLayer_); }
    int CurrentLayerIndex() const { return currentLayer_; }
    void SetCurrentLayerIndex(int Index) { SetCurrentLayer(Index, false, false); }
    bool IsLayerSelected(const TVLLayer* L) const;
    void SelectLayerGroup(int Group, bool Selected, bool Notify);
    void DeselectAllLayers();
    int AddLayer();
    int AddLayerSized(int Width, int Height, TVLPixelFormat Format, int x, int y);
    void ClearLayers();
    int FindLayerAt(int x, int y, bool SelectableOnly);
    bool PointInLayer(int x, int y, int Index);
    std::array<TRect, 9> LayerGripRects(int Index);
    int LayerGripAt(int x, int y);
    void MoveLayer(int From, int To);
    void MergeLayers(const std::vector<int>& Indexes);
    void FlattenLayers();
    void DrawLayersTo(TVLBitmap* Dest);
    void ApplyLayerSizes(int Which);
    void ApplyLayerRotations(int Which);
    void CropLayerBorders(int Which);
    // The layers stream ("VELLORALAYERS", version 10). Codec -1 deflates the
    // raw bitmaps, -2 stores them raw, 8 (and 1, written as 8) stores PNG
    // files; other codecs throw. Saving changes neither the current layer nor
    // the selection. Loading returns false for a wrong magic or a version
    // below 1, reads into new layers and swaps them in only when the whole
    // stream was good, and throws EVLException on a damaged stream, leaving
    // the layers untouched.
    void LayersSaveToStream(TStream* Stream, int Codec = -1);
    bool LayersLoadFromStream(TStream* Stream);
    bool IsLayersStream(TStream* Stream);
    void LayersSaveToFile(const std::string& FileName, int Codec = -1);
    bool LayersLoadFromFile(const std::string& FileName);
    void MarkLayerCacheStale(int Index) { staleLayer_ = Index; }
    // Writes the stream in an older version of the format (1..10); the
    // fields that version lacks are left out.
    void LayersSaveToStreamVersion(TStream* Stream, int Codec, int Version);
    // The mask layer of layer Index (the next one when it is a mask), or -1.
    int MaskLayerOf(int Index) const;

    bool LayersMultiSelect = true;
    bool MaskFollowsLayer = false;
    bool LayersAutoUndo = true;
    bool LayersSync = false;
    bool SkipUnselectableLayers = true;
    int LayersResizeAspect = 1;
    bool KeepAspectOption = false;
    double LayersRotationStep = 45;
    bool CropLayersOnRotateMode = true;
    int RotationQuality = 1;
    bool UseRotationQuality = false;
    bool PreciseLiveRotation = false;
    bool FastLayerDrawing = true;
    int LayerGripSize = 5;
    int LayerGripShape = 1;
    TColor LayerGripPenColor = clBlack;
    TColor LayerGripBrushColor = static_cast<TColor>(0x00BAFFFF);
    TBrushStyle LayerGripBrushStyle = bsSolid;

    // --- undo (bodies in velloraview_undo.cpp) ---
    // The processing component whose undo store keeps this view's steps (not
    // owned; null when none). The component is told to serve this view, and
    // this view forgets it when it is destroyed or serves another view.
    TVelloraProc* Proc() const { return proc_; }
    void SetProc(TVelloraProc* Proc);
    // Raised after an undo step of this view was stored (by the component,
    // or by the vector layer's own undo list).
    TVLSaveUndoEvent OnSaveUndo;
    void DoSaveUndo(TVLUndoSource Source) {
        if (OnSaveUndo) OnSaveUndo(this, Source);
    }
    // Whether the view's own edits save undo steps: a component is attached
    // and both LayersAutoUndo and its AutoUndo are set.
    bool LayersUndoActive() const;
    // Saves an undo step of Source before a layer edit when LayersUndoActive.
    void SaveLayersUndo(TVLUndoSource Source);
    // Saves a step of vluSelection when a component with AutoUndo is
    // attached; the selection tools call it through BeginSelectionChange.
    void SaveSelectionUndo();

    // --- mouse, wheel, scrolling, keys, cursors, hints ---
    TVLMouseInteract MouseInteract() const { return mouseInteract_; }
    static const std::array<double, 8>& ZoomSteps();
    // The zoom a click in (out) gives from z.
    static double NextZoomIn(double z);
    static double NextZoomOut(double z);
    // The cursor of a layer or selection grip 1..8.
    static TCursor GripCursor(int Grip);
    bool AutoScrollView();
    void SmoothScrollTo(int x, int y);
    bool SmoothScrollRunning() const;
    void StopSmoothScroll();
    double MouseScrollRate = 1.0;
    int SmoothScrollSteps = 8;
    // Raises OnSetCursor, remembers the (possibly changed) value and applies
    // it to the control.
    void SetCursor(TCursor c) override;
    void SetTemporaryCursor(TCursor c, bool ScreenToo);
    void RestoreCursor();
    void SetInteractionHint(const std::u16string& Text, int x, int y, const std::u16string& Tmpl);
    const std::u16string& InteractionHint() const { return hintText_; }
    // The rectangle (right and bottom exclusive) of the hint box for the
    // current hint on Canvas, as Paint draws it.
    TRect InteractionHintRect(TCanvas* Canvas) const;
    // Handlers of the framework's scroll-bar messages (SB_* codes).
    void HandleHScroll(int Code, int Pos);
    void HandleVScroll(int Code, int Pos);

    // --- navigator ---
    // Links a second view that shows this view's whole image with a
    // rectangle for the visible part (nullptr unlinks). Option bits: 1 the
    // navigator's wheel zooms this view, 4 the navigator keeps its own image,
    // 8 UpdateNavigator does not paint this view, 16 the rectangle moves this
    // view only while the navigator has the focus.
    void SetNavigator(TVelloraView* Navigator, int Options = 0);
    TVelloraView* Navigator() const { return navigator_; }
    void UpdateNavigator();

    // --- selection ---
    // The view's selection is kept twice: the polygon list (record 0 of
    // SelectionPolygons, bitmap coordinates) that the tools build and the
    // grips resize, and the mask that EndSelect fills from it and that every
    // consumer reads. Operations called by programs take window coordinates
    // with vlsbClientArea and bitmap coordinates with vlsbBitmap.
    std::vector<TPoint>& SelectionPolygon() { return selPolys_[0]->Points; }
    TVLSelectionPolygon* ViewSelectionPolygon() { return selPolys_[0].get(); }
    const std::vector<std::unique_ptr<TVLSelectionPolygon>>& SelectionPolygons() const {
        return selPolys_;
    }
    TVLSelectionPolygon* NewSelectionPolygon(TColor Color1, TColor Color2, bool Sizeable,
                                             bool Animated);
    TVLMask* SelectionMask() { return mask_.get(); }
    bool HasSelection() const { return hasSelection_; }
    // The bounding box of the selection polygons in bitmap coordinates
    // (right and bottom exclusive).
    TRect SelectionBox() const;
    TVLSelectionOptions SelectionOptions = {vlsoAnimated, vlsoSizeable, vlsoMoveable,
                                            vlsoCanScroll};
    void SetSelectionOptions(TVLSelectionOptions v);
    TVLSelectionBase SelectionBase = vlsbClientArea;
    TVLSelectionBase selectionBaseBeforeMouse_ = vlsbClientArea;
    bool AddSelectionWithShift = true;
    bool ZoomSelectionSameAxes = true;
    TColor SelectionColor1 = clBlack;
    TColor SelectionColor2 = clWhite;
    void SetSelectionColor1(TColor c);
    void SetSelectionColor2(TColor c);
    double SelectionAspectRatio = -1;
    int FixedSelectionWidth = 100;
    int FixedSelectionHeight = 100;
    int MagicWandTolerance = 15;
    int MagicWandMode = 0;
    bool MagicWandMaxFilter = false;
    int SelectionGripSize = 5;
    int SelectionGripShape = 1;
    bool SelectionSideGrips = true;
    TColor SelectionGripPenColor = clBlack;
    TColor SelectionGripBrushColor = static_cast<TColor>(0x00BAFFFF);
    TBrushStyle SelectionGripBrushStyle = bsSolid;
    int SelectionGridColumns = 1;
    int SelectionGridRows = 1;
    int SelectionMaskBits = 1;
    int SelectionFillValue = 1;
    bool DisplaySelection = true;
    TColor MarkOuterColor = clWhite;
    int MarkOuterAlpha = -1;
    bool PauseAntsWhileBusy = true;
    TColor SelectionGridColor = clBlack;

    virtual void Select(int x1, int y1, int x2, int y2, int Mode);
    void SelectMagicWand(int x, int y, int Mode);
    void AddSelectionBreak();
    void Deselect();
    void MoveSelection(int dx, int dy);
    void ShowSelection(bool Draw);
    void HideSelection(bool Repaint);
    // The selection stack and the selection stream. Mode 0 loads as saved,
    // 1 moves a selection that no longer fits back inside the image, 2 keeps
    // each selected pixel in place relative to the layers' common origin (the
    // selection follows a change of the current layer). A damaged stream
    // gives false and leaves the selection as it was.
    void SaveSelection();
    bool RestoreSelection(bool Pop, int Mode);
    int SavedSelectionCount() const { return int(savedSelections_.size()); }
    void SaveSelectionToStream(TStream* Stream);
    bool LoadSelectionFromStream(TStream* Stream, int Mode);
    // Inclusive bounds in bitmap coordinates: the polygon's while a tool is
    // active, the mask's otherwise.
    int SelectionLeft();
    int SelectionTop();
    int SelectionRight();
    int SelectionBottom();
    int SelectionPointCount() const { return selPolys_[0]->Count(); }
    const std::vector<TPoint>& SelectionPoints() const { return selPolys_[0]->Points; }
    TPoint SelectionPoint(int Index) const;

    // The selection change protocol every tool follows: BeginSelectionChange
    // before the selection is touched (raises OnBeforeSelectionChange; the
    // place to take an undo snapshot), SelectionChanged once the change is
    // complete (raises OnSelectionChange).
    virtual void BeginSelectionChange();
    virtual void SelectionChanged();

    // Tool state.
    bool DrawingPolygon() const { return drawingPolygon_; }
    bool DrawingLasso() const { return drawingLasso_; }
    bool RubberActive() const { return rubberActive_; }
    bool EllipseActive() const { return ellipseActive_; }
    int DraggedGrip() const { return draggedGrip_; }
    int MoveState() const { return moveState_; }
    bool MovingRectangle() const { return movingRectangle_; }
    bool SelectionToolActive() const;
    int AntsPhase() const { return antsPhase_; }
    TRect SelectionWindowRect() const { return selectionWindowRect_; }

    // Operations of the mouse tools (window coordinates).
    void RubberRectangle(int x, int y, TShiftState Shift);
    void RubberEllipse(int x, int y, TShiftState Shift);
    void AddPoint(TVLSelectionPolygon* Rec, int x, int y);
    void AddBreak(TVLSelectionPolygon* Rec);
    void ClearPolygon(TVLSelectionPolygon* Rec);
    void DropLastPolygon(TVLSelectionPolygon* Rec);
    void DropLastPoint(TVLSelectionPolygon* Rec);
    int SelectionGripAt(int x, int y, TShiftState Shift);
    int ResizeSelectionByGrip(int Grip, int x, bool KeepAspect, int y);
    int SelectionMoveTest(int x, int y, TShiftState Shift);
    void DragSelection(int dx, bool Cut, int dy);
    // Draws grips, dashed polygons and the marching ants straight onto the
    // window; FromTimer advances the dash and ant phases.
    virtual void DrawSelectionOutline(bool FromTimer, bool CheckLock);
    // The selection fill and outer marking, drawn into the back buffer.
    void DrawSelectionIntoBuffer(TVLBitmap* Buffer);

    // --- touch gestures ---
    TVLViewerGestures* Gestures() { return gestures_.get(); }
    TVLVelloraGestureEvent OnVelloraGesture;

    bool PlayLoop = true;
    bool Playing = false;

    // --- events ---
    TViewChangingEvent OnViewChanging;
    TViewChangeEvent OnViewChange;
    TVLFinishSmoothTaskEvent OnFinishSmoothTask;
    TVLNotifyEvent OnImageChange;
    TVLNotifyEvent OnDrawBackBuffer;
    TVLOnDrawBackground OnDrawBackground;
    TVLDrawLayerEvent OnDrawLayer;
    TVLDrawLayerBoxEvent OnDrawLayerBox;
    TVLDrawLayerGrip OnDrawLayerGrip;
    TVLOnDrawCanvas OnDrawCanvas;
    TVLNotifyEvent OnPaint;
    TVLZoomEvent OnZoomIn;
    TVLZoomEvent OnZoomOut;
    TVLLayerNotify OnLayerNotify;
    TVLSpecialKeyEvent OnSpecialKey;
    TVLVirtualKeyEvent OnVirtualKey;
    TVLSetCursorEvent OnSetCursor;
    TVLNotifyEvent OnBeforeSelectionChange;
    TVLNotifyEvent OnSelectionChanging;
    TVLNotifyEvent OnSelectionChange;
    TVLNotifyEvent OnMouseInSel;
    TVLMouseInResizingGripEvent OnMouseInResizingGrip;
    TVLOnDrawPolygon OnDrawPolygon;
    TVLNotifyEvent OnProgress;
    TVLNotifyEvent OnFinishWork;
    TVLNotifyEvent OnAcquireBitmap;

    // --- overridable operations, continuing TVLView's slots (12..48) ---
    virtual void DoGesture(const TGestureInfo& Info, bool& Handled);                      // 12
    virtual void SetScrollBars(TScrollStyle v);                                           // 13
    virtual void SetMouseInteract(TVLMouseInteract v);                                    // 14 (V)
    virtual void DoViewChange(int Change);                                                // 15 (V)
    virtual void DoViewChanging(int Change, double NewValue);                             // 16
    virtual void ShiftMouseAnchors(int dx, int dy);                                       // 17 (V)
    virtual int DrawAreaWidth();                                                          // 18
    virtual int DrawAreaHeight();                                                         // 19
    virtual bool HasPaintTarget();                                                        // 20
    virtual TVLNotifyEvent GetOnProgress() { return OnProgress; }                         // 21
    virtual void SetOnProgress(TVLNotifyEvent e) { OnProgress = std::move(e); }           // 22
    virtual TVLNotifyEvent GetOnFinishWork() { return OnFinishWork; }                     // 23
    virtual void SetOnFinishWork(TVLNotifyEvent e) { OnFinishWork = std::move(e); }       // 24
    virtual TVLNotifyEvent GetOnAcquireBitmap() { return OnAcquireBitmap; }               // 25
    virtual void SetOnAcquireBitmap(TVLNotifyEvent e) { OnAcquireBitmap = std::move(e); } // 26
    virtual bool IsEmptyImage();                                                          // 27
    virtual bool IsBlankImage();                                                          // 28
    virtual void SetCurrentLayer(int Index, bool Notify, bool DeselectOthers);            // 29
    virtual void SetLegacyBitmap(bool v);                                                 // 30
    virtual void RebuildCoordinateTables();                                               // 31
    virtual void ComputeSourceRect();                                                     // 32
    virtual void ComputeImageLayout();                                                    // 33
    virtual void DoLayerNotify(int Layer, TVLLayerEvent Event);                           // 34
    virtual void DrawSelectionGrid(TCanvas* Canvas);                                      // 35
    virtual void AfterLayerDrawn(int Index, TVLBitmap* Buffer, const TRect* Clip);        // 36 (V)
    virtual void SetDpiX(int Dpi);                                                        // 37
    virtual void SetDpiY(int Dpi);                                                        // 38
    virtual void RenderToBackBuffer(TVLBitmap* Buffer, uint8_t** BufferRows, const TRect* Clip,
                                    bool DrawBackground, bool DrawOverlays); // 39 (V)
    virtual void ZoomCore(double z);                                         // 40
    virtual void ZoomCoreX(double z);                                        // 41
    virtual void ZoomCoreY(double z);                                        // 42
    virtual void SelectRectangle(int x1, int y1, int x2, int y2, bool KeepInside = false,
                                 bool Square = false, int Mode = 0); // 43 (V)
    virtual void AddSelectionPoint(int x, int y);                            // 44 (V)
    virtual void EndSelect();                                                // 45
    virtual void RemoveLayer(int Index);                                     // 46 (V)
    virtual void AssignFrom(TObject* Source);                                // 47 (V)
    virtual void SetDpi(int Dpi);                                            // 48

    void SetBackground(TColor Value) override;
    void ImageChanged() override;
    void EndPaintLock() override;

    int DpiX() const { return dpiX_; }
    int DpiY() const { return dpiY_; }

  protected:
    // The window rectangle (right and bottom exclusive) that a layer above
    // layer 0 overwrites whole with its own pixels in this frame, so layer 0
    // is not drawn there; empty where layer 0 is drawn whole.
    TRect RectCoveredAboveLayer0(TVLBitmap* Buffer);
    // Whether AfterLayerDrawn draws into the buffer: the frame then draws
    // every layer whole, also under the layers above it.
    virtual bool DrawsAfterEachLayer() const { return false; }
    // What the undo store reads and writes of this view.
    TVLBitmap* UndoImage() override { return VLBitmap(); }
    int UndoLayerCount() override { return LayerCount(); }
    int UndoCurrentLayer() override { return currentLayer_; }
    TVLUndoLayerId UndoLayerId(int Index) override;
    TVLBitmap* UndoLayerBitmap(int Index) override;
    void UndoGetLayerState(int Index, TVLUndoLayerState& State) override;
    void UndoSetLayerState(int Index, const TVLUndoLayerState& State) override;
    bool UndoSaveStream(TVLUndoSource Source, TStream& Stream) override;
    bool UndoLoadStream(TVLUndoSource Source, TStream& Stream) override;
    void UndoChanged(TVLUndoSource Source, int Layer) override;
    void UndoStepSaved(TVLUndoSource Source) override { DoSaveUndo(Source); }
    void UndoProcDetached(TVelloraProc* Proc) override;
    // The layers' identities and the current index, written before a
    // snapshot of the whole stack: a stack loaded back takes them again, so
    // older steps of single layers still find their layers.
    void SaveUndoLayerIds(TStream& Stream);
    bool ReadUndoLayerIds(TStream& Stream, std::vector<TVLGuid>& Ids, int& Current);
    void ApplyUndoLayerIds(const std::vector<TVLGuid>& Ids, int Current);

    // Framework handlers.
    // After the form was read the view lays itself out once.
    void Loaded() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyUp(uint16_t& Key, TShiftState Shift) override;
    void WndProc(TMessage& Message) override;

    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void DblClick() override;
    void HandleMouseWheel(int Delta, int x, int y, bool Ctrl);
    void HandleScroll(bool Horz, int Code, int Pos);
    void Resize() override;
    bool CanScroll();
    bool HasLayerMode() const;
    void ArmDelayedFilter();
    void SyncLayers();
    void PresentBackBuffer(const TRect& R);
    // Paints the background style and the wall paper into a 24-bit buffer;
    // Clip (inclusive edges) limits the pixels written.
    void PaintBackground(TVLBitmap* Buffer, const TRect* Clip);
    bool LayerUsesViewGeometry(int Index) const;
    bool Layer0CoversBufferOpaquely(TVLBitmap* Buffer);
    void CompositeWithViewGeometry(TVLLayer* L, TVLBitmap* Buffer, const TRect* Clip,
                                   TResampleFilter Filter, bool FirstOverSolid);
    void CompositeWithLayerGeometry(int Index, TVLBitmap* Buffer, const TRect* Clip,
                                    TResampleFilter Filter);
    // A layer's place in the window and the source rectangle drawn there.
    struct TLayerPlacement {
        int A = 0, B = 0, C = 0, D = 0;     // window left, top, width, height
        int sx = 0, sy = 0, sw = 0, sh = 0; // source rectangle
    };
    bool PlaceLayer(const TVLLayer* L, TVLBitmap* Src, TLayerPlacement& P) const;
    static std::vector<TRect> PartsAround(TVLBitmap* Buffer, const TRect* Clip, const TRect& Hole);
    bool Layer0RepeatsRows() const;
    // The filter a layer is drawn with in this frame.
    TResampleFilter FrameFilterOf(const TVLLayer* L) const;
    // The image rectangle in window coordinates (right and bottom exclusive).
    TRect ImageRectInBuffer() const;
    void DropShadow(TVLBitmap* Buffer, const TRect& Img, const TRect* Clip);
    void SoftShadow(TVLBitmap* Buffer, const TRect& Img, const TRect* Clip);
    void ChessboardInto(TVLBitmap* Buffer, const TRect& Area, int x0, int y0, const TRect* Clip);
    void DrawInteractionHint(TCanvas* Canvas);
    void DrawGuideLines(TCanvas* Canvas);
    void DrawPixelGrid(TVLBitmap* Buffer);
    void DrawLayerFramesAndGrips(TVLBitmap* Buffer);
    void CompositeLayer(int Index, TVLBitmap* Buffer, uint8_t** BufferRows, const TRect* Clip,
                        TResampleFilter Filter, bool FirstOverSolid);
    void ApplyAutoFit();
    void UpdateScrollBars(int MaxX, int MaxY);
    void LayerMouseDown(TShiftState Shift, int x, int y);
    void LayerMouseMove(TShiftState Shift, int x, int y);
    void LayerMouseUp(TShiftState Shift, int x, int y);
    void ResizeLayerStep(int Grip, int x, int y, int px, int py, bool KeepAspect);
    void RebuildBlurredBackground();
    void ComputeRotatedCorners(TVLLayer* L);
    void PrepareMagnifier(TVLLayer* L, TVLBitmap* Buffer, TResampleFilter Filter);
    static TRect RotatedLayerBox(const TVLLayer* L);
    void ApplyMask(TVLLayer* L, TVLLayer* Mask, std::unique_ptr<TVLBitmap>& Saved);
    void RestoreMask(TVLLayer* L, std::unique_ptr<TVLBitmap>& Saved);
    void ApplyOutsideMask(TVLLayer* L, std::unique_ptr<TVLBitmap>& Saved);
    void ApplyCursorToControl(TCursor c);

    // Mouse state from press to release.
    struct MouseState {
        bool Down = false;
        TMouseButton Button = mbLeft;
        TPoint Press;      // raw
        TPoint PressImage; // clamped to the visible image
        TPoint PressLayer; // clamped to the current layer's frame (+1)
        TPoint Previous;
        int PressOffsetX = 0;
        int PressOffsetY = 0;
        TResampleFilter FilterBefore = rfNone;
        bool Moved = false;
    } mouse_;

    // Layer editing state.
    int movingLayer_ = -1;
    int rotatingLayer_ = -1;
    int rotCenterLayer_ = -1;
    int draggedLayerGrip_ = 0;
    TRect resizeStartFrame_;
    double layerAspect_ = 1.0;
    double rotationAngle_ = 0;
    bool layerChanged_ = false;
    bool layerUndoSaved_ = false; // this mouse operation saved its undo step
    TVelloraProc* proc_ = nullptr; // not owned
    int layersUndoBusy_ = 0;       // inside a layer-wide operation that saved its step
    // Saves one step of the whole stack before ApplyLayerSizes or
    // ApplyLayerRotations turn sizes or rotations into pixels (unless an
    // outer operation saved it already): the single-layer steps of the
    // mouse edits do not hold every layer's pixels.
    void SaveBakeUndo(int Which, bool Rotations);

    uint8_t updateReason_ = 0;
    bool backBufferDirty_ = true;
    bool fullRepaint_ = true;

    bool Designing() const;
    void InvalidateWindow();
    // Size message of the window: Update for the new drawing area.
    void HandleResize();
    // ComputeSourceRect and RebuildCoordinateTables until both agree.
    void RecomputeDrawing();

  private:
    friend class TVLLayer;
    void AfterOffsetsChanged(bool X, bool Y);
    int CenterOffsetForZoom(double z, bool Horizontal);
    void SetZoomAxes(double z, int Axes);
    void FitMargins(bool ForAutoFit, int& mx, int& my);
    void SetBarState(int Bar, int Min, int Max, int Page, int Pos, bool Enabled);
    void StoreZoomX(double z);
    void StoreZoomY(double z);
    void UpdateBody();
    void SmoothScrollStep();
    void DrawVersionText(TCanvas* Canvas);
    void EnsureOverlayTimer();
    void UpdateOverlayTimer();
    void RegisterCursors();

    // Image and layers.
    std::unique_ptr<TBitmap> legacyTBitmap_; // the framework bitmap the image wraps
    std::vector<std::unique_ptr<TVLLayer>> layers_;
    int currentLayer_ = 0;
    int staleLayer_ = -1;
    bool legacyBitmap_ = true;
    int bitmapWidth_ = 0;
    int bitmapHeight_ = 0;
    int lastUpdateW_ = -1;
    int lastUpdateH_ = -1;
    bool modified_ = false;
    int dpiX_ = 96;
    int dpiY_ = 96;

    // Zoom, offsets and layout.
    double zoomX_ = 100, zoomY_ = 100;
    double zx_ = 1, zy_ = 1, izx_ = 1, izy_ = 1;
    int viewX_ = 0, viewY_ = 0;
    TVLHorizAlign horizAlign_ = vlhaCenter;
    TVLVertAlign vertAlign_ = vlvaCenter;
    int zoomedW_ = 0, zoomedH_ = 0;
    int originX_ = 0, originY_ = 0;
    int visibleW_ = 0, visibleH_ = 0;
    int srcX_ = 0, srcY_ = 0, srcW_ = 0, srcH_ = 0;
    int drawnW_ = 0, drawnH_ = 0;
    TVLCoordTable tableX_, tableY_;

    // Scroll bars.
    TScrollStyle scrollBars_ = ssBoth;
    bool showDisabledScrollBars_ = false;
    double scrollScaleX_ = 1.0, scrollScaleY_ = 1.0;
    bool hsbShown_ = false, vsbShown_ = false;
    TVLScrollBarParams hsbParams_, vsbParams_;
    TVLMouseWheelParams wheelParams_;

    // Locks.
    int updateLockCount_ = 0;
    bool updating_ = false;
    int updateRuns_ = 0;

    // Painting.
    std::unique_ptr<TVLBitmap> backBuffer_;
    TVLBackgroundStyle backgroundStyle_ = vlbsSolid;
    TColor secondBackground_ = clBlue;
    int chessboardSize_ = 16;
    TBrushStyle chessboardBrushStyle_ = bsSolid;
    bool useSecondChessboardColor_ = false;
    std::unique_ptr<TPicture> wallPaper_;
    TVLWallPaperStyle wallPaperStyle_ = vlwoNormal;
    std::unique_ptr<TVLBitmap> blurred_;
    bool blurredStale_ = true;
    TVLDisplayGridKind gridKind_ = vldgNone;
    TResampleFilter zoomFilter_ = rfNone;
    TResampleFilter restoreFilter_ = rfNone;
    bool delayZoomFilter_ = false;
    int delayedFilterTicks_ = 0;
    int viewBusyTicks_ = 0;
    std::shared_ptr<TTimer> overlayTimer_; // shared_ptr: TTimer may be incomplete here
    bool drawVersion_ = false;
    bool enableHints_ = true;
    bool doubleBuffer_ = true;
    bool enableAlpha_ = true;
    bool autoFit_ = false, autoShrink_ = false, autoStretch_ = false;
    bool firstPaintDone_ = false;
    std::unique_ptr<TPen> framePen_;
    std::vector<int> colMap_, rowMap_; // window tables handed to the scaled drawing

    // Interaction.
    TVLMouseInteract mouseInteract_;
    std::shared_ptr<TTimer> smoothTimer_;
    int smoothTargetX_ = 0, smoothTargetY_ = 0;
    TCursor rememberedCursor_ = crVLViewDefault;
    TCursor savedScreenCursor_ = crDefault;
    bool screenCursorSaved_ = false;
    std::shared_ptr<TTimer> deadTimer_; // a stopped timer, released after its callback
    bool shiftCursor_ = false;
    std::u16string hintText_, hintTemplate_;
    int hintX_ = 0, hintY_ = 0;

    // Navigator link (the navigator is not owned).
    TVelloraView* navigator_ = nullptr;
    TVLChangeListener* navigatorListener_ = nullptr;
    int navigatorOptions_ = 0;
    // Set on a view that serves as another view's navigator: that link's
    // options (bit 2 darkens the picture outside the rectangle).
    int navigatorHostOptions_ = -1;
    bool updatingNavigator_ = false;
    void NavigatorSelectionMoved();
    // Gone, a bitmap of this view, is about to be freed. A navigator sharing
    // it takes Next instead (this view's current image when Next is null),
    // or a copy of Gone when there is nothing else to show.
    void NavigatorLosesBitmap(TVLBitmap* Gone, TVLBitmap* Next);
    // On a navigator: the rectangle being dragged (bitmap coordinates of the
    // press and of the rectangle then).
    bool navigatorDragging_ = false;
    TPoint navigatorDragFrom_;
    TRect navigatorDragBox_;
    // The navigator's own handling of its rectangle; true when the event was
    // the navigator's.
    bool NavigatorMouseDown(TMouseButton Button, int X, int Y);
    bool NavigatorMouseMove(int X, int Y);
    bool NavigatorMouseUp();
    void MoveNavigatorRectangle(int Left, int Top);

    // Selection.
    std::vector<std::unique_ptr<TVLSelectionPolygon>> selPolys_;
    std::unique_ptr<TVLMask> mask_;
    bool hasSelection_ = false;
    bool drawingPolygon_ = false;
    bool drawingLasso_ = false;
    bool rubberActive_ = false;
    bool ellipseActive_ = false;
    int draggedGrip_ = 0;
    int moveState_ = -1;
    bool movingRectangle_ = false;
    bool selectionMoved_ = false;
    int polygonCountAtPress_ = 0;
    TRect gripStartRect_;
    int antsPhase_ = 0;
    std::vector<std::unique_ptr<TStream>> savedSelections_;
    TRect selectionWindowRect_;
    bool autoScrolling_ = false;
    bool outlinePixelMade_ = false;
    bool polygonFinishedByDoubleClick_ = false;
    // The rubber line of the polygon tool as last drawn (window coordinates).
    bool rubberLineShown_ = false;
    TPoint rubberFrom_, rubberTo_;
    bool IsNavigatorView() const { return navigatorHostOptions_ >= 0; }
    int ImageWidth() const;
    int ImageHeight() const;
    TPoint ToSelectionBitmap(int x, int y) const;
    void MovePolygon(TVLSelectionPolygon* Rec, int dx, int dy, bool Cut);
    void DrawRubberLine(int x, int y);
    void EraseRubberLine();
    void FinishRubberSelection(TShiftState Shift);
    void FinishPolygonSelection(TShiftState Shift);
    void SelectionMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y, bool& Taken);
    void SelectionMouseMove(TShiftState Shift, int X, int Y, bool& Taken);
    void SelectionMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    void SelectionHoverCursor(TShiftState Shift, int X, int Y);
    void RaiseSelectionEvent(const TVLNotifyEvent& Event);
    void DrawRecordDashes(TVLSelectionPolygon* Rec, int Index, TCanvas* Canvas);
    void DrawSelectionGripsOf(TVLSelectionPolygon* Rec, TCanvas* Canvas);
    void DrawGridOver(TCanvas* Canvas, const TRect& Box);
    void DrawAnts(TCanvas* Canvas, const TRect& Dest, const TRect& Src);

    // Touch gestures.
    std::unique_ptr<TVLViewerGestures> gestures_;
    double gestureStartDistance_ = 0;
    double gestureStartZoom_ = 100;
    TPoint gestureStartLocation_;
    int gestureStartViewX_ = 0, gestureStartViewY_ = 0;
    int gestureStartLayerX_ = 0, gestureStartLayerY_ = 0;
    double gestureStartRotation_ = 0;
    void HandleGestureNotify();
    void HandleGesture(TMessage& Message);
};
