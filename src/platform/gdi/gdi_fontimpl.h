// The realised font behind TGdiFont: one FreeType face at one size, its
// Windows-style metrics and a glyph cache. Internal to the gdi layer.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/gdi/gdi.h"

namespace gdi_detail {

// One rendered glyph: coverage 0..255 (monochrome fonts use 0 and 255), its
// offset from the pen position (left, and top measured upward), and the
// integer advance along the baseline.
struct TGlyph {
    int advance = 0;
    int left = 0, top = 0;
    int w = 0, h = 0;
    std::vector<uint8_t> coverage;
    TGlyphMetrics metrics;
    // Too large to keep as a bitmap (a zoomed text): drawn straight from the
    // outline through DrawDirect, clipped to what can show.
    bool big = false;
};

// Receives one run of coverage in device pixels: row, first column, length,
// coverage 0..255.
using TCoverageRun = void (*)(int y, int x, int len, int coverage, void* user);

// Serialises every FreeType call; faces are not thread-safe.
std::mutex& FontMutex();

// One opened font file (FT_Face), shared by every realised font of that face
// whatever its height: each font has its own size object on it and makes it
// the active one before it loads a glyph. Closed when the last font and the
// face cache let go of it.
struct TFaceFile {
    void* face = nullptr; // FT_Face
    ~TFaceFile();
};

class TGdiFontImpl : public TGdiFont {
  public:
    ~TGdiFontImpl() override;
    const TLogFontW& LogFont() const override { return lf_; }
    std::string ResolvedFamily() const override { return family_; }
    std::string ResolvedFile() const override { return file_; }
    const TTextMetric& Metrics() const override { return tm_; }
    int CharWidth(char32_t c) const override;
    TGlyphMetrics GlyphMetrics(char32_t c) const override;

    // Upright glyph (the escapement is applied by the caller through
    // RotatedGlyph). Call with FontMutex() held.
    const TGlyph& Glyph(char32_t c) const;
    // The glyph turned by the font's escapement. Call with FontMutex() held.
    const TGlyph& RotatedGlyph(char32_t c) const;
    // Rasterises a glyph (turned by the escapement, mirrored as asked) with
    // its origin at device corner (px, py), delivering only the runs inside
    // `box`. Call with FontMutex() held.
    void DrawDirect(char32_t c, int px, int py, bool mirrorX, bool mirrorY, const TRect& box,
                    TCoverageRun run, void* user) const;
    // Underline and strike-out: offset below (underline) / above (strike-out)
    // the baseline and thickness, in pixels.
    int UnderlinePos() const { return underlinePos_; }
    int StrikeoutPos() const { return strikeoutPos_; }
    int LineThickness() const { return lineThickness_; }
    bool Monochrome() const { return mono_; }

    static std::shared_ptr<TGdiFont> Realise(const TLogFontW& lf);

  private:
    TGdiFontImpl() = default;
    TGlyph Render(char32_t c, bool rotated) const;
    // Loads the glyph outline into the face's slot with the synthetic styles
    // and, when `rotated`, the escapement applied; fills advance and metrics.
    bool LoadOutline(char32_t c, bool rotated, TGlyph& g) const;

    TLogFontW lf_;
    std::string family_, file_;
    TTextMetric tm_;
    void* face_ = nullptr; // FT_Face, owned by faceFile_
    // The font's own size on a shared face; null when the font opened the
    // face for itself (the reference path) and sized the face directly.
    void* size_ = nullptr; // FT_Size
    std::shared_ptr<TFaceFile> faceFile_;
    // Makes the font's size the face's active one. Call with FontMutex() held.
    void Activate() const;
    bool mono_ = false;
    bool fakeBold_ = false, fakeItalic_ = false;
    int underlinePos_ = 1, strikeoutPos_ = 3, lineThickness_ = 1;
    mutable std::map<char32_t, TGlyph> glyphs_;
    mutable std::map<char32_t, TGlyph> rotated_;
};

} // namespace gdi_detail
