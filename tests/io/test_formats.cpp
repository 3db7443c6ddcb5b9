/*
 * Builds small file headers in memory and checks which format type the detector reports for them.
 * The builders return byte vectors, Cases() pairs them with the expected type, and Detect() puts
 * them in a stream and also checks that the position is restored. The file tests go through
 * temporary files instead, because there the extension takes part in the answer. The registry is
 * shared by the whole process, so a test that registers a format must remove it again before other
 * tests look.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "io/vlformats.h"
#include "platform/forms/streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Only ever lengthens: a vector already of n bytes or more comes back unchanged.
Bytes Pad(Bytes b, size_t n, uint8_t fill = 0x20) {
    if (b.size() < n) b.resize(n, fill);
    return b;
}
// Writes two bytes at a fixed offset and grows the vector with zeros if it is too short, so fields
// can be set in any order.
void Put16(Bytes& b, size_t at, uint16_t v, bool be = false) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(be ? v >> 8 : v);
    b[at + 1] = uint8_t(be ? v : v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v, bool be = false) {
    if (b.size() < at + 4) b.resize(at + 4);
    // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24; the cast keeps the
    // low byte.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (be ? 24 - 8 * i : 8 * i));
}

// A little-endian classic TIFF with one directory holding the given tags
// (each SHORT, count 1).
Bytes Tiff(std::vector<std::pair<uint16_t, uint16_t>> tags, bool bigEndian = false) {
    Bytes b = Str(bigEndian ? "MM" : "II");
    Put16(b, 2, 42, bigEndian);
    // The directory starts at byte 8, right behind this header. Its two-byte count puts the first
    // entry at 10.
    Put32(b, 4, 8, bigEndian);
    Put16(b, 8, static_cast<uint16_t>(tags.size()), bigEndian);
    size_t at = 10;
    for (auto [tag, value] : tags) {
        Put16(b, at, tag, bigEndian);
        Put16(b, at + 2, 3, bigEndian);
        Put32(b, at + 4, 1, bigEndian);
        // A SHORT sits in the first two bytes of the four-byte value field in either byte order,
        // so the value goes at +8 and the rest is zero.
        Put16(b, at + 8, value, bigEndian);
        Put16(b, at + 10, 0, bigEndian);
        at += 12;
    }
    // A next-directory offset of 0 ends the chain. With two tags it lies at 10 + 2 * 12 = 34.
    Put32(b, at, 0, bigEndian);
    return Pad(b, 64, 0);
}

// A 6-byte header, one 16-byte entry and 40 bytes of image data. The entry gives the data's size,
// 40, and its offset, 6 + 16 = 22. The type word is 1 for an icon and 2 for a cursor.
Bytes Icon(uint16_t type) {
    Bytes b(6 + 16 + 40, 0);
    Put16(b, 2, type);
    Put16(b, 4, 1);
    b[6] = 16;
    b[7] = 16;
    Put32(b, 6 + 8, 40);
    Put32(b, 6 + 12, 22);
    return b;
}

Bytes Targa() {
    // An 18-byte header, then 2 x 2 pixels of 3 bytes each.
    Bytes b(18 + 12, 0);
    b[2] = 2;
    Put16(b, 12, 2);
    Put16(b, 14, 2);
    b[16] = 24;
    return b;
}

// The plain header is 9 words, or 18 bytes. The placeable form puts 22 bytes before it, so every
// later offset is relative to `at`.
Bytes Wmf(bool placeable) {
    Bytes b(placeable ? 22 + 18 : 18, 0);
    size_t at = 0;
    if (placeable) { Put32(b, 0, 2596720087u); at = 22; }
    Put16(b, at, 1);
    Put16(b, at + 2, 9);
    Put16(b, at + 16, 0);
    return b;
}

Bytes Emf() {
    Bytes b(100, 0);
    Put32(b, 0, 1);
    Put32(b, 40, 1179469088u);
    return b;
}

Bytes Psd() {
    Bytes b = Pad(Str("8BPS"), 30, 0);
    Put16(b, 4, 1, true);
    Put16(b, 12, 3, true);
    Put16(b, 22, 8, true);
    Put16(b, 24, 3, true);
    return b;
}

Bytes Dcx() {
    Bytes b(16, 0);
    Put32(b, 0, 987654321u);
    Put32(b, 4, 12);
    Put32(b, 8, 0);
    return b;
}

Bytes Layers(int count) {
    Bytes b = Str("VELLORALAYERS");
    // The signature is 13 characters long, so the first number starts at byte 13.
    Put32(b, 13, 10);
    Put32(b, 17, static_cast<uint32_t>(-1));
    Put32(b, 21, static_cast<uint32_t>(count));
    return b;
}

Bytes All() {
    Bytes layers = Layers(1);
    Bytes b(4, 0);
    b.insert(b.end(), layers.begin(), layers.end());
    // Must run before the object is appended: the length counts itself and the layers, 4 + 25 =
    // 29, which is also where the object begins.
    Put32(b, 0, static_cast<uint32_t>(b.size()));
    Bytes obj = Pad(Str("VLV"), 4, 0);
    obj[3] = 86;
    b.insert(b.end(), obj.begin(), obj.end());
    return b;
}

// Puts `at` bytes of junk before the data and starts detection behind them, so a probe that reads
// from the start of the stream instead of the current position fails.
int32_t Detect(const Bytes& b, int64_t at = 0) {
    TMemoryStream s;
    Bytes junk(static_cast<size_t>(at), 0xEE);
    s.WriteBuffer(junk.data(), at);
    s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    s.SetPosition(at);
    int32_t r = DetectStreamFormat(s);
    EXPECT_EQ(s.Position(), at);
    return r;
}

struct Case {
    const char* name;
    Bytes bytes;
    int32_t type;
    size_t spoil; // the byte that, changed, makes it something else
};

std::vector<Case> Cases() {
    // The explicit length keeps the zero byte; without it the string would end at "JFIF".
    Bytes jfif = Pad(Str(std::string("JFIF\0", 5)), 20);
    Bytes png = Pad(B({137, 80, 78, 71, 13, 10, 26, 10}), 16, 0);
    Bytes dicom = Pad(Bytes(128, 0), 140, 0);
    dicom[128] = 'D'; dicom[129] = 'I'; dicom[130] = 'C'; dicom[131] = 'M';
    Bytes pcxOld = Pad(B({10, 5, 1, 8}), 200, 0);
    Bytes jp2 = Bytes(16, 0);
    Put32(jp2, 0, 12, true); Put32(jp2, 4, 1783636000u, true); Put32(jp2, 8, 218793738u, true);
    Bytes j2k(8, 0);
    Put16(j2k, 0, 65359, true); Put16(j2k, 2, 65361, true);
    Bytes avi = Pad(Str("RIFF"), 8, 0);
    avi.insert(avi.end(), {'A', 'V', 'I', ' '});
    Bytes vlv = Pad(Str("VLV"), 4, 0);
    vlv[3] = 60;
    Bytes jpegJunk(100, 0x41);
    // The marker begins at byte 100, so the spoilt byte 101 is its 216.
    jpegJunk.insert(jpegJunk.end(), {255, 216, 255, 224, 0, 0});
    // Each spoil index hits a byte the detector depends on. For "wmf-placeable" it is 24 = 22 + 2,
    // the header size behind the placeable part, so a good key alone is not enough.
    return {
        {"jfif", jfif, vlftJPEG, 0},
        {"gif", Pad(Str("GIF89a"), 20), vlftGIF, 0},
        {"pcx2", Pad(Str(std::string("PCX2\0", 5)), 20), vlftPCX, 3},
        {"bmp", Pad(Str("BM"), 20, 0), vlftBMP, 1},
        {"pcx", pcxOld, vlftPCX, 1},
        {"tiff-le", Tiff({{256, 10}, {257, 10}}), vlftTIFF, 0},
        {"tiff-be", Tiff({{256, 10}, {257, 10}}, true), vlftTIFF, 1},
        {"png", png, vlftPNG, 1},
        {"dicom", dicom, vlftDICOM, 129},
        {"ico", Icon(1), vlftICO, 1},
        {"cur", Icon(2), vlftCUR, 9},
        {"tga", Targa(), vlftTGA, 16},
        {"ppm", Str("P6\n# made by hand\n3 2\n255\n"), vlftPXM, 0},
        {"jp2", jp2, vlftJP2, 3},
        {"j2k", j2k, vlftJ2K, 0},
        {"avi", avi, vlftAVI, 8},
        {"dcx", Dcx(), vlftDCX, 0},
        {"wmf-placeable", Wmf(true), vlftWMF, 24},
        {"wmf", Wmf(false), vlftWMF, 2},
        {"emf", Emf(), vlftEMF, 40},
        {"psd", Psd(), vlftPSD, 1},
        {"vlv", vlv, vlftVLV, 3},
        {"layers", Layers(2), vlftLYR, 0},
        {"all", All(), vlftALL, 4},
        {"jpeg-after-junk", jpegJunk, vlftJPEG, 101},
    };
}

} // namespace

TEST(DetectStream, EachHeaderIsItsTypeAndOneWrongByteIsNot) {
    for (const Case& c : Cases()) {
        EXPECT_EQ(Detect(c.bytes), c.type) << c.name;
        EXPECT_EQ(Detect(c.bytes, 7), c.type) << c.name << " at an offset";
        Bytes spoilt = c.bytes;
        // XOR with a nonzero value is certain to change the byte. The result may still be another
        // known type; it just must not be this one.
        spoilt[c.spoil] ^= 0x5A;
        EXPECT_NE(Detect(spoilt), c.type) << c.name << " spoilt";
    }
}

TEST(DetectStream, EveryTruncationIsSafeAndRestoresThePosition) {
    for (const Case& c : Cases())
        for (size_t n = 0; n < c.bytes.size(); ++n) {
            Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n));
            int32_t r = Detect(cut);
            // A shortened file may still be recognised, so no particular type is expected here.
            EXPECT_GE(r, 0) << c.name << " cut at " << n;
        }
    EXPECT_EQ(Detect({}), 0);
}

TEST(DetectStream, JpegMarkerWindowIs150Bytes) {
    // A marker starting at byte 149 is still found; one starting at 150 is not.
    for (auto [junk, want] : {std::pair<int, int>{149, vlftJPEG}, std::pair<int, int>{150, 0}}) {
        Bytes b(static_cast<size_t>(junk), 0x41);
        b.insert(b.end(), {255, 216, 255, 224, 1, 1, 1, 1});
        EXPECT_EQ(Detect(b), want) << junk;
    }
}

TEST(DetectStream, TiffCameraRawIsNotTiff) {
    Bytes dng = Tiff({{256, 10}, {257, 10}, {262, 32803}});
    EXPECT_NE(Detect(dng), vlftTIFF);
    Bytes cr = Tiff({{256, 10}, {257, 10}});
    // A raw header: "II" and "CR" at bytes 8-9 needs the directory elsewhere.
    Put32(cr, 4, 16);
    cr[8] = 'C';
    cr[9] = 'R';
    Bytes dir = Tiff({{256, 10}, {257, 10}});
    // Cuts off the old directory so that the copy lands at byte 16, where the header now points.
    // The copy starts at byte 8 of `dir`, its entry count. Its values are stored inline, so it can
    // move without changes.
    cr.resize(16);
    cr.insert(cr.end(), dir.begin() + 8, dir.end());
    EXPECT_EQ(Detect(cr), vlftRAW);
}

TEST(DetectStream, ADirectoryCountPastTheEndIsNotRead) {
    Bytes b = Tiff({{256, 10}, {257, 10}});
    // 60000 entries of 12 bytes would need 720000 bytes, but the data has 64.
    Put16(b, 8, 60000);
    EXPECT_NE(Detect(b), vlftTIFF);
    Bytes ico = Icon(1);
    Put16(ico, 4, 5000); // five thousand entries announced, one present
    EXPECT_NE(Detect(ico), vlftICO);
}

TEST(Registry, InitialContentsAndLookups) {
    ASSERT_NE(FindFormatByType(vlftJPEG), nullptr);
    EXPECT_EQ(FindFormatByType(vlftJPEG)->Description, "JPEG Image");
    EXPECT_EQ(FindFormatByType(0), nullptr);
    EXPECT_EQ(FindFormatByType(vlftHDP), nullptr) << "no HD Photo decoder here";
    EXPECT_FALSE(TVLFormatRegistry::HDPhotoAvailable());
    // Lookups ignore case and accept a leading dot.
    EXPECT_EQ(FindFormatByExtension("JPG")->FileType, vlftJPEG);
    EXPECT_EQ(FindFormatByExtension(".jpg")->FileType, vlftJPEG);
    EXPECT_EQ(FindFormatByExtension("JPEG")->FileType, vlftJPEG);
    EXPECT_EQ(FindFormatByExtension(""), nullptr);
    EXPECT_EQ(ExtensionAt(vlftTIFF, 1), "TIFF");
    // Indexes start at 0, so with six extensions the last is 5 and index 6 gives an empty string.
    EXPECT_EQ(ExtensionAt(vlftTIFF, 6), "");
    EXPECT_EQ(ExtensionCount(vlftTIFF), 6);
    EXPECT_EQ(ExtensionCount(vlftBMPRAW), 0);
    EXPECT_EQ(FormatTypeFromExtension("mpg"), vlftMPEG);
    EXPECT_EQ(FormatTypeFromExtension(".WMV"), vlftWMV);
    EXPECT_EQ(FormatTypeFromExtension("x"), 0);
    // The dot in the directory name must not be taken for the start of the extension.
    EXPECT_EQ(FormatTypeFromFileName("/a.b/photo.PNG"), vlftPNG);
    EXPECT_EQ(FindFormatByType(vlftCUR)->WriteHandler, nullptr);
    EXPECT_NE(FindFormatByType(vlftCUR)->ReadHandler, nullptr);
    EXPECT_EQ(FindFormatByType(vlftPNG)->OptionsPage, vlpgPNG);
    EXPECT_TRUE(ExtensionInList("abc", "*.*"));
}

TEST(Registry, RegisterFillsTheDefaultExtensionAndUnregisterRemovesTheFirst) {
    auto e = std::make_unique<TVLFileFormatInfo>();
    e->FileType = 1000;
    e->Description = "Test Image";
    e->Extensions = "TST;TS2";
    e->ContentCheck = 1;
    // The number is "TST!" read as a little-endian word. The length is checked first so that a
    // short stream is turned down without reading past its end.
    e->ProbeHandler = [](TStream& s, int32_t) { return s.Remaining() >= 4 && s.ReadU32() == 0x21545354u; };
    // The registry takes ownership; `e` is null afterwards.
    RegisterFormat(std::move(e));
    EXPECT_EQ(FindFormatByType(1000)->DefaultExtension, "tst");
    EXPECT_EQ(FormatTypeFromExtension("ts2"), 1000);
    EXPECT_EQ(Detect(Str("TST!....")), 1000);
    // Also keeps type 1000 from leaking into later tests.
    UnregisterFormat(1000);
    EXPECT_EQ(FindFormatByType(1000), nullptr);
    EXPECT_EQ(Detect(Str("TST!....")), 0);
}

namespace {
// mkstemp needs its pattern at the end of the name, so it only supplies a unique stem; that file
// is removed and the data is written under the stem plus the extension. The file lives as long as
// the object, and a copy would delete the same path.
struct TempFile {
    std::string path;
    TempFile(const std::string& ext, const Bytes& b) {
        char tmpl[] = "/tmp/vldetXXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        std::remove(tmpl);
        path = std::string(tmpl) + ext;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    ~TempFile() { std::remove(path.c_str()); }
};
} // namespace

// In mode 0 the content decides, though .cur, .wmf and .dng win by extension here. In mode 1
// content and extension must agree, or the result is 0. Mode 2 goes by the extension alone, so the
// file need not exist.
TEST(DetectFile, ThreeModes) {
    Bytes gif = Pad(Str("GIF89a"), 20);
    struct FileCase { const char* ext; Bytes bytes; int mode; int32_t want; };
    const FileCase cases[] = {
        {".png", gif, 0, vlftGIF},
        {".png", gif, 1, 0},
        {".gif", gif, 1, vlftGIF},
        {".ico", Icon(2), 1, vlftICO},   // icon or cursor: the extension decides
        {".png", Icon(1), 1, 0},          // the extension confirms, never replaces
        {".cur", Icon(1), 0, vlftCUR},    // cursors have no content check
        {".wmf", gif, 0, vlftWMF},
        {".pdf", gif, 2, vlftPDF},
        {".avi", Pad(Str("RIFF....AVI "), 20), 1, vlftAVI},
        {".png", Str("nothing"), 2, vlftPNG},
        {".png", Str("nothing"), 0, 0},
        {".dng", Tiff({{256, 10}, {257, 10}, {50706, 1}}), 0, vlftRAW},
        {".dng", Tiff({{256, 10}, {257, 10}}), 0, vlftRAW},
    };
    for (const FileCase& c : cases) {
        TempFile f(c.ext, c.bytes);
        EXPECT_EQ(DetectFileFormat(f.path, c.mode), c.want) << c.ext << " mode " << c.mode;
    }
    EXPECT_EQ(DetectFileFormat("/nonexistent/file.gif", 0), 0);
    EXPECT_EQ(DetectFileFormat("/nonexistent/file.gif", 2), vlftGIF);
    EXPECT_EQ(DetectFileFormat("/tmp", 0), 0);
}
