// Hostile input: small files that claim large pictures, values that would
// overflow drawing arithmetic, links planted beside saved files. Each reader
// refuses what it cannot hold, leaves its target as it was, and never costs
// what a file claims.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "common/vl_limits.h"
#include "io/vljpeg.h"
#include "io/vlpng.h"
#include "platform/forms/forms.h"
#include "platform/gdi/gdi.h"
#include "textedit/vltextc.h"
#include "platform/forms/streams.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"
#include "vect/vlvect_stream.h"
#include "vltool_fixture.h"

namespace fs = std::filesystem;

namespace {

// PNG stores its numbers with the high byte first.
void Put32BE(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 3; i >= 0; --i) o.push_back(uint8_t(v >> (8 * i)));
}

// Appends one PNG chunk: length, type, body, checksum. The length counts the body alone while the
// checksum covers type and body, which is why `at` is taken after the length is written.
void Chunk(std::vector<uint8_t>& o, const char* type, const std::vector<uint8_t>& body) {
    Put32BE(o, uint32_t(body.size()));
    const size_t at = o.size();
    o.insert(o.end(), type, type + 4);
    o.insert(o.end(), body.begin(), body.end());
    Put32BE(o, uint32_t(crc32(0, o.data() + at, uInt(o.size() - at))));
}

// A well-formed PNG whose header claims w x h 24-bit pixels and whose data is
// a few zero bytes: tens of bytes claiming gigabytes.
std::vector<uint8_t> PngClaiming(uint32_t w, uint32_t h) {
    std::vector<uint8_t> o = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    Put32BE(ihdr, w);
    Put32BE(ihdr, h);
    // The rest of the 13-byte header: 8 bits a channel, colour type 2 for RGB, then the default
    // compression and filter methods and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    Chunk(o, "IHDR", ihdr);
    std::vector<uint8_t> raw(64, 0);
    // `compress` needs the room available in `n` and returns the length used in it, so the buffer
    // is made at the upper bound and shrunk afterwards.
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(n);
    compress(z.data(), &n, raw.data(), uLong(raw.size()));
    z.resize(n);
    Chunk(o, "IDAT", z);
    Chunk(o, "IEND", {});
    return o;
}

// Rewrites the size in the IHDR chunk of the first PNG found in `bytes`.
bool PatchPngSize(std::vector<uint8_t>& bytes, uint32_t w, uint32_t h) {
    // `i` points at the chunk type, which has its 4-byte length before it, hence the start at 4.
    // From there the loop needs 4 bytes of type, 13 of header and 4 of checksum, 21 in all, so the
    // writes below stay inside the buffer.
    for (size_t i = 4; i + 21 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, "IHDR", 4) != 0) continue;
        for (int k = 0; k < 4; ++k) {
            // Width and height are the first two header fields, at 4 and 8 bytes past the type.
            bytes[i + 4 + k] = uint8_t(w >> (24 - 8 * k));
            bytes[i + 8 + k] = uint8_t(h >> (24 - 8 * k));
        }
        // The checksum over type and header (4 + 13 bytes) is made anew, so that a reader refuses
        // the picture for its size and not for a bad checksum.
        const uint32_t c = uint32_t(crc32(0, bytes.data() + i, 17));
        for (int k = 0; k < 4; ++k) bytes[i + 17 + k] = uint8_t(c >> (24 - 8 * k));
        return true;
    }
    // Callers check this result, since an unpatched file would be an ordinary picture and prove
    // nothing.
    return false;
}

// The channel values x * 4 and y * 4 fit a byte up to 64 pixels a side; a larger picture would
// spill into the neighbouring channel.
std::unique_ptr<TVLBitmap> Gradient(int w, int h) {
    auto b = std::make_unique<TVLBitmap>(w, h, vl24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | 0x40);
    return b;
}

std::vector<uint8_t> Jpeg(int w, int h) {
    std::vector<uint8_t> jpg;
    // `EXPECT_TRUE` and not `ASSERT_TRUE`, because the latter returns without a value and so works
    // only in a void function.
    EXPECT_TRUE(VLWriteJPEG(*Gradient(w, h), jpg, 90));
    return jpg;
}

// A real JPEG whose frame header is rewritten to claim w x h.
std::vector<uint8_t> JpegClaiming(uint16_t w, uint16_t h) {
    std::vector<uint8_t> jpg = Jpeg(16, 16);
    // Looks for the baseline frame marker FF C0 after the two-byte start marker. Behind it come
    // two bytes of segment length and one of precision, then the height and only then the width,
    // so the height goes to offset 5 and the width to offset 7. The compressed data still
    // describes 16 x 16 pixels.
    for (size_t i = 2; i + 9 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
            jpg[i + 5] = uint8_t(h >> 8);
            jpg[i + 6] = uint8_t(h);
            jpg[i + 7] = uint8_t(w >> 8);
            jpg[i + 8] = uint8_t(w);
            break;
        }
    return jpg;
}

// Changes the pixel limit for one scope. The setting is shared by the whole process, and the
// destructor puts it back even when a failed `ASSERT` leaves the test early; otherwise later tests
// would run under the wrong limit.
class PixelLimit {
  public:
    explicit PixelLimit(int64_t v) : was_(VLSettings().MaxImagePixels) { VLSettings().MaxImagePixels = v; }
    ~PixelLimit() { VLSettings().MaxImagePixels = was_; }

  private:
    int64_t was_;
};

// Compares size, format and raw rows. A palette or alpha channel is not looked at.
bool SameBitmap(TVLBitmap& a, TVLBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.RowLen())) != 0) return false;
    return true;
}

} // namespace

// --- picture readers ------------------------------------------------------------

TEST(HostilePictures, AClaimBeyondThePixelLimitIsRefusedBeforeAllocating) {
    auto keep = Gradient(3, 2);
    TVLBitmap target;
    // The target gets a copy, so `keep` stays untouched for the comparison at the end.
    target.Assign(keep.get());
    std::string error;
    // 20000 x 20000 is 400 million pixels, more than four times the limit named in the message.
    const std::vector<uint8_t> png = PngClaiming(20000, 20000);
    EXPECT_LT(png.size(), 100u);
    EXPECT_FALSE(VLReadPNG(png.data(), png.size(), target, &error));
    EXPECT_NE(error.find("larger than the limit of 89478485 pixels"), std::string::npos) << error;
    // 12000 x 12000 is 144 million pixels, above the limit, and each side fits the 16-bit fields
    // of a JPEG header.
    const std::vector<uint8_t> jpg = JpegClaiming(12000, 12000);
    EXPECT_FALSE(VLReadJPEG(jpg.data(), jpg.size(), target, &error));
    EXPECT_NE(error.find("JPEG image of 12000 x 12000 pixels is larger than the limit"),
              std::string::npos)
        << error;
    EXPECT_TRUE(SameBitmap(target, *keep)) << "a refused picture leaves the target as it was";

    // The limit is a setting: exactly at it a picture is read, one below it not.
    std::vector<uint8_t> small;
    ASSERT_TRUE(VLWritePNG(*Gradient(4, 3), small));
    const std::vector<uint8_t> smallJpg = Jpeg(4, 3);
    // A 4 x 3 picture has 12 pixels: a limit of 12 lets it through, 11 does not, and 0 means no
    // limit at all.
    for (auto [limit, ok] : {std::pair{int64_t(12), true}, {int64_t(11), false}, {int64_t(0), true}}) {
        // Declared inside the loop, so the old limit is back before the next value is set.
        PixelLimit l(limit);
        TVLBitmap b;
        EXPECT_EQ(VLReadPNG(small.data(), small.size(), b), ok) << limit;
        EXPECT_EQ(VLReadJPEG(smallJpg.data(), smallJpg.size(), b), ok) << limit;
    }
}

TEST(HostilePictures, AFileTooShortForItsClaimIsRefusedEvenWithoutALimit) {
    // With the limit off, the refusal has to come from comparing the claim with the length of the
    // data.
    PixelLimit none(0);
    TVLBitmap b;
    std::string error;
    const std::vector<uint8_t> png = PngClaiming(20000, 20000);
    EXPECT_FALSE(VLReadPNG(png.data(), png.size(), b, &error));
    EXPECT_NE(error.find("too short for the image its header claims"), std::string::npos) << error;
    // A claim the data could hold goes on to decoding, and is refused there.
    const std::vector<uint8_t> fits = PngClaiming(200, 100);
    // 100 rows of 200 * 3 + 1 bytes would need 60100 bytes, but the data unpacks to 64, so it ends
    // during decoding.
    EXPECT_FALSE(VLReadPNG(fits.data(), fits.size(), b, &error));
    EXPECT_NE(error.find("corrupt PNG"), std::string::npos) << error;
    // Neither refusal may leave a half-made picture behind.
    EXPECT_TRUE(b.IsEmpty());
}

TEST(HostilePictures, TruncatedOrCorruptJpegIsBadInput) {
    const std::vector<uint8_t> jpg = Jpeg(64, 48);
    auto keep = Gradient(2, 2);
    TVLBitmap target;
    target.Assign(keep.get());
    TVLBitmap whole;
    // The undamaged file must read first; only then do the failures below come from the damage.
    ASSERT_TRUE(VLReadJPEG(jpg.data(), jpg.size(), whole));
    // Cut inside the entropy-coded data, and damaged in its middle.
    std::vector<uint8_t> cut(jpg.begin(), jpg.begin() + long(jpg.size() * 9 / 10));
    std::vector<uint8_t> damaged = jpg;
    // A marker in the middle of the entropy-coded data ends it early.
    damaged[jpg.size() * 8 / 10] = 0xFF;
    // FF D9 is the end-of-image marker, so the decoder sees a proper end with part of the picture
    // still to come.
    damaged[jpg.size() * 8 / 10 + 1] = 0xD9;
    for (const auto* bad : {&cut, &damaged}) {
        std::string error;
        EXPECT_FALSE(VLReadJPEG(bad->data(), bad->size(), target, &error)) << (bad == &cut ? "cut" : "damaged");
        EXPECT_NE(error.find("corrupt JPEG"), std::string::npos) << error;
        // Checked in each round, because the same target is handed to both reads.
        EXPECT_TRUE(SameBitmap(target, *keep));
    }
}

// --- object and layer streams ---------------------------------------------------

namespace {

// A record that loads and draws; each hostile case changes one field.
TVLVObjectRecord Plain(TVLVObjectKind k) {
    // The font is set for every kind, since some cases write through `r.Font->` and need one to be
    // there. Text, polyline and memo records also get the points or formats their kind works with.
    TVLVObjectRecord r;
    r.Kind = k;
    r.X1 = 2;
    r.Y1 = 3;
    r.X2 = 40;
    r.Y2 = 30;
    r.PenWidth = 2;
    r.Text = u"ab";
    TVLVLogFont f;
    f.Height = -12;
    f.SetFace(u"Arial");
    r.Font = f;
    if (k == vlkText) r.CurvePoints = {{0, 0.5}, {1, 0.5}};
    if (k == vlkPolyline) r.PolylinePoints = {{0, 0}, {10, 10}, {20, 0}};
    if (k == vlkMemo) {
        TVLCharFormat c;
        c.SetName("Arial");
        c.FontHeight = -12;
        // Has to agree with the text: "ab" has two characters, both with index 0, so this one
        // format is used twice.
        c.RefCount = 2;
        r.MemoCharFormats = {c};
        r.MemoCharFormatIndex = {0, 0};
    }
    return r;
}

// Puts one record through a store and returns the stream written from it. Nothing on this path may
// reject the odd value, because the loader is meant to meet it.
std::vector<uint8_t> Block(const TVLVObjectRecord& r) {
    TVLVObjectStore s;
    s.AddObjectCopy(r);
    TMemoryStream m;
    VLVSaveObjectsToStream(s, m, VLV_ALL_OBJECTS);
    return m.Data();
}

// The bytes of a whole store; comparing them before and after a load shows whether anything in it
// changed.
std::vector<uint8_t> Saved(TVLVObjectStore& s) {
    TMemoryStream m;
    VLVSaveObjectsToStream(s, m, VLV_ALL_OBJECTS);
    return m.Data();
}

// A view on `form` with a 6 x 4 picture; the form owns it.
TVelloraVect* SmallView(TForm& form) {
    // The headless backend is chosen before the view is created.
    TVLHeadless::Use();
    // Owned by the form, so no caller deletes it, and the pointer is good only as long as the form
    // lives.
    auto* v = new TVelloraVect(&form);
    v->SetParent(&form);
    v->VLBitmap()->Allocate(6, 4, vl24RGB);
    return v;
}

// An object block with one picture object whose PNG claims w x h pixels.
std::vector<uint8_t> BlockWithPictureClaiming(uint32_t w, uint32_t h) {
    TVLVObjectStore s;
    const int32_t hobj = s.AddObjectCopy(Plain(vlkBitmap));
    auto pic = Gradient(5, 4);
    // The picture is attached through the handle of the object already in the store, and it ends
    // up as a PNG in the saved block, where its header can be rewritten.
    s.SetObjBitmap(hobj, pic.get());
    std::vector<uint8_t> b = Saved(s);
    EXPECT_TRUE(PatchPngSize(b, w, h));
    return b;
}

// One case: the kind of object to start from, and the change that makes its plain record
// unacceptable. `what` names the case in failure messages.
struct THostileRecord {
    const char* what;
    TVLVObjectKind kind;
    std::function<void(TVLVObjectRecord&)> change;
};

const std::vector<THostileRecord>& HostileRecords() {
    // Since `Plain` gives a record that loads, a refusal points at the changed field. The indexes
    // used here rely on it: two curve points for text, three points for a polyline, one character
    // format for a memo. The values include the 32-bit ends, the first coordinate past the range,
    // and infinities and NaN, which need care because every ordered comparison with NaN is false.
    static const std::vector<THostileRecord> cases = {
        {"x1 INT_MIN", vlkBox, [](TVLVObjectRecord& r) { r.X1 = INT_MIN; }},
        {"x2 INT_MAX", vlkLine, [](TVLVObjectRecord& r) { r.X2 = INT_MAX; }},
        {"y2 just past the range", vlkEllipse, [](TVLVObjectRecord& r) { r.Y2 = VLMaxCoordinate + 1; }},
        {"pen width 1e9", vlkBox, [](TVLVObjectRecord& r) { r.PenWidth = 1000000000; }},
        {"pen width INT_MIN", vlkLine, [](TVLVObjectRecord& r) { r.PenWidth = INT_MIN; }},
        {"shadow radius 1e9", vlkBox,
         [](TVLVObjectRecord& r) {
             r.SoftShadow.Enabled = true;
             r.SoftShadow.Radius = 1e9;
         }},
        {"shadow radius NaN", vlkBox, [](TVLVObjectRecord& r) { r.SoftShadow.Radius = std::nan(""); }},
        {"shadow offset INT_MAX", vlkBox, [](TVLVObjectRecord& r) { r.SoftShadow.OffsetX = INT_MAX; }},
        {"font height INT_MIN", vlkText, [](TVLVObjectRecord& r) { r.Font->Height = INT_MIN; }},
        {"font width INT_MAX", vlkText, [](TVLVObjectRecord& r) { r.Font->Width = INT_MAX; }},
        {"curve point 1e300", vlkText, [](TVLVObjectRecord& r) { r.CurvePoints[1].X = 1e300; }},
        {"curve point infinite", vlkText,
         [](TVLVObjectRecord& r) { r.CurvePoints[0].Y = -std::numeric_limits<double>::infinity(); }},
        {"memo character height INT_MAX", vlkMemo,
         [](TVLVObjectRecord& r) { r.MemoCharFormats[0].FontHeight = INT_MAX; }},
        {"memo margin 1e300", vlkMemo, [](TVLVObjectRecord& r) { r.MemoMarginLeft = 1e300; }},
        {"polyline point INT_MIN", vlkPolyline, [](TVLVObjectRecord& r) { r.PolylinePoints[1].Y = INT_MIN; }},
        {"angle point INT_MAX", vlkAngle, [](TVLVObjectRecord& r) { r.AnglePoints[2].X = INT_MAX; }},
        {"line end size INT_MAX", vlkLine, [](TVLVObjectRecord& r) { r.ShapeWidth = INT_MAX; }},
        {"arc angle infinite", vlkArc,
         [](TVLVObjectRecord& r) { r.ArcEndAngle = std::numeric_limits<double>::infinity(); }},
    };
    return cases;
}

} // namespace

TEST(HostileStreams, ValuesDrawingCannotHoldAreRefusedAndTheStoreKept) {
    for (const THostileRecord& c : HostileRecords()) {
        TVLVObjectStore store;
        // The store starts with one box, so that a load which clears it before failing is noticed
        // as well.
        store.AddObjectCopy(Plain(vlkBox));
        const std::vector<uint8_t> before = Saved(store);
        TVLVObjectRecord r = Plain(c.kind);
        c.change(r);
        TMemoryStream m(Block(r));
        bool loaded = false;
        // The loader may refuse by returning false or by throwing. Both count, but an exception
        // must name the range as its reason. `loaded` stays false when the call throws.
        try {
            loaded = VLVLoadObjectsFromStream(store, m, false);
        } catch (const EVLException& e) {
            EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_FALSE(loaded) << c.what;
        EXPECT_EQ(Saved(store), before) << c.what << ": a refused block leaves the store as it was";
    }
}

TEST(HostileStreams, ValuesAtTheLimitsLoadAndDrawSmallAtEveryZoom) {
    // The largest values the readers accept, drawn into a small view at the
    // extremes of the zoom range: no overflow (the sanitizers watch), and
    // an ordinary object beside them still draws.
    TVLHeadless::Use();
    // The form owns the view, so `v` needs no delete.
    TForm form(nullptr);
    auto* v = new TVelloraVect(&form);
    v->SetParent(&form);
    // Without a border the whole 64 x 48 area is left for drawing.
    v->SetBorderStyle(bsNone);
    v->SetBounds(0, 0, 64, 48);
    form.SetClientSize(64, 48);
    v->VLBitmap()->Allocate(32, 24, vl24RGB);
    v->VLBitmap()->Fill(0xFFFFFF);
    TVLVObjectStore source;
    for (TVLVObjectKind k : {vlkLine, vlkBox, vlkEllipse, vlkArc, vlkText, vlkRuler, vlkPolyline,
                             vlkAngle, vlkMemo, vlkLineLabel}) {
        TVLVObjectRecord r = Plain(k);
        r.X1 = -VLMaxCoordinate;
        r.Y1 = -VLMaxCoordinate;
        r.X2 = VLMaxCoordinate;
        r.Y2 = VLMaxCoordinate;
        r.PenWidth = VLMaxPenWidth;
        r.ShapeWidth = r.ShapeHeight = VLMaxPenWidth;
        // The large shadow is switched on for the box and the memo only, while its values are
        // stored with every record and so must pass the loader for all kinds.
        r.SoftShadow.Enabled = k == vlkBox || k == vlkMemo;
        r.SoftShadow.Radius = VLMaxShadowRadius;
        r.SoftShadow.OffsetX = VLMaxShadowOffset;
        r.SoftShadow.OffsetY = -VLMaxShadowOffset;
        // Works on every kind because `Plain` always sets a font.
        r.Font->Height = -VLMaxFontHeight;
        // A corner opposite to the others in sign, so that the differences between points reach
        // twice the largest coordinate.
        if (k == vlkAngle) r.AnglePoints[1] = TPoint{VLMaxCoordinate, -VLMaxCoordinate};
        if (k == vlkPolyline) r.PolylinePoints = {{-VLMaxCoordinate, 0}, {VLMaxCoordinate, VLMaxCoordinate}};
        source.AddObjectCopy(r);
    }
    TVLVObjectRecord box = Plain(vlkBox);
    // Colours here keep red in the low byte, so 0x0000FF is red; the pixel read back below goes
    // through `VLRGBToInt`, which puts red on top and gives 0xFF0000.
    box.PenColor = 0x0000FF;
    box.BrushStyle = 0;
    box.BrushColor = 0x0000FF;
    box.X1 = 4;
    box.Y1 = 4;
    box.X2 = 12;
    box.Y2 = 12;
    source.AddObjectCopy(box);
    TMemoryStream m(Saved(source));
    ASSERT_TRUE(v->LoadObjectsFromStream(&m, false));
    // Ten kinds at the limits and the ordinary box.
    EXPECT_EQ(v->ObjectsCount(), 11);
    form.Show();
    for (double zoom : {100.0, 1.0, 1000000.0}) {
        v->SetZoom(zoom);
        v->Repaint();
        // Painting is driven through the message queue, so it is emptied after each zoom;
        // otherwise several zooms might be drawn as one.
        TVLHeadless::ProcessMessages();
    }
    // Back to the ordinary zoom before the pixel is read. The loop ends at the largest, where the
    // box would lie elsewhere.
    v->SetZoom(100);
    v->Repaint();
    TVLHeadless::ProcessMessages();
    // Asserted, because the next check reads through this pointer. It looks at (8, 8), the middle
    // of the box from 4 to 12.
    ASSERT_NE(v->BackBuffer(), nullptr);
    // The ordinary box is still there, red, where it lies.
    EXPECT_EQ(VLRGBToInt(v->BackBuffer()->PixelRGB(v->BitmapToWindowX(8), v->BitmapToWindowY(8))),
              0xFF0000u);
}

// An object block found by fuzzing: eleven objects under a unit scale of
// 2^-128, which puts a ruler's second tick billions of pixels along.
const uint8_t kVanishingUnitScale[] = {
    0x56, 0x4c, 0x56, 0x33, 0x40, 0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x37,
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x89, 0x50, 0x4e, 0x47,
    0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x04,
    0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3b, 0x96, 0x39, 0x91, 0x00, 0x00, 0x00,
    0x18, 0x49, 0x44, 0x41, 0x54, 0x08, 0x99, 0x63, 0x64, 0x60, 0x68, 0xd0, 0x60, 0x60, 0x80, 0x20,
    0x16, 0x06, 0x23, 0x06, 0x38, 0x40, 0xe1, 0x00, 0x00, 0x28, 0xc0, 0x01, 0x66, 0x57, 0x3b, 0xc0,
    0x9a, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82, 0x78, 0x9c, 0xe3,
    0x66, 0x60, 0x60, 0x60, 0x86, 0x62, 0x79, 0x20, 0x16, 0x01, 0x62, 0x46, 0x06, 0x28, 0xe0, 0x60,
    0x60, 0x68, 0x60, 0x60, 0x02, 0x32, 0xfe, 0xff, 0xff, 0xcf, 0xc0, 0xc8, 0xcf, 0xc0, 0xc0, 0x05,
    0x55, 0xc1, 0x02, 0xd5, 0xa5, 0x00, 0xe5, 0x33, 0xa1, 0xe8, 0x60, 0x86, 0xeb, 0x60, 0x85, 0xaa,
    0x53, 0x84, 0xaa, 0x63, 0x46, 0x51, 0xc7, 0x08, 0x57, 0xc7, 0x06, 0x95, 0x53, 0x42, 0x32, 0x1f,
    0x9b, 0x0b, 0x8c, 0xc1, 0xe0, 0xb2, 0x3d, 0x54, 0xd6, 0x81, 0x1d, 0xaa, 0x4f, 0x19, 0xaa, 0x8f,
    0x15, 0x87, 0x3b, 0x18, 0x21, 0x42, 0x60, 0x11, 0x15, 0xa8, 0x5a, 0x36, 0x3c, 0x6e, 0x29, 0x4e,
    0x4d, 0x4d, 0x51, 0x68, 0x60, 0xfc, 0x0c, 0x12, 0x41, 0x02, 0x13, 0x20, 0x21, 0x03, 0x26, 0x1d,
    0x8b, 0x32, 0x13, 0x73, 0x18, 0x70, 0x03, 0x4e, 0xa8, 0x75, 0xaa, 0x50, 0xeb, 0xd8, 0x71, 0x78,
    0x89, 0x0b, 0xaa, 0x4e, 0x0d, 0xaa, 0x8e, 0x03, 0x87, 0x17, 0xb8, 0xa1, 0xea, 0xd4, 0xa1, 0xea,
    0x38, 0x71, 0x38, 0x9f, 0x07, 0xaa, 0x4e, 0x03, 0xaa, 0x8e, 0x0b, 0x87, 0xbd, 0x54, 0xf2, 0x26,
    0x2e, 0xc0, 0x08, 0xf5, 0x32, 0x2b, 0xb9, 0x06, 0x0c, 0x13, 0xf0, 0x05, 0x2d, 0x6c, 0x41, 0x00,
    0x12, 0xbc, 0x08, 0x09, 0x5e, 0x06, 0x48, 0x94, 0x69, 0x32, 0x40, 0xa2, 0x8c, 0x1b, 0xa6, 0x10,
    0x2d, 0x09, 0x80, 0x75, 0x30, 0x22, 0x72, 0x21, 0x95, 0xa2, 0x10, 0x00, 0x9d, 0xcc, 0x53, 0x6a,
};

TEST(HostileStreams, ARulerWithAVanishingUnitScaleDrawsWithinRange) {
    TForm form(nullptr);
    TVelloraVect* v = SmallView(form);
    // Replaces the small picture that `SmallView` made with one of 40 x 30.
    v->VLBitmap()->Allocate(40, 30, vl24RGB);
    v->VLBitmap()->Fill(0xFFFFFF);
    v->SetBorderStyle(bsNone);
    form.SetClientSize(48, 32);
    v->SetBounds(0, 0, 48, 32);
    form.Show();
    TMemoryStream m(std::vector<uint8_t>(std::begin(kVanishingUnitScale), std::end(kVanishingUnitScale)));
    // The block is well formed and has to load: the tiny scale is a legal value that the drawing
    // must cope with.
    ASSERT_TRUE(v->LoadObjectsFromStream(&m, false));
    // 2^-128 is about 2.9e-39. The check makes sure that the scale of the block reached the view,
    // since the drawing below would otherwise test an ordinary ruler.
    EXPECT_LT(v->UnitScale(), 1e-38);
    for (double zoom : {100.0, 1000000.0}) {
        v->SetZoom(zoom);
        v->Repaint();
        TVLHeadless::ProcessMessages();
    }
    EXPECT_EQ(v->ObjectsCount(), 11);
}

TEST(HostileStreams, LayersStreamWithAPositionPastAnyStreamIsRefused) {
    TForm form(nullptr);
    TVelloraVect* v = SmallView(form);
    TMemoryStream good;
    v->LayersSaveToStream(&good, -2);
    // The image data position of each layer is the 64-bit value eight bytes
    // before the point it names for the first layer.
    std::vector<uint8_t> bytes = good.Data();
    // 0 stands for not found; the search starts at 25, so no real hit can be 0.
    size_t at = 0;
    for (size_t i = 25; i + 8 <= bytes.size(); ++i) {
        uint64_t p = 0;
        // Copied byte by byte, because the value may start at any offset and a direct 64-bit read
        // could be misaligned.
        std::memcpy(&p, bytes.data() + i, 8);
        // The data follows the field that names its position, so the field at offset i holds i +
        // 8. A field at offset 40, for example, would hold 48.
        if (p == i + 8) {
            at = i;
            break;
        }
    }
    ASSERT_NE(at, 0u);
    const int before = v->LayerCount();
    // Read as signed numbers these are the lowest value, -1 and the highest, so the reader meets
    // negative positions as well as one to which nothing can be added without overflow.
    for (uint64_t hostile : {uint64_t(1) << 63, ~uint64_t(0), uint64_t(INT64_MAX)}) {
        // A fresh copy for each value, so the cases do not build on one another.
        std::vector<uint8_t> b = bytes;
        std::memcpy(b.data() + at, &hostile, 8);
        TMemoryStream m(b);
        bool ok = true;
        try {
            ok = v->LayersLoadFromStream(&m);
        } catch (const EVLException& e) {
            ok = false;
            EXPECT_NE(std::string(e.what()).find("image data position"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(ok) << hostile;
        // The layers already in the view must outlast the refusal.
        EXPECT_EQ(v->LayerCount(), before);
    }
}

TEST(HostileStreams, LayersPlacedFarDrawAtEveryZoom) {
    // A stream may place a layer anywhere within 2^28 pixels; at the highest
    // zoom such a place is far beyond the window range (found by fuzzing).
    std::vector<uint8_t> bytes;
    {
        // This form exists only to make the stream. It is gone before the second one is built, so
        // what is drawn later comes from the bytes alone.
        TForm form(nullptr);
        TVelloraVect* v = SmallView(form);
        // Layer 0 is the view's own picture, so this far layer gets index 1 and the near one below
        // index 2.
        v->AddLayerSized(3, 2, vl24RGB, 1 << 20, -(1 << 20));
        v->AddLayerSized(2, 2, vl24RGB, 1, 1);
        v->Layer(2)->Bitmap()->Fill(clRed);
        // A far magnifier centres its window area as far (found by fuzzing).
        v->Layer(1)->Magnifier.Enabled = true;
        v->Layer(1)->Magnifier.Rate = 2;
        // Turned far layers map their corners as far (found by fuzzing).
        v->AddLayerSized(1 << 12, 2, vl24RGB, -(1 << 27), 1 << 27);
        // The turned layer sits 2^27 pixels away in both directions, half of the range a stream
        // may use, and a turn about a centre mixes its x and y, so the mapped corners grow beyond
        // either.
        v->Layer(3)->SetRotation(40);
        v->Layer(3)->RotationCenterX = 16;
        v->Layer(3)->RotationCenterY = -16;
        TMemoryStream m;
        v->LayersSaveToStream(&m, -2);
        bytes = m.Data();
    }
    TForm form(nullptr);
    TVelloraVect* v = SmallView(form);
    v->SetBorderStyle(bsNone);
    form.SetClientSize(48, 32);
    v->SetBounds(0, 0, 48, 32);
    form.Show();
    TMemoryStream m(bytes);
    ASSERT_TRUE(v->LayersLoadFromStream(&m));
    // The view's own picture and the three added layers.
    ASSERT_EQ(v->LayerCount(), 4);
    // Ends at 100, so the pixel check that follows works at the ordinary zoom. The near layer
    // covers 2 x 2 pixels from (1, 1), and (2, 2) is its last pixel.
    for (double zoom : {1000000.0, 1.0, 100.0}) {
        v->SetZoom(zoom);
        v->Repaint();
        TVLHeadless::ProcessMessages();
    }
    // The near layer is drawn where it lies.
    EXPECT_EQ(VLRGBToInt(v->BackBuffer()->PixelRGB(v->BitmapToWindowX(2), v->BitmapToWindowY(2))),
              0xFF0000u);

    // Objects drawn in the far layers map through them (found by fuzzing),
    // and a window point maps back into them, without wrapping.
    v->SetObjectsInLayers(true);
    // One box goes into the far layer and one into the near layer, so both mappings are used in
    // the same repaint.
    for (int layer : {1, 2}) {
        TVLVObjectRecord r = Plain(vlkBox);
        r.Layer = layer;
        v->AddObjectCopy(r);
    }
    for (double zoom : {1000000.0, 100.0}) {
        v->SetZoom(zoom);
        v->Repaint();
        TVLHeadless::ProcessMessages();
        EXPECT_GE(v->Layer(1)->WindowToLayerX(40), INT_MIN);
        EXPECT_GE(v->Layer(1)->WindowToLayerY(-40), INT_MIN);
    }
}

TEST(HostileStreams, ContrastAndOffsetsAtTheStreamEndsDraw) {
    // A raw bitmap's contrast and colour offsets are stored as they are; the
    // 32-bit ends reach the colour arithmetic of drawing (found by fuzzing).
    for (int32_t contrast : {INT_MIN, INT_MAX}) {
        std::vector<uint8_t> bytes;
        {
            TForm form(nullptr);
            TVelloraVect* v = SmallView(form);
            v->VLBitmap()->Fill(clRed);
            v->VLBitmap()->Contrast = contrast;
            TMemoryStream m;
            v->LayersSaveToStream(&m, -2);
            bytes = m.Data();
        }
        TForm form(nullptr);
        TVelloraVect* v = SmallView(form);
        v->SetBorderStyle(bsNone);
        form.SetClientSize(24, 16);
        v->SetBounds(0, 0, 24, 16);
        form.Show();
        TMemoryStream m(bytes);
        ASSERT_TRUE(v->LayersLoadFromStream(&m));
        // The value must come back unchanged: were it clamped on loading, the repaint below would
        // no longer meet the 32-bit end.
        EXPECT_EQ(v->VLBitmap()->Contrast, contrast);
        v->Repaint();
        TVLHeadless::ProcessMessages();
        // No colour is compared. What counts is that the repaint went through and left a buffer.
        ASSERT_NE(v->BackBuffer(), nullptr);
    }
}

TEST(HostileStreams, ALayerShownLargerThanThePixelLimitIsRefused) {
    // A few bytes of picture shown at 20000 x 20000 would be made at that
    // size to be drawn turned (found by fuzzing).
    TForm form(nullptr);
    TVelloraVect* v = SmallView(form);
    v->AddLayerSized(8, 2, vl24RGB, 1, 1);
    // The turn matters: a turned layer is the one that would be made at its full display size
    // before drawing.
    v->Layer(1)->SetRotation(30);
    // Each side given, or one given and the other the picture's own (8 x 2).
    struct Case {
        // The products are measured against 89478485 pixels. 20000 x 20000 is 400 million and
        // refused; 9000 x 9000 is 81 million and passes. A side of 0 takes the picture's own, so 8
        // x 2^24 gives 134217728 and is refused, while 2^24 x 2 gives 33554432 and passes.
        int width, height;
        bool ok;
    } cases[] = {{20000, 20000, false}, {9000, 9000, true}, {0, 1 << 24, false}, {1 << 24, 2, true}};
    for (const Case& c : cases) {
        const int side = c.width;
        const bool ok = c.ok;
        v->Layer(1)->DisplayWidth = c.width;
        v->Layer(1)->DisplayHeight = c.height;
        TMemoryStream m;
        v->LayersSaveToStream(&m, -2);
        TForm other(nullptr);
        TVelloraVect* w = SmallView(other);
        // Saving left the position at the end of the stream, and the load reads from the current
        // position.
        m.SetPosition(0);
        bool loaded = false;
        try {
            // Loaded into a second view, whose single layer shows whether a refusal changed
            // anything: 2 layers after a load, 1 after a refusal.
            loaded = w->LayersLoadFromStream(&m);
        } catch (const EVLException& e) {
            EXPECT_NE(std::string(e.what()).find("layer display size"), std::string::npos) << e.what();
        }
        EXPECT_EQ(loaded, ok) << side;
        EXPECT_EQ(w->LayerCount(), ok ? 2 : 1) << side;
    }
}

TEST(HostileStreams, PicturesEmbeddedInLayersAndObjectsObeyThePixelLimit) {
    TForm form(nullptr);
    TVelloraVect* v = SmallView(form);
    TMemoryStream layers;
    v->LayersSaveToStream(&layers, 8);
    std::vector<uint8_t> lb = layers.Data();
    // The layer's picture is stored as a PNG in this stream, which is what lets the patch find a
    // header to rewrite.
    ASSERT_TRUE(PatchPngSize(lb, 20000, 20000));
    TMemoryStream lm(lb);
    EXPECT_THROW(v->LayersLoadFromStream(&lm), EVLException);
    // The view keeps the picture of 6 x 4 that it had before.
    EXPECT_EQ(v->BitmapWidth(), 6);

    TVLVObjectStore target;
    TMemoryStream om(BlockWithPictureClaiming(20000, 20000));
    // Written out instead of using `EXPECT_THROW`, because the message has to be checked too.
    try {
        VLVLoadObjectsFromStream(target, om, false);
        ADD_FAILURE() << "the picture was read";
    } catch (const EVLException& e) {
        EXPECT_NE(std::string(e.what()).find("larger than the limit"), std::string::npos) << e.what();
    }
    // The object whose picture was refused must not stay behind without it.
    EXPECT_EQ(target.ObjectsCount(), 0);
}

// --- fonts ---------------------------------------------------------------------------

TEST(HostileFonts, HeightsAndWidthsBeyondTheLimitAreRealisedAtIt) {
    // Heights and widths from files and the clipboard reach the font code:
    // the 32-bit ends are realised as the largest font it draws.
    struct Case {
        int32_t height, width;
    } cases[] = {{INT_MIN, 0}, {INT_MAX, 0}, {-13, INT_MAX}, {INT_MIN, INT_MIN}, {-VLMaxFontHeight, 0}};
    for (const Case& c : cases) {
        TLogFontW lf;
        lf.lfFaceName = u"Arial";
        lf.lfHeight = c.height;
        lf.lfWidth = c.width;
        auto f = TGdiFont::Create(lf);
        ASSERT_TRUE(f) << c.height << " " << c.width;
        const TTextMetric& tm = f->Metrics();
        EXPECT_GT(tm.tmHeight, 0) << c.height;
        // A negative `lfHeight` asks for the height of the characters, while `tmHeight` measures
        // the whole cell with its internal leading. The cell may therefore exceed the limit, and
        // twice the limit is allowed.
        EXPECT_LE(tm.tmHeight, 2 * VLMaxFontHeight) << c.height;
        EXPECT_LE(tm.tmAveCharWidth, VLMaxFontHeight) << c.width;
        EXPECT_GE(f->CharWidth(u'a'), 0);
    }
}

TEST(HostileFonts, MemoFontGrowingStopsAtTheLimit) {
    TVLTextControl c{nullptr};
    c.Text = u"ab";
    c.Prepare();
    // Both 32-bit ends, where adding one or changing the sign overflows, then both limits
    // themselves, and one step below the limit, which must arrive exactly at it.
    for (int32_t start : {INT_MAX, INT_MIN, VLMaxFontHeight, -VLMaxFontHeight, VLMaxFontHeight - 1}) {
        c.SelStart = 0;
        c.SelEnd = 2;
        // Set after the selection in each round, so that every start value is in place when the
        // font grows.
        c.CurrentFormat.FontHeight = start;
        c.GrowFont();
        const int32_t h = c.CurrentFormat.FontHeight;
        // A negative height is as valid as a positive one, so either limit is accepted.
        EXPECT_TRUE(h == VLMaxFontHeight || h == -VLMaxFontHeight) << start << " grew to " << h;
    }
    // An ordinary height grows by one, away from zero.
    c.CurrentFormat.FontHeight = -12;
    c.GrowFont();
    EXPECT_EQ(c.CurrentFormat.FontHeight, -13);
}

// --- saving -------------------------------------------------------------------------

TEST(HostileFiles, ALinkPlantedBesideTheTargetIsNeverWrittenThrough) {
    // `mkdtemp` writes the chosen name over the X's, so this must be an array that can be changed
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/vl-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string victim = dir + "/victim.txt";
    std::ofstream(victim) << "keep me";
    TForm form(nullptr);
    TVelloraVect* v = SmallView(form);
    // The kind is set on the template first and the new object is made from it, so the saved files
    // have an object in them.
    v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkBox);
    v->AddNewObject(false);
    // The names the savers once wrote through: "<name>.tmp-<pid>".
    const std::string pid = std::to_string(::getpid());
    for (const char* name : {"objects.vlv", "all.all"}) {
        const std::string target = dir + "/" + name;
        // Planted before the save. A saver that opened this name for writing would follow the link
        // and overwrite the victim.
        fs::create_symlink(victim, target + ".tmp-" + pid);
        if (std::string(name) == "objects.vlv")
            v->SaveObjectsToFile(target);
        else
            v->SaveAllToFile(target);
        std::ifstream in(victim);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "keep me") << name;
        // The link must still be there: the saver neither wrote through it nor replaced it.
        EXPECT_TRUE(fs::is_symlink(target + ".tmp-" + pid));
        // The saved file is a plain file with the mode a new file gets.
        struct stat st{};
        // `lstat` looks at the name itself, where `stat` would follow a link and report the file
        // behind it.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask can be read only by setting it, so it is set to 0 and put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // With a mask of 022 this expects 0644. A file made by `mkstemp` starts as 0600, so a
        // saver that only renamed such a file would fail here.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
        TFileStream f(target, fmOpenRead);
        EXPECT_TRUE(std::string(name) == "objects.vlv" ? v->IsObjectStream(&f) : v->IsAllStream(&f));
    }
    // Nothing else is left in the folder: the victim, two links, two files.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 5);
    fs::remove_all(dir);
}

// --- vltool on hostile files, as a child with its peak memory measured ---------------

namespace {

// Gives the fixture a name of its own, so that the tests on it form a separate suite.
class HostileTool : public TVLToolFixture {};

} // namespace

TEST_F(HostileTool, EveryHostileFileIsBadInputWithoutASanitizerReportAndUnder600MB) {
    Write("bomb.png", PngClaiming(20000, 20000));
    Write("bomb.jpg", JpegClaiming(12000, 12000));
    // 81 million pixels, below the limit, so this file gets as far as decoding. At three bytes a
    // pixel the picture alone is about 243 million bytes, which makes it a real trial of the
    // memory bound.
    Write("below-limit.jpg", JpegClaiming(9000, 9000));
    const std::vector<uint8_t> jpg = Jpeg(64, 48);
    Write("cut.jpg", std::vector<uint8_t>(jpg.begin(), jpg.begin() + long(jpg.size() * 6 / 10)));
    // A folder with the name of a picture; opening it must fail because of what it is, whatever
    // its extension says.
    fs::create_directory(P("folder.png"));
    {
        // The form lives only in this block; what it produced is written to files before it goes.
        TForm form(nullptr);
        TVelloraVect* v = SmallView(form);
        // A layers-and-objects file whose layer is a PNG claiming 20000 x 20000.
        TMemoryStream all;
        v->SaveAllToStream(&all, 8);
        std::vector<uint8_t> b = all.Data();
        ASSERT_TRUE(PatchPngSize(b, 20000, 20000));
        Write("bomb.all", b);
        // An objects file whose picture claims the same.
        Write("picture.vlv", BlockWithPictureClaiming(20000, 20000));
    }
    // A few bytes of objects spanning 16000 x 16000 pixels, and one far
    // beyond what drawing holds.
    TVLVObjectRecord wide = Plain(vlkBox);
    // Nearly 16000 x 16000, about 256 million pixels, from a few bytes: the size comes from the
    // extent of the object and not from any picture.
    wide.X2 = wide.Y2 = 16000;
    Write("wide.vlv", Block(wide));
    Write("small.vlv", Block(Plain(vlkBox)));
    TVLVObjectRecord far = Plain(vlkLine);
    far.X2 = INT_MAX;
    Write("far.vlv", Block(far));

    // In these cases code 1 goes with input that was opened and then refused, and code 2 with a
    // bad argument or a path that is no regular file. Raising `--max-pixels` to 1000000000 lets
    // 400 and 144 million pixels past the limit, so a later check has to refuse them. The last
    // size is 2^32 + 1, which would become 1 if cut to 32 bits.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"convert", "bomb.png", "out.png"}, 1, "larger than the limit"},
        {{"convert", "bomb.png", "out.png", "--max-pixels", "1000000000"}, 1, "too short"},
        {{"convert", "bomb.jpg", "out.png"}, 1, "larger than the limit"},
        {{"convert", "bomb.jpg", "out.png", "--max-pixels", "1000000000"}, 1, "corrupt JPEG"},
        {{"convert", "below-limit.jpg", "out.png"}, 1, "corrupt JPEG"},
        {{"convert", "cut.jpg", "out.png"}, 1, "corrupt JPEG"},
        {{"rotate", "cut.jpg", "out.png", "--angle", "30"}, 1, "corrupt JPEG"},
        {{"render", "bomb.all", "out.png"}, 1, "cannot read"},
        {{"render", "picture.vlv", "out.png"}, 1, "larger than the limit"},
        {{"render", "wide.vlv", "out.png"}, 1, "more than a quarter of --max-pixels"},
        {{"render", "small.vlv", "out.png", "--zoom", "1000000"}, 1, "larger than 16384 pixels a side"},
        {{"render", "far.vlv", "out.png"}, 1, "out of range"},
        {{"objects", "bomb.all"}, 1, "cannot read"},
        {{"objects", "picture.vlv"}, 1, "larger than the limit"},
        {{"convert", "folder.png", "out.png"}, 2, "not a regular file"},
        {{"render", "folder.png", "out.png"}, 2, "not a regular file"},
        {{"resample", "bomb.png", "out.png", "--size", "4294967297x10"}, 2, "bad --size"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        long peakKiB = 0;
        // Runs the tool as a child process, so the peak belongs to this one command and not to the
        // test program.
        const TRun r = RunMeasured(c.args, peakKiB);
        EXPECT_EQ(r.code, c.code) << line << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << ": " << r.err;
        // The sanitizers report on standard error with these words. They are searched for
        // separately, because a report need not change the exit code.
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << line << ": " << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << line << ": " << r.err;
        std::printf("peak %4ld MiB, exit %d: vltool %s\n", peakKiB / 1024, r.code, line.c_str());
        // A peak of 0 would mean that nothing was measured, and the upper bound below would then
        // hold for no reason.
        EXPECT_GT(peakKiB, 0) << line;
        // The peak is in KiB, so 600 * 1024 stands for 600 MiB.
        EXPECT_LT(peakKiB, 600 * 1024) << line << ": peak " << peakKiB / 1024 << " MiB";
        // The cases that name an output share this one, and none may leave even a partial file;
        // one left behind would fail the later cases too.
        EXPECT_FALSE(fs::exists(P("out.png"))) << line;
    }
}
