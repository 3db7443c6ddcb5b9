// TVLBitmap and its family: the one raster container of the pack.
//
// Invariants of a TVLBitmap:
// - Rows are addressed top-down: ScanLine(0) is the top row whatever the
//   storage order underneath (bottom-up single block, top-down segments,
//   top-down file pages, the framework bitmap's bottom-up rows).
// - RowLen() is always the row length computed from Width, the bits per pixel
//   of the format and RowAlignment (bits), as a 64-bit value; every row of the
//   storage is exactly that long.
// - An empty bitmap (IsEmpty) holds no storage that belongs to it; its format
//   may still be recorded.
// - The alpha channel, when present, is a vl8g bitmap of the same size marked
//   IsAlphaChannel; an alpha channel never has an alpha channel of its own.
// - In vlFile location only the row returned by the last ScanLine call is
//   valid, plus the rows handed out by ScanLineKeep until they are released.
// - In vlTBitmap location the framework bitmap is the source of truth for
//   size and format; the accessors re-read it.
//
// A bitmap is used by one thread at a time; nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/color.h"
#include "common/enums.h"
#include "common/geometry.h"
#include "common/tset.h"
#include "common/vl_exception.h"

class TBitmap;      // framework bitmap (platform/forms/graphics.h)
class TCanvas;      // framework canvas (platform/forms/graphics.h)
class TStream;      // platform/forms/streams.h
class TVLMask;      // bitmap/vlmask.h
class TVLCanvas;    // canvas/vlcanvas.h; bitmap only carries it
class TVelloraView; // the view that owns a bitmap; never owned here
class TVLBitmap;
class TVLFileBuffer; // common/tempfile.h

// Arguments of the per-format render loops of scaled drawing. The type is
// defined by the scaled-drawing code (bitmap/vlscaled.h); the container only
// carries the virtual slots that take it.
struct TVLRenderLoopArgs;

// ---------------------------------------------------------------------------
// Pixel formats and their tables
// ---------------------------------------------------------------------------

enum TVLPixelFormat : uint8_t {
    vlNone = 0,
    vl1g = 1,     // packed bits, MSB leftmost; 1 white, 0 black
    vl8p = 2,     // palette index
    vl8g = 3,     // gray 0..255
    vl16g = 4,    // gray 0..65535
    vl24RGB = 5,  // bytes B, G, R
    vl32f = 6,    // float gray 0.0..1.0
    vlCMYK = 7,   // bytes C, M, Y, K, each inverted (255 = no ink)
    vlRGB48 = 8,  // words R, G, B (red first)
    vlCIELab = 9, // byte L*x2.55, signed a*, signed b*
    vl32RGB = 10, // bytes B, G, R, fourth
};
constexpr int VLPixelFormatCount = 11;
using TVLPixelFormatSet = TSet<TVLPixelFormat, 16>;

struct TVLPixelFormatInfo {
    int BitsPerPixel;
    int Channels;
    int BytesPerChannel; // 0 for vl1g (packed bits)
    const char* Name;
};
// Indexed by the format value; out-of-range values answer the vlNone entry.
const TVLPixelFormatInfo& VLPixelFormatInfo(int pixelFormat);
inline int VLBitsPerPixel(TVLPixelFormat f) {
    return VLPixelFormatInfo(f).BitsPerPixel;
}
inline int VLChannelCount(TVLPixelFormat f) {
    return VLPixelFormatInfo(f).Channels;
}
const char* VLPixelFormatName(TVLPixelFormat f);

// Row length in bytes of `width` pixels of `bitsPerPixel` bits with a row
// alignment of `alignBits` bits (32: the usual 4-byte rows; 8: unpadded).
// Negative when the result does not fit in 64 bits.
int64_t VLRowLength(int64_t width, int bitsPerPixel, int alignBits);

enum TVLLocation : uint8_t { vlMemory = 0, vlFile = 1, vlTBitmap = 2 };

// Access mode flags for rows paged from a file: read fills a fetched row from
// the file, write writes it back on release. Stored as a set (bits 1 and 2).
enum TVLAccessFlag : uint8_t { vlaRead = 0, vlaWrite = 1 };
using TVLAccess = TSet<TVLAccessFlag, 2>;
inline constexpr TVLAccess vlaReadWrite{vlaRead, vlaWrite};

// ---------------------------------------------------------------------------
// Pixel records
// ---------------------------------------------------------------------------

// A 24-bit colour as stored in vl24RGB rows: blue, green, red.
struct TRGB {
    uint8_t b = 0, g = 0, r = 0;
    bool operator==(const TRGB&) const = default;
};
static_assert(sizeof(TRGB) == 3);

// Raw vl32RGB pixel: blue, green, red, fourth byte.
struct TRGBA {
    uint8_t b = 0, g = 0, r = 0, a = 0;
    bool operator==(const TRGBA&) const = default;
};
static_assert(sizeof(TRGBA) == 4);

// Raw vlRGB48 pixel: red first.
struct TRGB48 {
    uint16_t r = 0, g = 0, b = 0;
    bool operator==(const TRGB48&) const = default;
};
static_assert(sizeof(TRGB48) == 6);

// Raw vlCMYK pixel, each byte inverted (255 means no ink).
struct TCMYK {
    uint8_t c = 0, m = 0, y = 0, k = 0;
    bool operator==(const TCMYK&) const = default;
};
static_assert(sizeof(TCMYK) == 4);

// Raw vlCIELab pixel.
struct TCIELab {
    uint8_t l = 0;
    int8_t a = 0, b = 0;
    bool operator==(const TCIELab&) const = default;
};
static_assert(sizeof(TCIELab) == 3);

// Colours given as integers to SetPixelRGB and the palette are 0x00RRGGBB.
constexpr uint32_t VLRGBToInt(TRGB c) {
    return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}
constexpr TRGB VLIntToRGB(uint32_t v) {
    return TRGB{uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF), uint8_t((v >> 16) & 0xFF)};
}
// A framework TColor (0x00BBGGRR, system colours resolved) as a triple.
TRGB VLTColorToRGB(TColor c);

// ---------------------------------------------------------------------------
// Blend operations (merging and scaled drawing)
// ---------------------------------------------------------------------------

enum TVLBlendOperation : uint8_t {
    vlboNormal = 0,
    vlboAdd = 1,
    vlboDifference = 2,
    vlboDivide = 3,
    vlboMultiply = 4,
    vlboOr = 5,
    vlboAnd = 6,
    vlboXor = 7,
    vlboLighten = 8,
    vlboDarken = 9,
    vlboAverage = 10,
    vlboScreen = 11,
    vlboNegation = 12,
    vlboExclusion = 13,
    vlboOverlay = 14,
    vlboHardLight = 15,
    vlboSoftLight = 16,
    vlboSoftLight2 = 17,
    vlboColorDodge = 18,
    vlboColorBurn = 19,
    vlboInverseColorDodge = 20,
    vlboInverseColorBurn = 21,
    vlboSoftDodge = 22,
    vlboSoftBurn = 23,
    vlboReflect = 24,
    vlboGlow = 25,
    vlboFreeze = 26,
    vlboHeat = 27,
    vlboSubtract = 28,
    vlboInterpolation = 29,
    vlboStamp = 30,
    vlboRed = 31,
    vlboGreen = 32,
    vlboBlue = 33,
    vlboHue = 34,
    vlboSaturation = 35,
    vlboColor = 36,
    vlboLuminosity = 37,
    vlboGrayAnaglyph = 38,
    vlboRedCyanAnaglyph = 39,
    vlboDuboisAnaglyph = 40,
    vlboEvenRows = 41,
    vlboOddRows = 42,
    vlboLuminosityYCbCr = 43,
};
constexpr int VLBlendOperationCount = 44;

// Combines source s into destination d in place by `op`. `destRow` is the
// destination row number (the row-interleaving operations use it). Values of
// op outside 0..43 leave d unchanged. Gray weights come from the settings.
void VLBlendPixel(int op, const TRGB& s, TRGB& d, int destRow);
// The same over a row span of `count` pixels; chosen once per call.
void VLBlendRow(int op, const TRGB* s, TRGB* d, int count, int destRow);

// ---------------------------------------------------------------------------
// Opaque records carried by a bitmap
// ---------------------------------------------------------------------------

// A colour profile. Its content belongs to image input/output; the container
// only carries it and copies the image profile on Assign.
class TVLICC {
  public:
    std::vector<uint8_t> ProfileData;
    bool IsDefault = true;
    void Assign(const TVLICC& source) { *this = source; }
    void SetDefault() {
        ProfileData.clear();
        IsDefault = true;
    }
};

// Base of the image parameter record that input/output attaches to a bitmap.
// Assign copies it through Clone/AssignFrom when both bitmaps carry one.
class TVLImageParams {
  public:
    virtual ~TVLImageParams() = default;
    virtual std::unique_ptr<TVLImageParams> Clone() const = 0;
    virtual void AssignFrom(const TVLImageParams& source) = 0;
};

// ---------------------------------------------------------------------------
// TVLBaseBitmap: the storage contract of every raster container
// ---------------------------------------------------------------------------

class TVLBaseBitmap {
  public:
    virtual ~TVLBaseBitmap() = default;

    // Slot order is part of the design: overrides read the same way.
    virtual uint8_t* ScanLine(int row) = 0;                             // 0
    virtual int BitCount() = 0;                                         // 1
    virtual int Height() = 0;                                           // 2
    virtual int Width() = 0;                                            // 3
    virtual void SetWidth(int value) = 0;                               // 4
    virtual void SetHeight(int value) = 0;                              // 5
    virtual TVLPixelFormat PixelFormat() = 0;                           // 6
    virtual int64_t RowLen() = 0;                                       // 7
    virtual uint8_t* PaletteBuffer() = 0;                               // 8
    virtual uint32_t PaletteColor(int index) = 0;                       // 9 (0x00RRGGBB)
    virtual void SetPaletteColor(int index, uint32_t color) = 0;        // 10
    virtual int PaletteUsed() = 0;                                      // 11
    virtual int PaletteColors() = 0;                                    // 12
    virtual void SetPaletteColors(int value) = 0;                       // 13
    virtual bool Allocate(int width, int height, TVLPixelFormat f) = 0; // 14
    virtual void Assign(TVLBaseBitmap* source) = 0;                     // 15
    virtual void AssignImage(TVLBaseBitmap* source) = 0;                // 16
    virtual void CopyPaletteTo(TVLBaseBitmap* dest) = 0;                // 17

    TVLAccess AccessMode() const { return accessMode_; }
    void SetAccessMode(TVLAccess mode) { accessMode_ = mode; }

  protected:
    TVLAccess accessMode_ = vlaReadWrite;
};

// Supplies the pixels of a virtual bitmap.
class TVLVirtualBitmapProvider {
  public:
    virtual ~TVLVirtualBitmapProvider() = default;
    // Not used by the drawing code; providers may answer anything.
    virtual void Prepare(TVLBitmap* bitmap) = 0;
    // Address of a buffer holding `count` pixels of `row` starting at `col`,
    // in the virtual bitmap's format. Valid until the next call.
    virtual uint8_t* GetRow(TVLBitmap* bitmap, int row, int col, int count) = 0;
};

// Pixel callback of a virtual bitmap: writes pixel (col, row) to `dest`.
using TVLPixelCallback = std::function<void(TVLBitmap* bitmap, int col, void* dest, int row)>;

// ---------------------------------------------------------------------------
// TVLBitmap
// ---------------------------------------------------------------------------

class TVLBitmap : public TVLBaseBitmap {
  public:
    // Empty: format vlNone, location vlFile, MinFileSize from the settings.
    TVLBitmap();
    TVLBitmap(int width, int height, TVLPixelFormat f);
    explicit TVLBitmap(TVLBitmap* source);
    // Copy of the inclusive rectangle r of source (alpha included).
    TVLBitmap(TVLBitmap* source, const TRect& r);
    // Copy of the inclusive rectangle r of a framework bitmap: vl1g for 1 bit,
    // vl8p for 4 and 8 bits, vl24RGB otherwise.
    TVLBitmap(TBitmap* source, const TRect& r);
    ~TVLBitmap() override;
    TVLBitmap(const TVLBitmap&) = delete;
    TVLBitmap& operator=(const TVLBitmap&) = delete;

    // --- TVLBaseBitmap slots ---
    uint8_t* ScanLine(int row) override;
    int BitCount() override;
    int Height() override;
    int Width() override;
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    TVLPixelFormat PixelFormat() override;
    int64_t RowLen() override;
    uint8_t* PaletteBuffer() override;
    uint32_t PaletteColor(int index) override;
    void SetPaletteColor(int index, uint32_t color) override;
    int PaletteUsed() override;
    int PaletteColors() override;
    void SetPaletteColors(int value) override;
    bool Allocate(int width, int height, TVLPixelFormat f) override;
    // Source may be a TVLBitmap; framework bitmaps go through AssignTBitmap.
    void Assign(TVLBaseBitmap* source) override;
    // A framework bitmap source, read as AssignTBitmap does.
    void Assign(TBitmap* source) { AssignTBitmap(source); }
    void AssignImage(TVLBaseBitmap* source) override;
    void CopyPaletteTo(TVLBaseBitmap* dest) override;
    // Sets PaletteUsed to count (0..256) and the entries from B, G, R triples.
    void SetPaletteEntries(const uint8_t* bgr, int count);

    // --- TVLBitmap slots 18..42 ---
    virtual bool IsVirtual(); // 18
    // 19..40: the per-format loops of scaled drawing. Their bodies live with
    // the scaled-drawing code (bitmap/vlscaled.cpp).
    virtual void RenderOpaque24RGB(TVLRenderLoopArgs& a);
    virtual void RenderBlended24RGB(TVLRenderLoopArgs& a);
    virtual void RenderOpaque32RGB(TVLRenderLoopArgs& a);
    virtual void RenderBlended32RGB(TVLRenderLoopArgs& a);
    virtual void RenderOpaque1g(TVLRenderLoopArgs& a);
    virtual void RenderBlended1g(TVLRenderLoopArgs& a);
    virtual void RenderOpaque8g(TVLRenderLoopArgs& a);
    virtual void RenderBlended8g(TVLRenderLoopArgs& a);
    virtual void RenderOpaque8p(TVLRenderLoopArgs& a);
    virtual void RenderBlended8p(TVLRenderLoopArgs& a);
    virtual void RenderOpaque16g(TVLRenderLoopArgs& a);
    virtual void RenderBlended16g(TVLRenderLoopArgs& a);
    virtual void RenderOpaque32f(TVLRenderLoopArgs& a);
    virtual void RenderBlended32f(TVLRenderLoopArgs& a);
    virtual void RenderOpaqueCMYK(TVLRenderLoopArgs& a);
    virtual void RenderBlendedCMYK(TVLRenderLoopArgs& a);
    virtual void RenderOpaqueCIELab(TVLRenderLoopArgs& a);
    virtual void RenderBlendedCIELab(TVLRenderLoopArgs& a);
    virtual void RenderOpaqueRGB48(TVLRenderLoopArgs& a);
    virtual void RenderBlendedRGB48(TVLRenderLoopArgs& a);
    virtual void RenderOpaqueVirtual(TVLRenderLoopArgs& a);  // 39
    virtual void RenderBlendedVirtual(TVLRenderLoopArgs& a); // 40
    // 41: the virtual constructor: a new empty bitmap of this bitmap's class.
    virtual std::unique_ptr<TVLBitmap> Create();
    // 42: address of pixel (col, row); for vl1g the row start. For a virtual
    // bitmap a buffer of `count` computed pixels starting there.
    virtual uint8_t* PixelAddress(int row, int col, int count = 1);

    // --- storage ---
    void FreeImage();
    bool IsEmpty();
    TVLLocation Location() const { return location_; }
    void SetLocation(TVLLocation value);
    int64_t MinFileSize() const { return minFileSize_; }
    void SetMinFileSize(int64_t value) { minFileSize_ = value; }
    int RowAlignment() const { return rowAlignment_; }
    // 8, 16, 32 or 64 bits; other values are ignored. Takes effect at the
    // next allocation (it sets NeedsAllocation).
    void SetRowAlignment(int bits);
    // 0 heap, 1 global memory (zero-filled), 2 hybrid (default).
    int Allocator() const { return allocator_; }
    void SetAllocator(int value) { allocator_ = value; }
    bool NeedsAllocation() const { return needsAllocation_; }
    void SetNeedsAllocation(bool v) { needsAllocation_ = v; }
    int SegmentCount() const { return static_cast<int>(segments_.size()); }
    int RowsPerSegment() const { return rowsPerSegment_; }
    // True when the single memory block exists (vlMemory, not segmented).
    bool HasSingleBlock() const { return alignedMemory_ != nullptr; }

    // Transfers the whole storage to dest (dest's own storage is freed) and
    // leaves this bitmap empty.
    void MoveTo(TVLBitmap* dest);
    void PushState();
    void PopState();
    int SavedStateCount() const { return static_cast<int>(savedStates_.size()); }

    // Adopts a framework bitmap without copying (shared: it is not freed).
    void EncapsulateTBitmap(TBitmap* bitmap, bool freeOld);
    // Switches to vlTBitmap if needed and returns the framework bitmap.
    TBitmap* VclBitmap();
    TCanvas* Canvas();
    bool FrameworkBitmapShared() const { return frameworkBitmapShared_; }
    void SetFrameworkBitmapShared(bool v) { frameworkBitmapShared_ = v; }
    bool MemoryShared() const { return memoryShared_; }

    // The bitmap's TVLCanvas. The canvas library creates it through
    // VLCanvasFactory on first use; the bitmap frees it when its storage is
    // rebuilt. Null when no factory is installed.
    TVLCanvas* VLCanvas();
    void FreeVLCanvas() { vlCanvas_.reset(); }
    static inline std::function<std::shared_ptr<TVLCanvas>(TVLBitmap&)> VLCanvasFactory;
    // The canvas over a detached region copy (created by the canvas library).
    std::shared_ptr<TVLCanvas> RegionCanvas;
    // Set on a detached region copy: the content is written back to
    // ParentRect of ParentBitmap on destruction (ParentBitmap is not owned).
    TVLBitmap* ParentBitmap = nullptr;
    TRect ParentRect{};

    // --- row access ---
    // Like ScanLine, but in vlFile location the row stays valid until
    // ReleaseRow or ReleaseAllRows.
    uint8_t* ScanLineKeep(int row);
    void ReleaseRow(int row);
    void ReleaseAllRows();
    bool FlipRows() const { return flipRows_; }
    void SetFlipRows(bool v) { flipRows_ = v; }

    // --- alpha channel ---
    // Created on first access (never for an alpha channel itself).
    TVLBitmap* AlphaChannel();
    bool HasAlphaChannel() const { return alphaBitmap_ != nullptr; }
    // backgroundColor is a framework TColor.
    void RemoveAlphaChannel(bool merge = false, TColor backgroundColor = 0);
    void ReplaceAlphaChannel(std::unique_ptr<TVLBitmap> bitmap);
    std::unique_ptr<TVLBitmap> DetachAlphaChannel();
    bool IsAlphaChannel() const { return isAlphaChannel_; }
    void SetIsAlphaChannel(bool v) { isAlphaChannel_ = v; }
    bool Full() const { return full_; }
    void SetFull(bool v) { full_ = v; }
    void SyncFull();
    bool IsAllZero();
    void AlphaFromFourthByte();
    void AlphaToFourthByte();

    // --- size ---
    // align: 0 left/top, 1 centre, 2 right/bottom.
    void Resize(int newWidth, int newHeight, double backgroundValue, int alphaFillValue,
                int horizontalAlign, int verticalAlign);

    int ChannelCount();

    // --- change notification ---
    bool Modified() const { return modified_; }
    void SetModified(bool v);
    void Changed();
    std::function<void(TVLBitmap* sender)> OnChange;

    // --- raw stream ("TVLBITMAPRAW") ---
    // With `buffer` the bytes go to that memory area at *offset (advanced);
    // bufferSize bounds it. Otherwise they go to `stream`.
    bool SaveRawToStream(uint8_t* buffer, int64_t* offset, int64_t bufferSize, TStream* stream,
                         bool preSize = false);
    bool SaveRawToStream(TStream& stream, bool preSize = false) {
        return SaveRawToStream(nullptr, nullptr, 0, &stream, preSize);
    }
    // Refuses (false, bitmap unchanged) any stream that is short or whose
    // fields are out of range.
    bool LoadRawFromStream(const uint8_t* buffer, int64_t* offset, int64_t bufferSize,
                           TStream* stream);
    bool LoadRawFromStream(TStream& stream) {
        return LoadRawFromStream(nullptr, nullptr, 0, &stream);
    }
    // Bytes SaveRawToStream writes for the current image.
    int64_t RawStreamSize();

    // --- rendering adjustments (applied by scaled drawing) ---
    double MinValue = 0;
    double MaxValue = 0;
    int ChannelOffset(int index) const {
        return (index >= 0 && index < 4) ? channelOffset_[index] : 0;
    }
    void SetChannelOffset(int index, int value);
    bool HasChannelOffset() const { return hasChannelOffset_; }
    int Contrast = 0;
    void ComputeMinMax();
    // 0 ordered dither, 1 threshold.
    int BWConversion = 1;
    // When present and not empty, the adjustments apply only inside it.
    std::unique_ptr<TVLMask> SelectionMask;

    // --- profiles, parameters, view ---
    TVLICC& ImageProfile() { return *imageProfile_; }
    TVLICC& DisplayProfile() { return *displayProfile_; }
    std::unique_ptr<TVLImageParams> Params;
    TVelloraView* View = nullptr; // not owned

    // --- virtual bitmaps ---
    TVLPixelCallback PixelCallback;
    TVLVirtualBitmapProvider* Provider = nullptr; // not owned
    // A provider owned by the bitmap (e.g. the rotated bitmap's); sets Provider.
    void SetOwnedProvider(std::unique_ptr<TVLVirtualBitmapProvider> p);
    // Records size and format of a virtual bitmap (no storage).
    void SetVirtualFormat(int width, int height, TVLPixelFormat f, int rowAlignment = 8);

    // --- pixel access by colour (vlpixels.cpp) ---
    TRGB PixelRGB(int x, int y);
    void SetPixelRGB(int x, int y, uint32_t color); // 0x00RRGGBB
    uint8_t Pixel8(int x, int y);
    void SetPixel8(int x, int y, uint8_t v);
    uint16_t Pixel16(int x, int y);
    void SetPixel16(int x, int y, uint16_t v);
    float PixelFloat(int x, int y);
    void SetPixelFloat(int x, int y, float v);
    TCMYK PixelCMYK(int x, int y);
    void SetPixelCMYK(int x, int y, TCMYK v);
    TRGB Pixel24(int x, int y);
    void SetPixel24(int x, int y, TRGB v);
    TRGBA Pixel32(int x, int y);
    void SetPixel32(int x, int y, TRGBA v);
    TRGB48 Pixel48(int x, int y);
    void SetPixel48(int x, int y, TRGB48 v);
    // vl1g bit access (true = white).
    bool Pixel1(int x, int y);
    void SetPixel1(int x, int y, bool white);
    uint8_t Alpha(int x, int y);
    void SetAlpha(int x, int y, uint8_t value);
    bool IsGrayScale();

    // --- conversion ---
    // Converts the image in place (a virtual bitmap only records the value).
    void SetPixelFormat(TVLPixelFormat f);
    bool ConvertToSupported(TVLPixelFormatSet formats, bool convert);

    // --- rectangles and fills ---
    void CopyRect(TVLBitmap* dest, int srcX, int srcY, int dstX, int dstY, int width, int height);
    void CopyAlphaRect(TVLBitmap* dest, int srcX, int srcY, int dstX, int dstY, int width,
                       int height);
    void Fill(double value);
    void FillRect(int x1, int y1, int x2, int y2, double value);
    void FillARGB(uint32_t argb);

    // --- merging ---
    void MergeAlpha(TVLBitmap* source, int dstX, int dstY, int width = -1, int height = -1,
                    int transparency = 255, TResampleFilter filter = rfNone,
                    TVLBlendOperation op = vlboNormal, bool resize = false, int srcX = 0,
                    int srcY = 0, double opacity = 1.0);

    // --- output to a framework canvas ---
    void RenderToCanvas(TCanvas* canvas, int x, int y, int width, int height,
                        TResampleFilter filter, double gamma);
    void DrawToCanvas(TCanvas* canvas, int x, int y);

    // --- scaled drawing (bodies in bitmap/vlscaled.cpp) ---
    void RenderToBitmapFull(TVLBitmap* dest, std::vector<uint8_t*>& rowsCache,
                            std::vector<int>& columnMap, std::vector<int>& rowMap,
                            const TRect* clipRect, int xDst, int yDst, int widthDst, int heightDst,
                            int xSrc, int ySrc, int widthSrc, int heightSrc, bool enableAlpha,
                            bool rowCopy, int transparency, TResampleFilter filter, bool freeCaches,
                            TVLBlendOperation op, double opacity, bool band = false);
    // With `band`, one band of rows of a frame that several threads draw at
    // once into the same destination: this bitmap's access mode and the
    // destination's change notice are left to the caller (it sets and raises
    // them once around all bands), and rowsCache must already hold every row
    // address of the destination, which must keep its rows in memory. Only
    // the unfiltered drawing runs so.
    void RenderToBitmapEx(TVLBitmap* dest, int xDst, int yDst, int widthDst, int heightDst,
                          int xSrc, int ySrc, int widthSrc, int heightSrc, bool enableAlpha,
                          int transparency, TResampleFilter filter, TVLBlendOperation op,
                          double opacity);
    void RenderToTBitmapEx(TBitmap* dest, int xDst, int yDst, int widthDst, int heightDst, int xSrc,
                           int ySrc, int widthSrc, int heightSrc, bool enableAlpha,
                           int transparency, TResampleFilter filter, TVLBlendOperation op,
                           double opacity);

    // Reads a framework bitmap into this one (Assign with a TBitmap source).
    void AssignTBitmap(TBitmap* source);
    // Pushes the palette into the framework bitmap in vlTBitmap location.
    void PushPaletteToFramework();

  protected:
    // Hooks for subclasses (the rotated bitmap) that compute pixels.
    uint8_t* VirtualRowBuffer();

  private:
    void FreeStorage(bool freeAlpha, bool keepFramework = false);
    bool CreateStorage();
    bool AllocateMemory(int64_t size);
    bool AllocateSegments();
    bool AllocateFile(int64_t size);
    bool AllocateFramework();
    void RebuildFrameworkRows();
    void SyncWithFramework();
    void FitAlphaToImage();
    void WriteBackToParent();
    void ComputeRowLen();
    void SwapStorage(TVLBitmap& other);
    void CopyRowsFrom(TVLBitmap& src);
    void MoveBlock(int srcX, int srcY, int w, int h, int dstX, int dstY, double fill);
    void ResizeDimension(int newWidth, int newHeight);
    void ReleaseSpareBlock();
    void ConvertFrom(TVLBitmap& src);
    friend void VLConvertPixels(TVLBitmap& src, TVLBitmap& dst);

    // storage
    std::unique_ptr<TVLFileBuffer> fileBuffer_;
    uint8_t* currentRowView_ = nullptr;
    std::vector<uint8_t> palette_; // 3-byte entries B, G, R
    int paletteUsed_ = 0;
    int paletteColors_ = 256;
    std::unique_ptr<TVLBitmap> alphaBitmap_;
    uint8_t* rawMemory_ = nullptr;     // block as allocated (with marker)
    uint8_t* alignedMemory_ = nullptr; // 64-byte aligned start
    int64_t rawSize_ = 0;              // bytes of rawMemory_
    // The last freed block, kept so that re-allocating the same size costs
    // nothing; released by any allocation of another size.
    uint8_t* spareRaw_ = nullptr;
    int64_t spareSize_ = 0;
    TBitmap* frameworkBitmap_ = nullptr;
    std::vector<uint8_t*> frameworkRows_;
    std::vector<uint8_t*> extraRowViews_;
    std::vector<int> extraRowIndexes_;
    bool flipRows_ = false;
    int width_ = 0;
    int height_ = 0;
    int bitCount_ = 0;
    int channelCount_ = 0;
    int64_t rowLen_ = 0;
    TVLPixelFormat pixelFormat_ = vlNone;
    bool isAlphaChannel_ = false;
    TVLLocation location_ = vlFile;
    bool full_ = false;
    bool frameworkBitmapShared_ = false;
    bool memoryShared_ = false;
    int64_t minFileSize_ = 0;
    std::unique_ptr<TVLICC> imageProfile_;
    std::unique_ptr<TVLICC> displayProfile_;
    int channelOffset_[4] = {0, 0, 0, 0};
    bool hasChannelOffset_ = false;
    int rowAlignment_ = 32;
    int allocator_ = 2;
    bool needsAllocation_ = true;
    std::shared_ptr<TVLCanvas> vlCanvas_;
    bool modified_ = false;
    int rowsPerSegment_ = 0;
    std::vector<uint8_t*> segments_;
    std::vector<uint8_t> virtualRowBuffer_;
    std::unique_ptr<TVLVirtualBitmapProvider> ownedProvider_;
    std::vector<std::unique_ptr<TVLBitmap>> savedStates_;
};

// ---------------------------------------------------------------------------
// TVLVirtualRotatedBitmap: pixels computed from a rotated source
// ---------------------------------------------------------------------------

// A virtual bitmap whose pixel (i, j) is the source pixel at
// (SX0[i] - DX[j], SY0[i] + DY[j]), the background outside the source. Its
// constructor, destructor and pixel provider belong to the scaled-drawing
// code (bitmap/vlrotated*.cpp).
class TVLVirtualRotatedBitmap : public TVLBitmap {
  public:
    TVLVirtualRotatedBitmap(TVLBitmap* source, bool ownsSource, TColor backgroundColor,
                            double angle);
    ~TVLVirtualRotatedBitmap() override;

    TVLBitmap* Source = nullptr;
    bool OwnsSource = false;
    int SourceWidth = 0;
    int SourceHeight = 0;
    TVLPixelFormat SourceFormat = vlNone;
    double Angle = 0;
    TRGB Background{};
    uint8_t BackgroundGray = 0;
    std::vector<int> SX0, SY0, DX, DY;
};

// ---------------------------------------------------------------------------
// TVLDibbitmap: an exchange bitmap in vl1g or vl24RGB only
// ---------------------------------------------------------------------------

// Bottom-up DIB-style rows (4-byte aligned) in one block; no palette.
class TVLDibbitmap : public TVLBaseBitmap {
  public:
    TVLDibbitmap() = default;
    ~TVLDibbitmap() override = default;

    uint8_t* ScanLine(int row) override;
    int BitCount() override { return bitCount_; }
    int Height() override { return height_; }
    int Width() override { return width_; }
    void SetWidth(int value) override;  // throws "Cannot resize TVLDibBitmap"
    void SetHeight(int value) override; // throws "Cannot resize TVLDibBitmap"
    TVLPixelFormat PixelFormat() override { return pixelFormat_; }
    int64_t RowLen() override { return rowLen_; }
    uint8_t* PaletteBuffer() override { return nullptr; }
    uint32_t PaletteColor(int) override { return 0; }
    void SetPaletteColor(int, uint32_t) override {}
    int PaletteUsed() override { return 0; }
    int PaletteColors() override { return 0; }
    void SetPaletteColors(int) override {}
    bool Allocate(int width, int height, TVLPixelFormat f) override;
    void Assign(TVLBaseBitmap* source) override;
    void AssignImage(TVLBaseBitmap* source) override { Assign(source); }
    void CopyPaletteTo(TVLBaseBitmap*) override {}

  private:
    std::vector<uint8_t> bits_;
    int width_ = 0, height_ = 0, bitCount_ = 0;
    int64_t rowLen_ = 0;
    TVLPixelFormat pixelFormat_ = vlNone;
};

// ---------------------------------------------------------------------------
// TVLWorkBitmap: memory-only scratch bitmap for processing code
// ---------------------------------------------------------------------------

// One block with bottom-up rows, or top-down segments. Allocation failure
// throws EOutOfMemory.
class TVLWorkBitmap {
  public:
    TVLWorkBitmap(int width, int height, int bitsPerPixel);
    ~TVLWorkBitmap();
    TVLWorkBitmap(const TVLWorkBitmap&) = delete;
    TVLWorkBitmap& operator=(const TVLWorkBitmap&) = delete;

    uint8_t* ScanLine(int row);
    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerPixel() const { return bitsPerPixel_; }
    int64_t RowLen() const { return rowLen_; }

  private:
    int width_, height_, bitsPerPixel_;
    int64_t rowLen_ = 0;
    uint8_t* raw_ = nullptr;
    uint8_t* aligned_ = nullptr;
    int rowsPerSegment_ = 0;
    std::vector<uint8_t*> segments_;
};

// The framework's out-of-memory error ("Out of memory").
class EOutOfMemory : public EVLException {
  public:
    EOutOfMemory() : EVLException("Out of memory") {}
};

// ---------------------------------------------------------------------------
// Hooks filled by higher folders
// ---------------------------------------------------------------------------

// Builds a palette of `colors` entries for src (vl24RGB) and writes the
// indexes into dest (vl8p of the same size, palette included). Installed by
// the colour quantizer; without it a fixed 6x7x6 colour cube is used.
using TVLQuantizeFn = std::function<void(TVLBitmap& src, TVLBitmap& dest, int colors)>;
void VLSetQuantizer(TVLQuantizeFn fn);

// Lowest level of the pack's debug log: one line "date time : message" in the
// file named by the DebugLogFile setting; nothing when it is empty.
void VLDebugLog(const std::string& message);

// Physical memory in bytes (0 when unknown).
int64_t VLPhysicalMemory();

// For tests of the fallbacks: memory requests of the bitmap allocator above
// this many bytes fail as if memory were exhausted (0: no limit).
void VLSetBlockLimitForTests(int64_t bytes);
