// TVLMask: which pixels of an image are selected.
//
// Invariants:
// - Rows are stored bottom-up: image row y lives in stored row Height - 1 - y.
//   Each stored row is RowLength = ((Width * BitsPerPixel + 31) / 32) * 4 bytes.
// - With 1 bit per pixel, bit 7 of a byte is the leftmost of its eight pixels
//   and 1 means selected. With 8 bits per pixel a byte is the degree of
//   selection (0 none, 255 full).
// - The storage is allocated zero-filled on first use; every operation that
//   reads or writes pixels makes sure it exists, so a fresh mask costs nothing.
// - X1, Y1, X2, Y2 are inclusive bounds of the selected pixels. They are not
//   always tight: adding pixels extends them, removing pixels leaves them, and
//   RecomputeBounds makes them exact. An empty mask has X1 = Y1 = EmptyBound
//   and X2 = Y2 = 0.
// - Every rectangle and polygon handed to the mask is clipped to it; nothing
//   writes outside the storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/color.h"
#include "common/geometry.h"

class TCanvas; // framework canvas (platform/forms/graphics.h)
class TVLBitmap;

// The 1-bit device-independent bitmap header used to stretch the mask onto a
// device: a 40-byte header followed by two colour entries (0 black, 1 white).
// Width and height are filled in when the mask is drawn.
struct TVLMaskDrawHeader {
    uint32_t HeaderSize = 40;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t Planes = 1;
    uint16_t BitCount = 1;
    uint32_t Compression = 0;
    uint32_t ImageSize = 0;
    int32_t XPelsPerMeter = 0;
    int32_t YPelsPerMeter = 0;
    uint32_t ColorsUsed = 0;
    uint32_t ColorsImportant = 0;
    // Palette entries as blue, green, red, reserved.
    uint8_t Colors[2][4] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

    // The 48 bytes as they would stand in memory, little-endian, field by field.
    std::vector<uint8_t> ToBytes() const;
};

// Receives one outline pixel at window position (x, y) in the given colour.
using TVLMaskPlotProc = std::function<void(int x, int y, TColor color)>;
// Receives one destination span x1..x2 (inclusive) of row y.
using TVLMaskSpanProc = std::function<void(int x1, int y, int x2)>;

class TVLMask {
  public:
    static constexpr int32_t EmptyBound = 2147483647;
    // The point value that separates polygons in a list handed to FillPolygons.
    static constexpr int32_t SelectionBreak = 1048575;

    TVLMask() = default;
    TVLMask(int width, int height, int bitsPerPixel = 1);
    ~TVLMask();
    TVLMask(const TVLMask&) = delete;
    TVLMask& operator=(const TVLMask&) = delete;
    TVLMask(TVLMask&&) noexcept;
    TVLMask& operator=(TVLMask&&) noexcept;

    int Width() const { return Width_; }
    int Height() const { return Height_; }
    int BitsPerPixel() const { return BitsPerPixel_; }
    int64_t RowLength() const { return RowLength_; }
    // True once the storage exists.
    bool HasBits() const { return !Bits_.empty(); }
    // The storage, allocated zero-filled if it does not exist yet; nullptr for
    // a mask of size 0.
    uint8_t* Bits();
    const TVLMaskDrawHeader& DrawHeader() const { return DrawHeader_; }

    // Bounds of the selected pixels, inclusive (see the invariants above).
    int32_t X1 = EmptyBound;
    int32_t Y1 = EmptyBound;
    int32_t X2 = 0;
    int32_t Y2 = 0;
    // Every pixel is selected (maintained by UpdateFull).
    bool Full = false;

    // Releases storage and display cache, sets the size and depth (1 or 8;
    // anything else counts as 1), empties the bounds and clears Full.
    void Allocate(int width, int height, int bitsPerPixel);
    // Keeps the top-left part of the mask; the bounds are limited to the new size.
    void Resize(int width, int height);
    // Frees storage and display cache; the size becomes 0 x 0.
    void Release();

    // Outside the mask: SetPixel does nothing, GetPixel gives 0. For 1 bit per
    // pixel GetPixel gives the masked byte (non-zero when selected).
    void SetPixel(int x, int y, int value);
    int GetPixel(int x, int y);
    bool IsSelected(int x, int y);
    // Writes value into x1..x2 (inclusive) of row y, clamped to the mask; the
    // result is the number of pixels written. The bounds are not changed.
    int FillSpan(int value, int x1, int y, int x2);
    // Every stored byte becomes value (255 selects everything of a 1-bit mask).
    void Fill(uint8_t value);
    // Fill(0) when the storage exists; the bounds become empty.
    void Clear();
    bool IsEmpty() const { return X1 == EmptyBound; }
    // Extends the bounds by the inclusive rectangle x1..x2 x y1..y2 (limited
    // to the mask), for callers that write rows through RowAddress.
    void IncludeInBounds(int x1, int y1, int x2, int y2);
    void RecomputeBounds();
    void UpdateFull();
    // Storage address of image row y (0 = top), or nullptr outside the mask.
    uint8_t* RowAddress(int y);

    // Even-odd scanline fills. FillPolygons splits the list at the entries
    // (SelectionBreak, SelectionBreak), fills each part and runs UpdateFull.
    // A rectangle polygon (x1, y1)-(x2, y2) covers columns x1..x2 - 1 of rows
    // y1..y2 - 1.
    void FillPolygons(int value, const TPoint* points, int count);
    void FillPolygon(int value, const TPoint* points, int count);

    // Moves the selected region by (dx, dy). With cut, what leaves the mask
    // is dropped; without, the move is reduced so the region stays inside and
    // dx, dy receive the reduced values.
    void Translate(int& dx, int& dy, bool cut);

    // The marching ants. dest and src are rectangles (Right/Bottom exclusive)
    // on the window and in the mask. Each outline pixel goes to plot in color2
    // or color1 by the diagonal stripe pattern of phase. windowRect receives
    // the window area that may hold outline pixels.
    void DrawOutline(const TVLMaskPlotProc& plot, const TRect& dest, const TRect& src,
                     TColor color1, TColor color2, int phase, TRect& windowRect);
    // The same on a framework canvas: its pen becomes solid and pmCopy, and
    // every outline pixel is set on it.
    void DrawOutline(TCanvas* canvas, const TRect& dest, const TRect& src, TColor color1,
                     TColor color2, int phase, TRect& windowRect);
    // Inverts the destination pixels under selected mask pixels, the mask
    // stretched nearest-pixel from src onto dest (1-bit masks only). The span
    // form hands each run of inverted destination pixels to invertSpan; the
    // bitmap form inverts the colour bytes of a vl24RGB or vl32RGB bitmap
    // (clipped to it).
    void DrawInverted(const TVLMaskSpanProc& invertSpan, const TRect& dest, const TRect& src);
    void DrawInverted(TVLBitmap& target, const TRect& dest, const TRect& src);
    // The same on a framework canvas: the mask, DrawHeader completed, is
    // stretched onto the canvas's device with the source-invert operation.
    void DrawInverted(TCanvas* canvas, const TRect& dest, const TRect& src);
    // Marks the unselected part of a vl24RGB bitmap: alpha -1 screens every
    // other pixel with (97, 97, 97); alpha 0..255 blends toward color.
    void MarkOuter(TVLBitmap& bitmap, const TRect& dest, const TRect& src, TColor color, int alpha);

    // Writes source back into destination where the mask selects, the
    // source's pixel (0, 0) standing at (X1, Y1). Formats must agree.
    void CopyThroughMask(TVLBitmap& destination, TVLBitmap& source);

  private:
    void EnsureBits();
    void EmptyBounds();
    void ExtendBounds(int x, int y);
    void ReleaseCache();
    // Makes the display cache dw x dh and clears it (reallocated only when
    // the display size changes).
    void BuildScaledCache(int dw, int dh);
    void DrawOutlineWords(const TVLMaskPlotProc& plot, const TRect& dest, const TRect& src,
                          TColor color1, TColor color2, int phase, int64_t c0, int64_t c1,
                          int64_t r0, int64_t r1, int64_t xs, int64_t ys);

    int Width_ = 0;
    int Height_ = 0;
    int BitsPerPixel_ = 1;
    int64_t RowLength_ = 0;
    std::vector<uint8_t> Bits_;
    TVLMaskDrawHeader DrawHeader_;

    // Display cache: the mask resampled to the last display size, 1 bit per
    // pixel, bottom-up like the mask itself.
    std::vector<uint8_t> ScaledBits_;
    int ScaledWidth_ = 0;
    int ScaledHeight_ = 0;
    int64_t ScaledRowLength_ = 0;
    std::vector<uint8_t*> ScaledRows_;
};
