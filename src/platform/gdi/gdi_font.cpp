// Font realisation: face names resolved through fontconfig, FreeType faces
// sized the way GDI sizes them, Windows metrics and the glyph cache.
//
// Sizing. A negative height is the em height in pixels; a positive one is
// the cell height (ascent + descent), from which the em height follows; 0
// means a cell height of 16. Ascent and descent are the OS/2 usWinAscent and
// usWinDescent scaled to the em height and rounded; height = ascent +
// descent; internal leading = height - em. Advances are the hinted integer
// advances; there is no kerning.
//
// Glyph cache. Each realised font keeps its glyphs up to 128 pixels a side as
// coverage bitmaps; larger glyphs (zoomed text) are rasterised from the
// outline on each use, clipped to the visible area, so a deep zoom costs
// neither memory nor time for the parts that cannot show.
//
// Lookup caches. Resolving a face name through fontconfig and opening its
// file cost far more than drawing a short text, and a drawing with labels of
// many heights asks for hundreds of fonts on every repaint. Three bounded
// caches keep that work to once per name: the fontconfig answer per (name,
// bold, italic), the opened file per (file, index), shared by all heights
// through one FreeType size object per font, and the realised fonts
// themselves (least recently used dropped first). With VL_NO_FAST_PATHS each
// font resolves its name and opens its file for itself, as the plain
// reference; both give the same glyphs.
//
// Face names. "Arial", "Times New Roman" and "Courier New" resolve to the
// metric-compatible Liberation faces; other names go to fontconfig as they
// are, and a name fontconfig does not really have (its best match is another
// family) falls back to the default face, Liberation Sans.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <list>
#include <map>
#include <tuple>

#include "common/codepage.h"
#include "common/settings.h"
#include "common/vl_limits.h"
#include "common/vl_math.h"
#include "common/vl_exception.h"
#include "platform/gdi/gdi_fontimpl.h"

namespace gdi_detail {

std::mutex& FontMutex() {
    static std::mutex m;
    return m;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

struct TFontSystem {
    FT_Library lib = nullptr;
    FcConfig* config = nullptr;
    std::vector<std::string> extraDirs;
    bool started = false;
    bool finished = false;
};

TFontSystem& Sys() {
    static TFontSystem s;
    return s;
}

void ShutdownFonts();
void TouchCaches();

// Call with FontMutex() held.
TFontSystem& Started() {
    TFontSystem& s = Sys();
    if (s.started) return s;
    if (FT_Init_FreeType(&s.lib) != 0) throw EVLException("Cannot start the font engine");
    s.config = FcInitLoadConfigAndFonts();
    std::vector<std::string> dirs = {"/usr/share/wine/fonts"};
    if (const char* a = std::getenv("VL_ASSETS")) dirs.push_back(std::string(a) + "/fonts");
    dirs.insert(dirs.end(), s.extraDirs.begin(), s.extraDirs.end());
    for (const std::string& d : dirs) {
        std::error_code ec;
        if (std::filesystem::is_directory(d, ec))
            FcConfigAppFontAddDir(s.config, reinterpret_cast<const FcChar8*>(d.c_str()));
    }
    s.started = true;
    // The caches ShutdownFonts empties must outlive it: built before it is
    // registered, they are destroyed after it runs.
    TouchCaches();
    std::atexit(ShutdownFonts);
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string AliasFor(const std::string& name) {
    static const std::map<std::string, std::string> aliases = {
        {"arial", "Liberation Sans"},
        {"helvetica", "Liberation Sans"},
        {"times new roman", "Liberation Serif"},
        {"times", "Liberation Serif"},
        {"courier new", "Liberation Mono"},
        {"courier", "Liberation Mono"},
        {"ms shell dlg", "Tahoma"},
        {"ms shell dlg 2", "Tahoma"},
    };
    auto it = aliases.find(Lower(name));
    return it != aliases.end() ? it->second : name;
}

struct TMatch {
    std::string family, file;
    int index = 0;
    bool bold = false, italic = false;
};

// Asks fontconfig for the family with the weight and slant; answers false
// when the best match is some other family.
bool MatchFamily(FcConfig* cfg, const std::string& family, bool bold, bool italic, TMatch& out) {
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(cfg, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    FcPattern* m = FcFontMatch(cfg, pat, &res);
    FcPatternDestroy(pat);
    if (!m) return false;
    bool ok = false;
    FcChar8* fam = nullptr;
    FcChar8* file = nullptr;
    if (FcPatternGetString(m, FC_FAMILY, 0, &fam) == FcResultMatch &&
        FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
        // Any of the face's family names may be the one asked for.
        for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
            if (Lower(reinterpret_cast<const char*>(fam)) == Lower(family)) ok = true;
        if (ok) {
            out.family = family;
            out.file = reinterpret_cast<const char*>(file);
            int idx = 0, weight = 0, slant = 0;
            FcPatternGetInteger(m, FC_INDEX, 0, &idx);
            FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(m, FC_SLANT, 0, &slant);
            out.index = idx;
            out.bold = weight >= FC_WEIGHT_DEMIBOLD;
            out.italic = slant != FC_SLANT_ROMAN;
        }
    }
    FcPatternDestroy(m);
    return ok;
}

// The fontconfig answers already given, per (family asked, bold, italic);
// a name fontconfig does not have is remembered as such. Bounded: emptied
// when full (names are few; a flood of distinct names only costs lookups).
// Emptied when a font folder is added, since the answers may change then.
struct TMatchEntry {
    bool found = false;
    TMatch match;
};
using TMatchKey = std::tuple<std::string, bool, bool>;
constexpr size_t kMaxMatches = 256;

std::map<TMatchKey, TMatchEntry>& Matches() {
    static std::map<TMatchKey, TMatchEntry> m;
    return m;
}

bool CachedMatchFamily(FcConfig* cfg, const std::string& family, bool bold, bool italic,
                       TMatch& out) {
    if (VLFastPathsDisabled()) return MatchFamily(cfg, family, bold, italic, out);
    auto& cache = Matches();
    TMatchKey key{Lower(family), bold, italic};
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() >= kMaxMatches) cache.clear();
        TMatchEntry e;
        e.found = MatchFamily(cfg, family, bold, italic, e.match);
        it = cache.emplace(std::move(key), std::move(e)).first;
    }
    if (!it->second.found) return false;
    out = it->second.match;
    // The family is reported as it was asked for, as MatchFamily does.
    out.family = family;
    return true;
}

// Opened font files, per (file, face index). Bounded: the oldest entries go
// first; fonts still using a file keep it open.
constexpr size_t kMaxFaceFiles = 32;

struct TFaceFiles {
    std::map<std::pair<std::string, int>, std::shared_ptr<TFaceFile>> files;
    std::list<std::pair<std::string, int>> order; // oldest first
};

TFaceFiles& FaceFiles() {
    static TFaceFiles f;
    return f;
}

std::shared_ptr<TFaceFile> OpenFaceFile(FT_Library lib, const TMatch& match) {
    auto open = [&] {
        auto f = std::make_shared<TFaceFile>();
        FT_Face face = nullptr;
        if (FT_New_Face(lib, match.file.c_str(), match.index, &face) != 0)
            throw EVLException("Cannot open font file " + match.file);
        f->face = face;
        return f;
    };
    if (VLFastPathsDisabled()) return open();
    TFaceFiles& c = FaceFiles();
    const std::pair<std::string, int> key{match.file, match.index};
    auto it = c.files.find(key);
    if (it != c.files.end()) return it->second;
    if (c.files.size() >= kMaxFaceFiles) {
        c.files.erase(c.order.front());
        c.order.pop_front();
    }
    auto f = open();
    c.files.emplace(key, f);
    c.order.push_back(key);
    return f;
}

// Saturates at the int range (NaN gives 0), as the pack's Round does.
int RoundHalfUp(double v) {
    const double r = std::floor(v + 0.5);
    if (!(r == r)) return 0;
    return int(Clamp(r, -2147483648.0, 2147483647.0));
}

struct TFontKey {
    TLogFontW lf;
    // Fonts of the reference path are kept apart from the others.
    bool reference = false;
    // Orders every field of the record, so equal records share one font.
    bool operator<(const TFontKey& o) const {
        auto t = [](const TLogFontW& f) {
            return std::tie(f.lfHeight, f.lfWidth, f.lfEscapement, f.lfOrientation, f.lfWeight,
                            f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfQuality,
                            f.lfPitchAndFamily, f.lfFaceName);
        };
        if (reference != o.reference) return reference < o.reference;
        return t(lf) < t(o.lf);
    }
};

// The realised fonts, least recently used first in `order`. Each font is
// small (a size object and the glyphs it has drawn), so the bound is set
// well above the fonts one drawing uses: a repaint that cycles through more
// fonts than the cache holds would otherwise realise every one of them again.
constexpr size_t kMaxFonts = 1024;

struct TFontCache {
    using TOrder = std::list<TFontKey>;
    std::map<TFontKey, std::pair<std::shared_ptr<TGdiFont>, TOrder::iterator>> fonts;
    TOrder order;
    void clear() {
        fonts.clear();
        order.clear();
    }
};

TFontCache& Cache() {
    static TFontCache c;
    return c;
}

void TouchCaches() {
    Cache();
    FaceFiles();
    Matches();
}

// Frees the font engine at exit so leak checks see a clean process. Fonts
// still held elsewhere after this only drop their memory: FT_Done_FreeType
// has already closed their faces.
void ShutdownFonts() {
    std::lock_guard<std::mutex> lock(FontMutex());
    TFontSystem& s = Sys();
    s.finished = true;
    auto cache = std::move(Cache());
    Cache().clear();
    cache.clear();
    FaceFiles().files.clear();
    FaceFiles().order.clear();
    Matches().clear();
    FT_Done_FreeType(s.lib);
    s.lib = nullptr;
    FcConfigDestroy(s.config);
    s.config = nullptr;
    FcFini();
}

} // namespace

TFaceFile::~TFaceFile() {
    if (face && !Sys().finished) FT_Done_Face(static_cast<FT_Face>(face));
}

TGdiFontImpl::~TGdiFontImpl() {
    // A font on a shared face drops its size, and perhaps the face, under the
    // font lock: other fonts may be drawing from that face. (Nothing is held
    // by then where the lock is taken: the cache lets fonts go after it
    // unlocks, and a font whose size failed has none to drop.)
    if (!size_ || Sys().finished) return;
    std::lock_guard<std::mutex> lock(FontMutex());
    FT_Done_Size(static_cast<FT_Size>(size_));
    faceFile_.reset();
}

void TGdiFontImpl::Activate() const {
    if (size_) FT_Activate_Size(static_cast<FT_Size>(size_));
}

std::shared_ptr<TGdiFont> TGdiFontImpl::Realise(const TLogFontW& lfIn) {
    TFontSystem& sys = Started();
    TLogFontW lf = lfIn;
    if (lf.lfFaceName.size() > 31) lf.lfFaceName.resize(31);
    std::string name = WideToUtf8(lf.lfFaceName);
    bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0;
    TMatch match;
    bool found =
        !name.empty() && CachedMatchFamily(sys.config, AliasFor(name), bold, italic, match);
    if (!found && !CachedMatchFamily(sys.config, DefaultFaceName(), bold, italic, match))
        throw EVLException("The default font face is not installed");

    std::shared_ptr<TGdiFontImpl> f(new TGdiFontImpl());
    f->lf_ = lf;
    f->family_ = match.family;
    f->file_ = match.file;
    f->faceFile_ = OpenFaceFile(sys.lib, match);
    FT_Face face = static_cast<FT_Face>(f->faceFile_->face);
    f->face_ = face;
    if (!VLFastPathsDisabled()) {
        // A shared face: this font's height lives in its own size object.
        FT_Size size = nullptr;
        if (FT_New_Size(face, &size) != 0) throw EVLException("Cannot size font " + match.file);
        f->size_ = size;
        f->Activate();
    }
    f->fakeBold_ = bold && !match.bold;
    f->fakeItalic_ = italic && !match.italic;
    f->mono_ = lf.lfQuality == NONANTIALIASED_QUALITY;

    double upem = face->units_per_EM ? face->units_per_EM : 2048;
    double winA = face->ascender, winD = -face->descender, avgW = 0;
    double lineGap = 0, hheaA = face->ascender, hheaD = -face->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            winA = os2->usWinAscent;
            winD = os2->usWinDescent;
        }
        avgW = os2->xAvgCharWidth;
    }
    if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
        lineGap = hhea->Line_Gap;
        hheaA = hhea->Ascender;
        hheaD = -hhea->Descender;
    }
    TTextMetric& tm = f->tm_;
    int em;
    // Heights and widths beyond VLMaxFontHeight are taken as that: a glyph
    // larger would cost more than any screen shows, and the metric arithmetic
    // below stays within int.
    int cell = lf.lfHeight == 0 ? 16 : Clamp(lf.lfHeight, -VLMaxFontHeight, VLMaxFontHeight);
    const int wantWidth = Clamp(lf.lfWidth, -VLMaxFontHeight, VLMaxFontHeight);
    if (cell < 0) {
        em = -cell;
        tm.tmAscent = RoundHalfUp(winA * em / upem);
        tm.tmDescent = RoundHalfUp(winD * em / upem);
    } else {
        em = std::max(1, RoundHalfUp(cell * upem / (winA + winD)));
        tm.tmAscent = RoundHalfUp(cell * winA / (winA + winD));
        tm.tmDescent = cell - tm.tmAscent;
    }
    em = std::max(1, em);
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - em);
    double ext = lineGap - ((winA + winD) - (hheaA + hheaD));
    tm.tmExternalLeading = std::max(0, RoundHalfUp(ext * em / upem));
    int emx = em;
    if (avgW <= 0) avgW = upem / 2;
    int naturalAvg = std::max(1, RoundHalfUp(avgW * em / upem));
    if (wantWidth > 0)
        emx = std::min(VLMaxFontHeight,
                       std::max(1, RoundHalfUp(double(em) * wantWidth / naturalAvg)));
    FT_Set_Pixel_Sizes(face, FT_UInt(emx), FT_UInt(em));
    tm.tmAveCharWidth = wantWidth > 0 ? wantWidth : naturalAvg;
    tm.tmMaxCharWidth = RoundHalfUp(face->max_advance_width * emx / upem);
    tm.tmWeight = lf.lfWeight == 0 ? FW_NORMAL : lf.lfWeight;
    tm.tmItalic = lf.lfItalic ? 1 : 0;
    tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    tm.tmCharSet = lf.lfCharSet == DEFAULT_CHARSET ? uint8_t(ANSI_CHARSET) : lf.lfCharSet;
    bool fixed = FT_IS_FIXED_WIDTH(face);
    // The pitch bit is set for variable-pitch fonts, as the metric record has it.
    tm.tmPitchAndFamily = uint8_t((fixed ? 0 : 1) | 0x06);
    tm.tmOverhang = 0;

    double ulPos = face->underline_position, ulThick = face->underline_thickness;
    f->lineThickness_ = std::max(1, RoundHalfUp(ulThick * em / upem));
    f->underlinePos_ = std::max(1, RoundHalfUp(-ulPos * em / upem));
    double strike = winA * 0.26;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)))
        if (os2->yStrikeoutPosition > 0) strike = os2->yStrikeoutPosition;
    f->strikeoutPos_ = std::max(1, RoundHalfUp(strike * em / upem));
    return f;
}

bool TGdiFontImpl::LoadOutline(char32_t c, bool rotated, TGlyph& g) const {
    FT_Face face = static_cast<FT_Face>(face_);
    Activate();
    FT_UInt index = FT_Get_Char_Index(face, FT_ULong(c));
    if (index == 0 && lf_.lfCharSet == SYMBOL_CHARSET && c < 0x100)
        index = FT_Get_Char_Index(face, FT_ULong(0xF000 + c));
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (mono_ ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    // Advances and the black box always come from the upright glyph.
    FT_Set_Transform(face, nullptr, nullptr);
    if (FT_Load_Glyph(face, index, flags) != 0 && FT_Load_Glyph(face, 0, flags) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    if (fakeItalic_ && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000}; // about 12 degrees
        FT_Outline_Transform(&slot->outline, &shear);
    }
    int boldExtra = 0;
    if (fakeBold_ && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Pos strength =
            std::max<FT_Pos>(64, FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24);
        FT_Outline_Embolden(&slot->outline, strength);
        boldExtra = 1;
    }
    g.advance = int((slot->advance.x + 32) >> 6) + boldExtra;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0) {
        FT_BBox cb;
        FT_Outline_Get_CBox(&slot->outline, &cb);
        long x0 = cb.xMin >> 6, y0 = cb.yMin >> 6, x1 = (cb.xMax + 63) >> 6,
             y1 = (cb.yMax + 63) >> 6;
        g.metrics.gmBlackBoxX = unsigned(std::max(1L, x1 - x0));
        g.metrics.gmBlackBoxY = unsigned(std::max(1L, y1 - y0));
        g.metrics.gmptGlyphOrigin = {int(x0), int(y1)};
    } else {
        g.metrics.gmBlackBoxX = g.metrics.gmBlackBoxY = 1;
        g.metrics.gmptGlyphOrigin = {0, 0};
    }
    g.metrics.gmCellIncX = g.advance;
    g.metrics.gmCellIncY = 0;
    if (rotated && lf_.lfEscapement % 3600 != 0 && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        double a = lf_.lfEscapement / 10.0 * kPi / 180.0;
        FT_Matrix m{
            FT_Fixed(std::lround(std::cos(a) * 65536)), FT_Fixed(std::lround(-std::sin(a) * 65536)),
            FT_Fixed(std::lround(std::sin(a) * 65536)), FT_Fixed(std::lround(std::cos(a) * 65536))};
        FT_Outline_Transform(&slot->outline, &m);
    }
    return true;
}

namespace {

// Glyphs up to this size in pixels (either side) are kept as bitmaps; larger
// ones are rasterised on each use, clipped, so zoomed text costs no memory.
constexpr long kMaxCachedGlyph = 128;

struct TDirectCtx {
    TCoverageRun run;
    void* user;
    int left, bottom;
};

void DirectSpans(int y, int count, const FT_Span* spans, void* user) {
    auto* ctx = static_cast<TDirectCtx*>(user);
    for (int i = 0; i < count; ++i)
        ctx->run(ctx->bottom - 1 - y, ctx->left + spans[i].x, spans[i].len, spans[i].coverage,
                 ctx->user);
}

} // namespace

TGlyph TGdiFontImpl::Render(char32_t c, bool rotated) const {
    TGlyph g;
    if (!LoadOutline(c, rotated, g)) return g;
    FT_GlyphSlot slot = static_cast<FT_Face>(face_)->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox cb;
        FT_Outline_Get_CBox(&slot->outline, &cb);
        if ((cb.xMax - cb.xMin) / 64 > kMaxCachedGlyph ||
            (cb.yMax - cb.yMin) / 64 > kMaxCachedGlyph) {
            g.big = true;
            return g;
        }
    }
    if (FT_Render_Glyph(slot, mono_ ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_Bitmap& bm = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.w = int(bm.width);
    g.h = int(bm.rows);
    g.coverage.assign(size_t(g.w) * size_t(g.h), 0);
    for (int y = 0; y < g.h; ++y) {
        const uint8_t* src = bm.buffer + ptrdiff_t(y) * bm.pitch;
        for (int x = 0; x < g.w; ++x) {
            uint8_t v = bm.pixel_mode == FT_PIXEL_MODE_MONO
                            ? ((src[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0)
                            : src[x];
            g.coverage[size_t(y) * g.w + x] = v;
        }
    }
    return g;
}

void TGdiFontImpl::DrawDirect(char32_t c, int px, int py, bool mirrorX, bool mirrorY,
                              const TRect& box, TCoverageRun run, void* user) const {
    if (box.IsEmpty()) return;
    TGlyph g;
    if (!LoadOutline(c, true, g)) return;
    FT_GlyphSlot slot = static_cast<FT_Face>(face_)->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
    FT_Outline& o = slot->outline;
    if (mirrorX || mirrorY) {
        FT_Matrix m{mirrorX ? -0x10000 : 0x10000, 0, 0, mirrorY ? -0x10000 : 0x10000};
        FT_Outline_Transform(&o, &m);
    }
    // Raster coordinates relative to the box keep every span within 16 bits:
    // raster x = device x - box.Left, raster y (up) = box.Bottom - device y.
    FT_Outline_Translate(&o, FT_Pos(int64_t(px) - box.Left) * 64,
                         FT_Pos(int64_t(box.Bottom) - py) * 64);
    TDirectCtx ctx{run, user, box.Left, box.Bottom};
    FT_Raster_Params params{};
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = DirectSpans;
    params.user = &ctx;
    params.clip_box = {0, 0, box.Width(), box.Height()};
    FT_Outline_Render(Sys().lib, &o, &params);
}

const TGlyph& TGdiFontImpl::Glyph(char32_t c) const {
    auto it = glyphs_.find(c);
    if (it != glyphs_.end()) return it->second;
    return glyphs_.emplace(c, Render(c, false)).first->second;
}

const TGlyph& TGdiFontImpl::RotatedGlyph(char32_t c) const {
    if (lf_.lfEscapement % 3600 == 0) return Glyph(c);
    auto it = rotated_.find(c);
    if (it != rotated_.end()) return it->second;
    return rotated_.emplace(c, Render(c, true)).first->second;
}

int TGdiFontImpl::CharWidth(char32_t c) const {
    std::lock_guard<std::mutex> lock(FontMutex());
    return Glyph(c).advance;
}

TGlyphMetrics TGdiFontImpl::GlyphMetrics(char32_t c) const {
    std::lock_guard<std::mutex> lock(FontMutex());
    return Glyph(c).metrics;
}

} // namespace gdi_detail

std::shared_ptr<TGdiFont> TGdiFont::Create(const TLogFontW& lf) {
    // A font dropped from the cache is let go after the lock is released: its
    // destructor takes the lock itself.
    std::shared_ptr<TGdiFont> evicted;
    std::lock_guard<std::mutex> lock(gdi_detail::FontMutex());
    auto& cache = gdi_detail::Cache();
    gdi_detail::TFontKey key{lf, VLFastPathsDisabled()};
    auto it = cache.fonts.find(key);
    if (it != cache.fonts.end()) {
        cache.order.splice(cache.order.end(), cache.order, it->second.second);
        return it->second.first;
    }
    // A bounded cache keeps long sessions with many zoom levels from growing
    // without end; the least recently used font goes. Fonts still selected
    // somewhere live on.
    if (cache.fonts.size() >= gdi_detail::kMaxFonts) {
        auto oldest = cache.fonts.find(cache.order.front());
        evicted = std::move(oldest->second.first);
        cache.fonts.erase(oldest);
        cache.order.pop_front();
    }
    auto f = gdi_detail::TGdiFontImpl::Realise(lf);
    cache.order.push_back(key);
    cache.fonts.emplace(key, std::make_pair(f, std::prev(cache.order.end())));
    return f;
}

void TGdiFont::AddFontDir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(gdi_detail::FontMutex());
    auto& s = gdi_detail::Sys();
    if (s.started) {
        FcConfigAppFontAddDir(s.config, reinterpret_cast<const FcChar8*>(dir.c_str()));
        // Names may resolve to the new faces now.
        gdi_detail::Matches().clear();
    } else {
        s.extraDirs.push_back(dir);
    }
}
