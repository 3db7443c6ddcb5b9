// TVLVirtualRotatedBitmap: a bitmap whose pixels are computed on demand from
// a source rotated about its centre, so a rotated layer is drawn by the
// ordinary scaled drawing without ever materialising the rotated image.
#include <cmath>
#include <cstring>

#include "bitmap/vlbitmap.h"
#include "common/vl_math.h"

namespace {

// Shows a bitmap turned about its centre without storing the turned pixels. The constructor
// reduces the angle to two tables indexed by output column and two by output row, so locating a
// source pixel later takes one subtraction and one addition. The provider reads those tables
// through its owner, picks the nearest source pixel for each requested position and falls back to
// the background colour where the position misses the source.
constexpr double kPi = 3.14159265358979323846;

// Computes spans of the rotated picture into its own buffer.
class TRotatedProvider : public TVLVirtualBitmapProvider {
  public:
    explicit TRotatedProvider(TVLVirtualRotatedBitmap* owner) : owner_(owner) {}

    void Prepare(TVLBitmap*) override {}

    // The result points into buffer_, which the next call refills, so a span must be used before
    // another is requested.
    uint8_t* GetRow(TVLBitmap*, int row, int col, int count) override {
        TVLVirtualRotatedBitmap& r = *owner_;
        const bool gray = r.PixelFormat() == vl8g;
        const int bpp = gray ? 1 : 3;
        const int w = static_cast<int>(r.SX0.size());
        const int h = static_cast<int>(r.DX.size());
        if (count < 0) count = 0;
        // The extra byte keeps the pointer valid for an empty span. A row out of range returns
        // these zeros, while a column out of range gets the background.
        buffer_.assign(static_cast<size_t>(count) * bpp + 1, 0);
        if (row < 0 || row >= h) return buffer_.data();
        TVLBitmap* src = r.Source;
        const TVLPixelFormat sf = r.SourceFormat;
        const bool alphaSource = src->IsAlphaChannel() || gray;
        const int dx = r.DX[static_cast<size_t>(row)], dy = r.DY[static_cast<size_t>(row)];
        for (int k = 0; k < count; ++k) {
            const int i = col + k;
            uint8_t* out = buffer_.data() + static_cast<size_t>(k) * bpp;
            // Columns outside the table keep -1 and so take the background branch below.
            int sx = -1, sy = -1;
            if (i >= 0 && i < w) {
                sx = r.SX0[static_cast<size_t>(i)] - dx;
                sy = r.SY0[static_cast<size_t>(i)] + dy;
            }
            if (sx < 0 || sy < 0 || sx >= r.SourceWidth || sy >= r.SourceHeight) {
                if (gray)
                    out[0] = r.BackgroundGray;
                else
                    std::memcpy(out, &r.Background, 3);
                continue;
            }
            if (alphaSource) {
                out[0] = src->ScanLine(sy)[sx];
            } else if (sf == vl24RGB) {
                std::memcpy(out, src->ScanLine(sy) + static_cast<size_t>(sx) * 3, 3);
            } else {
                const TRGB c = src->PixelRGB(sx, sy);
                std::memcpy(out, &c, 3);
            }
        }
        return buffer_.data();
    }

  private:
    TVLVirtualRotatedBitmap* owner_; // not owned: the provider lives inside it
    std::vector<uint8_t> buffer_;
};

} // namespace

TVLVirtualRotatedBitmap::TVLVirtualRotatedBitmap(TVLBitmap* source, bool ownsSource,
                                                 TColor backgroundColor, double angle)
    : Source(source), OwnsSource(ownsSource), Angle(angle) {
    Background = VLTColorToRGB(backgroundColor);
    BackgroundGray = static_cast<uint8_t>(ColorToRGB(backgroundColor) & 0xFF);
    if (source == nullptr) return;
    SourceWidth = source->Width();
    SourceHeight = source->Height();
    SourceFormat = source->PixelFormat();
    const double t = angle * kPi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    const int w = SourceWidth, h = SourceHeight;
    // Size of the box enclosing the turned picture: 100 x 50 at 30 degrees gives 112 x 93.
    const int w2 = std::max(0, Round(std::fabs(c) * w + std::fabs(s) * h));
    const int h2 = std::max(0, Round(std::fabs(s) * w + std::fabs(c) * h));
    SX0.resize(static_cast<size_t>(w2));
    SY0.resize(static_cast<size_t>(w2));
    DX.resize(static_cast<size_t>(h2));
    DY.resize(static_cast<size_t>(h2));
    for (int i = 0; i < w2; ++i) {
        const double u = i - (w2 - 1) / 2.0;
        // Column and row terms are rounded separately, so their sum can differ from the exact
        // position by up to one pixel. For a 3 x 1 source at 90 degrees, SX0 is {1} and DX is {-1,
        // 0, 1}, so output row 0 shows source column 2.
        SX0[static_cast<size_t>(i)] = Round((w - 1) / 2.0 + c * u);
        SY0[static_cast<size_t>(i)] = Round((h - 1) / 2.0 + s * u);
    }
    for (int j = 0; j < h2; ++j) {
        const double v = j - (h2 - 1) / 2.0;
        DX[static_cast<size_t>(j)] = Round(s * v);
        DY[static_cast<size_t>(j)] = Round(c * v);
    }
    // GetRow derives its bytes per pixel from this format.
    SetVirtualFormat(w2, h2, source->IsAlphaChannel() ? vl8g : vl24RGB, 8);
    SetOwnedProvider(std::make_unique<TRotatedProvider>(this));
    // Drawing takes its adjustments from the bitmap being drawn, hence the copies.
    Contrast = source->Contrast;
    for (int k = 0; k < 4; ++k) SetChannelOffset(k, source->ChannelOffset(k));
    MinValue = source->MinValue;
    MaxValue = source->MaxValue;
}

TVLVirtualRotatedBitmap::~TVLVirtualRotatedBitmap() {
    // The provider points back here and reads Source, so it goes first.
    SetOwnedProvider(nullptr);
    if (OwnsSource) delete Source;
    Source = nullptr;
}
