// The vector object record and the small types it is made of.
//
// A TVLVObjectRecord is one object of the vector layer: its two defining
// points, its kind and every drawing attribute. Records live in the object
// heap of TVLVObjectStore (vlvect_store.h) and are addressed by handles.
//
// Invariants:
// - Owned parts (Text, Font, memo formats, curve points, vertices, shadow,
//   extension, owned user data) belong to exactly one record. Records are
//   move-only; a copy that follows the layer's copying rules is made by
//   TVLVObjectStore::AddObjectCopy, never by assignment.
// - CurvePoints.size() is the curve point count, PolylinePoints.size() the
//   vertex count; PolylineCapacity is the allocated vertex count the stream
//   format and the growth rule talk about (never below the vertex count).
// - When MemoCharFormatIndex is not empty it holds one entry per character of
//   Text, each a valid index into MemoCharFormats.
// - Fields marked "not stored" are scratch values of drawing and interaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "common/color.h"
#include "common/enums.h"
#include "common/geometry.h"
#include "common/tset.h"
#include "textedit/vlcharformat.h"

class TStream;
class TVLBitmap;
class TVLCanvas;
struct TVLVObjectRecord;

// Special object handles.
constexpr int32_t VLV_TEMPLATE_OBJECT = -1;
constexpr int32_t VLV_LAST_ADDED_OBJECT = -2;
constexpr int32_t VLV_ALL_OBJECTS = -3;
constexpr int32_t VLV_NO_OBJECT = -4;
constexpr int32_t VLV_SELECTED_OBJECTS = -9;

// A coordinate that marks a point not yet placed (angle points, label points).
constexpr int32_t VLV_POINT_NOT_SET = -1000000;

enum TVLVObjectKind : uint8_t {
    vlkNone = 0,
    vlkLine = 1,
    vlkBox = 2,
    vlkEllipse = 3,
    vlkArc = 4,
    vlkBitmap = 5,
    vlkText = 6,
    vlkRuler = 7,
    vlkPolyline = 8,
    vlkAngle = 9,
    vlkMemo = 10,
    vlkLineLabel = 11,
    vlkExtended = 12,
};

// Kinds that always carry a text and a font.
constexpr bool VLVKindHasText(TVLVObjectKind k) {
    return k == vlkText || k == vlkLineLabel || k == vlkExtended;
}
// Kinds that always carry a font (the text kinds, rulers, angles and memos).
constexpr bool VLVKindHasFont(TVLVObjectKind k) {
    return VLVKindHasText(k) || k == vlkRuler || k == vlkAngle || k == vlkMemo;
}

enum TVLVObjectStyleItem : uint8_t {
    vlvsSelectable = 0,
    vlvsMoveable = 1,
    vlvsSizeable = 2,
    vlvsVisible = 3,
    vlvsNoGrips = 4,
};
// Stored as one byte, bit 0 first.
using TVLVObjectStyle = TSet<TVLVObjectStyleItem, 8>;

constexpr TVLVObjectStyle VLVDefaultObjectStyle() {
    return TVLVObjectStyle{vlvsSelectable, vlvsMoveable, vlvsSizeable, vlvsVisible};
}

// Index into the table of font qualities given to the font when realised.
enum TVLFontQuality : uint8_t {
    vlfqAntialiased = 0,
    vlfqClearType = 1,
    vlfqClearTypeNatural = 2,
    vlfqDefault = 3,
    vlfqDraft = 4,
    vlfqNonAntialiased = 5,
    vlfqProof = 6,
};

// The operating-system quality code for a TVLFontQuality (default for
// out-of-range codes read from a stream).
constexpr uint8_t VLFontQualityCode(TVLFontQuality q) {
    constexpr uint8_t table[7] = {4, 5, 6, 0, 1, 3, 2};
    return q <= vlfqProof ? table[q] : 0;
}

// The object's font: the fields of the desktop's wide logical-font record.
// Height follows the desktop convention (negative: character height in
// pixels); Escapement rotates texts and labels in tenths of a degree. The
// stored form is 92 bytes, written field by field in this order.
struct TVLVLogFont {
    int32_t Height = 0;
    int32_t Width = 0;
    int32_t Escapement = 0;
    int32_t Orientation = 0;
    int32_t Weight = 400;
    uint8_t Italic = 0;
    uint8_t Underline = 0;
    uint8_t StrikeOut = 0;
    uint8_t CharSet = 1; // default character set
    uint8_t OutPrecision = 0;
    uint8_t ClipPrecision = 0;
    uint8_t Quality = 0;
    uint8_t PitchAndFamily = 0;
    char16_t FaceName[32] = {};

    static constexpr int kStoredSize = 92;

    std::u16string Face() const;
    // Stores at most 31 characters and always terminates.
    void SetFace(const std::u16string& face);
    bool operator==(const TVLVLogFont&) const = default;
};
static_assert(sizeof(TVLVLogFont) == TVLVLogFont::kStoredSize);

// One distinct character format of a memo (280 bytes): shared with the memo
// editor, which sits below the layer, so it lives with the editor.

// Drop shadow settings of one object.
struct TVLVSoftShadow {
    bool Enabled = false;
    double Radius = 3.0;
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
    int32_t Intensity = 100;
    uint8_t ShadowColor[3] = {0, 0, 0}; // blue, green, red
    bool operator==(const TVLVSoftShadow&) const = default;
};

// An extension object draws and stores an object of kind vlkExtended. The
// layer keeps a registry of extension classes by name for loading; none is
// registered by the pack itself.
class TVLVExtension {
  public:
    virtual ~TVLVExtension() = default;
    // The registered class name, written before the extension's data.
    virtual std::string ClassName() const = 0;
    // A copy for another record; it is told its new record and handle.
    virtual std::unique_ptr<TVLVExtension> Clone(TVLVObjectRecord* NewRecord,
                                                 int32_t Handle) const = 0;
    // Draws into Target; the box is in target coordinates.
    virtual void Draw(TVLBitmap* Target, TVLCanvas* Canvas, int X1, int Y1, int X2, int Y2,
                      double ZoomY, double ZoomX, bool DrawingAlpha) = 0;
    virtual void SaveToStream(TStream& Stream) const = 0;
    virtual void LoadFromStream(TStream& Stream) = 0;
    // Mouse and key input in miObjectSelect (window coordinates; Button and
    // Shift as the framework's codes: 0 left, 1 right, 2 middle, and the
    // shift-state bits). An extension that takes no input keeps these.
    virtual void MouseDown(int /*Button*/, uint32_t /*Shift*/, int /*X*/, int /*Y*/) {}
    virtual void MouseMove(uint32_t /*Shift*/, int /*X*/, int /*Y*/) {}
    virtual void MouseUp(int /*Button*/, uint32_t /*Shift*/, int /*X*/, int /*Y*/) {}
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}
    virtual void KeyDown(uint16_t /*CharCode*/, uint32_t /*Shift*/) {}
};

// The registry of extension classes by name, used when objects are read
// from a stream. Registering a name again replaces its factory.
using TVLVExtensionFactory = std::unique_ptr<TVLVExtension> (*)();
void VLVRegisterExtensionClass(const std::string& Name, TVLVExtensionFactory Factory);
// A new extension of a registered class; null for an unknown name.
std::unique_ptr<TVLVExtension> VLVCreateExtension(const std::string& Name);

struct TVLVObjectRecord {
    TVLVObjectRecord() = default;
    TVLVObjectRecord(TVLVObjectRecord&&) noexcept = default;
    TVLVObjectRecord& operator=(TVLVObjectRecord&&) noexcept = default;
    TVLVObjectRecord(const TVLVObjectRecord&) = delete;
    TVLVObjectRecord& operator=(const TVLVObjectRecord&) = delete;

    int32_t X1 = 0, Y1 = 0, X2 = 63, Y2 = 63;
    TVLVObjectKind Kind = vlkNone;
    int32_t Transparency = 255;
    // Caller data. When UserDataLength is above 0 the data lives in
    // OwnedUserData (UserData points at it), is freed with the object and is
    // streamed; otherwise UserData is the caller's pointer, never freed here.
    void* UserData = nullptr;
    int32_t UserDataLength = 0;
    std::vector<uint8_t> OwnedUserData;
    bool KeepAspectRatio = false;
    uint8_t BlendOperation = 0;
    int32_t Layer = 0;
    uint8_t LineStartShape = 0, LineEndShape = 0;
    int32_t ShapeWidth = 10, ShapeHeight = 20;
    TColor LabelBrushColor = clWhite;
    uint8_t LabelBrushStyle = 0;
    uint8_t LabelPosition = 1;
    uint8_t LabelShape = 1;
    TRect LabelBox{}; // image coordinates as last drawn; not stored
    TColor PenColor = clWindowText;
    uint8_t PenStyle = 0; // framework pen style; 5 is clear
    int32_t PenWidth = 1;
    TColor BrushColor = clWhite;
    uint8_t BrushStyle = 1; // framework brush style; 1 is clear
    bool Highlight = false;
    double ArcStartAngle = 0.0, ArcEndAngle = 2.0 * std::numbers::pi;
    int32_t BitmapIndex = -1;
    bool BitmapBorder = false;
    std::optional<std::u16string> Text;
    std::optional<TVLVLogFont> Font;
    TVLFontQuality FontQuality = vlfqAntialiased;
    uint8_t TextAlign = 0; // 0 left, 1 right, 2 centre, 3 justified
    bool TextAutoSize = false;
    bool MemoSingleFont = true;
    std::vector<TDPoint> CurvePoints; // fractions (0..1) of the box width and height
    int32_t CurveCharAngle = -10;     // tenths of a degree; -10 follows the curve
    bool TextEditable = true;
    bool TextMirror180 = false;
    std::vector<int32_t> MemoCharFormatIndex;
    std::vector<TVLCharFormat> MemoCharFormats;
    int32_t MemoLineSpacing = 0;
    TColor MemoBorderColor = clWhite;
    uint8_t MemoBorderStyle = 0;
    int32_t MemoLineHeight = 0;
    bool MemoHasBackground = false;
    double MemoMarginLeft = 0, MemoMarginTop = 0, MemoMarginRight = 0, MemoMarginBottom = 0;
    uint8_t MemoBackgroundStyle = 0;
    std::string Name; // Windows-1252
    uint8_t Reserved[4] = {};
    TVLVObjectStyle Style = VLVDefaultObjectStyle();
    TVLUnits RulerUnit = vluPIXELS;
    uint8_t RulerType = 2;
    std::vector<TPoint> PolylinePoints;
    int32_t PolylineCapacity = 0;
    // Frame of PolylinePoints mapped onto the box: Left/Top are min x/min y,
    // Right/Bottom are max x/max y (inclusive).
    TRect PolylineBounds{};
    bool PolylineClosed = false;
    std::vector<TPoint> PolylineScreenCache; // scratch of drawing; never copied or stored
    TPoint AnglePoints[3] = {{0, 0}, {50, 0}, {50, 50}};
    TRect SavedBox{};          // box at the start of a mouse move or resize
    TRect DrawnBounds{};       // target rectangle of the last drawing; not stored
    int32_t DrawnPenWidth = 0; // not stored
    TVLVSoftShadow SoftShadow;
    std::unique_ptr<TVLVExtension> Extension;
    int32_t Group = 0;

    int32_t CurvePointCount() const { return static_cast<int32_t>(CurvePoints.size()); }
    int32_t PolylinePointCount() const { return static_cast<int32_t>(PolylinePoints.size()); }
};

// Framework pen and brush style codes used by the record.
constexpr uint8_t VLV_PEN_SOLID = 0;
constexpr uint8_t VLV_PEN_CLEAR = 5;
constexpr uint8_t VLV_BRUSH_SOLID = 0;
constexpr uint8_t VLV_BRUSH_CLEAR = 1;
