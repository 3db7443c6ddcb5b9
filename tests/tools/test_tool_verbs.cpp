// vltool's detect, quantize, rotate and render verbs on small fixtures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bitmap/vlbitmap.h"
#include "io/vlpng.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"
#include "vltool_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the built vltool as a child process and judges it by exit code, printed text and the
// pictures it writes. SetUp draws a small fixture into the scratch folder, a test passes a command
// line to Exec, and the output file is read back with ReadPng and compared pixel by pixel or by
// size and format. Exec replaces out_ and err_ on each call, so checks on them must come before
// the next command. The render tests first save vector files in this process, through a headless
// form, and then hand them to the tool.
class ToolVerbs : public TVLToolFixture {
protected:
    void SetUp() override {
        TVLToolFixture::SetUp();
        // A skip or failed assertion in the base SetUp returns only from that function, so this
        // one has to stop by itself. With dir_ empty, P("in.png") would name a file in the root
        // folder.
        if (IsSkipped() || dir_.empty()) return;
        // A 12 x 8 picture with four colours in quarters.
        TVLBitmap b(12, 8, vl24RGB);
        // Red is top left, green bottom left, blue top right and yellow bottom right. Later tests
        // rely on this: pixel (0, 0) is red and (11, 7) is yellow.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                b.SetPixelRGB(x, y, x < 6 ? (y < 4 ? 0xFF0000u : 0x00FF00u) : (y < 4 ? 0x0000FFu : 0xFFFF00u));
        WritePng("in.png", b);
    }
    // Exit code; stdout and stderr are kept in out_ and err_.
    int Exec(const std::string& args) {
        // Run gives -1 when the child did not exit normally, so a crash matches none of the
        // expected codes 0, 1 and 2.
        const TRun r = Run(args);
        out_ = r.out;
        err_ = r.err;
        return r.code;
    }
    std::string out_, err_;
};

} // namespace

TEST_F(ToolVerbs, DetectPrintsCodeDescriptionAndName) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // tool starts. The name says PNG and the content says GIF, which shows which of the two
    // decides.
    std::ofstream(P("fake.png")) << "GIF89a and more bytes";
    ASSERT_EQ(Exec("detect in.png fake.png"), 0) << err_;
    EXPECT_NE(out_.find("8\tPortable Network Graphics\tin.png"), std::string::npos) << out_;
    EXPECT_NE(out_.find("2\tGIF Image\tfake.png"), std::string::npos) << out_;
    // The same file that gave code 2 above gives 0 in this mode. Unknown counts as an answer, so
    // the exit code is still 0.
    ASSERT_EQ(Exec("detect --mode 1 fake.png"), 0);
    EXPECT_NE(out_.find("0\tUnknown\tfake.png"), std::string::npos) << out_;
    EXPECT_EQ(Exec("detect missing.png"), 1);
    EXPECT_NE(err_.find("vltool detect: cannot read missing.png: no such file"), std::string::npos);
    // A missing file among others: each of the others is still answered.
    EXPECT_EQ(Exec("detect in.png missing.png fake.png"), 1);
    EXPECT_NE(out_.find("8\tPortable Network Graphics\tin.png"), std::string::npos) << out_;
    EXPECT_NE(out_.find("2\tGIF Image\tfake.png"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("missing.png"), std::string::npos) << out_;
    EXPECT_NE(err_.find("missing.png"), std::string::npos) << err_;
    // No file at all is a usage error, 2, unlike the 1 for a file that cannot be read.
    EXPECT_EQ(Exec("detect"), 2);
}

TEST_F(ToolVerbs, QuantizeWritesAPaletteImageAndRefusesBadCounts) {
    ASSERT_EQ(Exec("quantize in.png q.png --colors 4"), 0) << err_;
    TVLBitmap q;
    ASSERT_TRUE(ReadPng("q.png", q));
    EXPECT_EQ(q.PixelFormat(), vl8p);
    EXPECT_EQ(VLRGBToInt(q.PixelRGB(0, 0)), 0xFF0000u) << "four colours are kept exactly";
    EXPECT_EQ(VLRGBToInt(q.PixelRGB(11, 7)), 0xFFFF00u);
    // 0 and 257 lie just outside what a palette with 8-bit indices can use, and median is not an
    // accepted method. Each must be refused before the output file is created.
    for (const char* bad : {"--colors 0", "--colors 257", "--colors 4 --method median"}) {
        EXPECT_EQ(Exec(std::string("quantize in.png bad.png ") + bad), 2) << bad;
        EXPECT_FALSE(fs::exists(P("bad.png")));
    }
    ASSERT_EQ(Exec("quantize in.png b.png --colors 2 --method boxcut"), 0) << err_;
}

TEST_F(ToolVerbs, RotateQuarterTurnAndBackground) {
    ASSERT_EQ(Exec("rotate in.png r.png --angle 90 --quality plain"), 0) << err_;
    TVLBitmap r;
    ASSERT_TRUE(ReadPng("r.png", r));
    EXPECT_EQ(r.Width(), 8);
    EXPECT_EQ(r.Height(), 12);
    // Positive angles turn counterclockwise: (x, y) goes to (y, 11 - x), so the red pixel (0, 0)
    // lands at (0, 11).
    EXPECT_EQ(VLRGBToInt(r.PixelRGB(0, 11)), 0xFF0000u) << "top-left goes to bottom-left";
    // The colour is quoted because the command passes through the shell, where a word that starts
    // with # begins a comment.
    ASSERT_EQ(Exec("rotate in.png s.png --angle 45 --quality bilinear --background '#808080'"), 0) << err_;
    TVLBitmap s;
    ASSERT_TRUE(ReadPng("s.png", s));
    // At 45 degrees the corners of the enlarged picture lie outside the turned one, so the
    // background shows there unmixed.
    EXPECT_EQ(VLRGBToInt(s.PixelRGB(0, 0)), 0x808080u);
    EXPECT_EQ(Exec("rotate in.png x.png --quality plain"), 2) << "the angle is required";
    EXPECT_EQ(Exec("rotate in.png x.png --angle 10 --quality best"), 2);
    EXPECT_EQ(Exec("rotate in.png x.png --angle 10 --background pink"), 2);
    EXPECT_FALSE(fs::exists(P("x.png")));
}

TEST_F(ToolVerbs, RenderDrawsSavedObjectsAndLayersAtAZoom) {
    {
        // The inner block ends the form's life before the tool runs; only the two saved files
        // carry over.
        TVLHeadless::Use();
        TForm form(nullptr);
        auto* v = new TVelloraVect(&form);
        v->SetParent(&form);
        // Setters on VLV_TEMPLATE_OBJECT prepare the next object, and AddNewObject creates it from
        // those values, so they must all come first.
        v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkBox);
        v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(2, 2, 30, 20));
        v->SetObjPenColor(VLV_TEMPLATE_OBJECT, clBlack);
        v->SetObjBrushStyle(VLV_TEMPLATE_OBJECT, 0);
        v->SetObjBrushColor(VLV_TEMPLATE_OBJECT, clRed);
        v->AddNewObject(false);
        v->SaveObjectsToFile(P("boxes.vlv"));
        v->SaveAllToFile(P("boxes.all"));
    }
    ASSERT_EQ(Exec("render boxes.vlv r.png"), 0) << err_;
    TVLBitmap r;
    ASSERT_TRUE(ReadPng("r.png", r));
    // The picture starts at 0, not at the box, and includes the pixel at the right edge: 30 + 1 =
    // 31 wide and 20 + 1 = 21 high.
    EXPECT_EQ(r.Width(), 31);
    EXPECT_EQ(r.Height(), 21);
    EXPECT_EQ(VLRGBToInt(r.PixelRGB(15, 10)), 0xFF0000u) << "the box is filled";
    ASSERT_EQ(Exec("render boxes.vlv r2.png --zoom 200"), 0) << err_;
    TVLBitmap r2;
    ASSERT_TRUE(ReadPng("r2.png", r2));
    // 200 percent doubles 31 to 62, and the pixel checked next, (30, 20), is (15, 10) doubled.
    EXPECT_EQ(r2.Width(), 62);
    EXPECT_EQ(VLRGBToInt(r2.PixelRGB(30, 20)), 0xFF0000u);
    ASSERT_EQ(Exec("render boxes.all a.png"), 0) << err_;
    EXPECT_EQ(Exec("render in.png x.png"), 1) << "a picture is not an objects file";
    // The file begins with the letters VLV but no valid objects follow, so the opening alone must
    // not be enough for the tool to draw something.
    std::ofstream(P("broken.vlv"), std::ios::binary) << "VLV" << char(86) << "garbage";
    EXPECT_EQ(Exec("render broken.vlv x.png"), 1);
    EXPECT_FALSE(fs::exists(P("x.png")));
}

TEST_F(ToolVerbs, BilinearResamplingKeepsAGrayPictureGray) {
    TVLBitmap g(9, 5, vl8g);
    // The ramp runs from 0 to 8 * 28 = 224 in steps of 28, so it fits a byte.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) g.ScanLine(y)[x] = static_cast<uint8_t>(x * 28);
    WritePng("gray.png", g);
    for (const char* filter : {"bilinear", "bicubic"}) {
        ASSERT_EQ(Exec(std::string("resample gray.png g2.png --size 18x10 --filter ") + filter), 0) << err_;
        TVLBitmap out;
        ASSERT_TRUE(ReadPng("g2.png", out));
        EXPECT_EQ(out.PixelFormat(), vl8g) << filter;
        EXPECT_EQ(out.Width(), 18);
        // A vl8g row has one byte per pixel, so the index is the column. The source ends are 0 and
        // 224; the limits 30 and 200 leave the filters some room.
        EXPECT_LT(out.ScanLine(3)[0], 30) << "the ramp keeps its dark left end";
        EXPECT_GT(out.ScanLine(3)[17], 200) << "and its light right end";
    }
}

namespace {

// The IHDR bit depth and the PLTE entry count of a PNG file's bytes.
void PngDepthAndPalette(const std::vector<uint8_t>& png, int& depth, int& entries) {
    // The bit depth follows the 8-byte signature, the chunk's length and type (8 bytes) and the
    // width and height (8 bytes), hence byte 24. A shorter file gives -1.
    depth = png.size() > 24 ? png[24] : -1;
    entries = -1;
    // i stands on a chunk's length field, and the condition makes sure that the length and type
    // can be read.
    for (size_t i = 8; i + 8 <= png.size();) {
        // PNG lengths are big-endian. The casts keep the shift by 24 out of signed int.
        const uint32_t len = uint32_t(png[i]) << 24 | uint32_t(png[i + 1]) << 16 |
                             uint32_t(png[i + 2]) << 8 | png[i + 3];
        // An entry takes three bytes, so a length of 48 means 16 entries. Without a PLTE chunk the
        // count stays -1.
        if (std::memcmp(png.data() + i + 4, "PLTE", 4) == 0) entries = int(len / 3);
        // The 12 covers the length, type and checksum, which the length itself leaves out.
        i += 12 + len;
    }
}

} // namespace

TEST_F(ToolVerbs, QuantizeWritesThePaletteItMadeAtTheFewestBits) {
    // Forty colours, reduced to 16, 4 and 2.
    TVLBitmap b(40, 4, vl24RGB);
    // Red and green change with the column and blue with the row, so the 160 pixels all differ.
    // That is enough for the request of 200 to need more than 16 entries.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 40; ++x) b.SetPixelRGB(x, y, uint32_t(x * 6) << 16 | uint32_t(255 - x * 6) << 8 | uint32_t(y * 60));
    WritePng("many.png", b);
    // The pairs are the colours asked for and the expected bits per index: 16 entries fit in 4
    // bits, 4 in 2 and 2 in 1.
    for (auto [colors, depth] : {std::pair{16, 4}, {4, 2}, {2, 1}, {200, 8}}) {
        ASSERT_EQ(Exec("quantize many.png q.png --colors " + std::to_string(colors)), 0) << err_;
        int d = 0, entries = 0;
        PngDepthAndPalette(Read("q.png"), d, entries);
        EXPECT_EQ(d, depth) << colors;
        EXPECT_LE(entries, colors) << colors;
        // The lower bound makes the depth the smallest possible: more than 8 entries need 4 bits,
        // more than 2 need 2, and more than 16 need 8.
        EXPECT_GT(entries, colors == 200 ? 16 : colors / 2) << colors;
        TVLBitmap q;
        ASSERT_TRUE(ReadPng("q.png", q));
        EXPECT_EQ(q.PixelFormat(), vl8p);
        EXPECT_EQ(q.Width(), 40);
        // An index at or past the entry count would point outside the palette in the file.
        for (int x = 0; x < 40; ++x) EXPECT_LT(q.ScanLine(2)[x], entries) << colors;
    }
}

TEST_F(ToolVerbs, RotateGivesGrayAndPalettePicturesTheQualityAsked) {
    TVLBitmap g(20, 12, vl8g);
    // This is a checkerboard of 4 x 4 squares: (0, 0) is 20, and (4, 0) gives 1 + 0, which is odd,
    // so 230. With just two grays, any further ones must come from the rotation.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) g.ScanLine(y)[x] = static_cast<uint8_t>((x / 4 + y / 4) % 2 ? 230 : 20);
    WritePng("gray.png", g);
    TVLBitmap colour(&g);
    colour.SetPixelFormat(vl24RGB);
    WritePng("colour.png", colour);
    TVLBitmap pal(&colour);
    pal.SetPixelFormat(vl8p);
    WritePng("pal.png", pal);
    auto distinct = [](TVLBitmap& b) {
        // One flag for each 24-bit colour, indexed by the value of VLRGBToInt.
        std::vector<bool> seen(1 << 24);
        int n = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const uint32_t c = VLRGBToInt(b.PixelRGB(x, y));
                if (!seen[c]) ++n;
                seen[c] = true;
            }
        return n;
    };
    ASSERT_EQ(Exec("rotate colour.png c.png --angle 30 --quality bilinear"), 0) << err_;
    TVLBitmap c;
    ASSERT_TRUE(ReadPng("c.png", c));
    for (const char* quality : {"shear", "bilinear", "bicubic"}) {
        ASSERT_EQ(Exec(std::string("rotate gray.png r.png --angle 30 --quality ") + quality), 0) << err_;
        TVLBitmap r;
        ASSERT_TRUE(ReadPng("r.png", r));
        EXPECT_EQ(r.PixelFormat(), vl8g) << "gray stays gray";
        if (std::string(quality) == "bilinear") {
            // The same pixels as the 24-bit picture turned the same way.
            ASSERT_EQ(r.Width(), c.Width());
            ASSERT_EQ(r.Height(), c.Height());
            int off = 0;
            // The reference is gray in colour form, so green stands for the whole pixel. A
            // difference of 1 is allowed for rounding; 20 against 22 is counted.
            for (int y = 0; y < r.Height(); ++y)
                for (int x = 0; x < r.Width(); ++x)
                    off += std::abs(int(r.ScanLine(y)[x]) - int(c.PixelRGB(x, y).g)) > 1;
            EXPECT_EQ(off, 0);
            // Interpolation makes the in-between grays the plain turn has not.
            EXPECT_GT(distinct(r), 8);
            ASSERT_EQ(Exec("rotate gray.png p.png --angle 30 --quality plain"), 0) << err_;
            TVLBitmap p;
            ASSERT_TRUE(ReadPng("p.png", p));
            // A plain turn only moves pixels, which leaves the two grays and the background in the
            // corners.
            EXPECT_LE(distinct(p), 3);
        }
    }
    ASSERT_EQ(Exec("rotate pal.png q.png --angle 30 --quality bilinear"), 0) << err_;
    TVLBitmap q;
    ASSERT_TRUE(ReadPng("q.png", q));
    EXPECT_GT(distinct(q), 8) << "a palette picture is interpolated too";
}

TEST_F(ToolVerbs, RenderSizeHoldsThePens) {
    {
        TVLHeadless::Use();
        TForm form(nullptr);
        auto* v = new TVelloraVect(&form);
        v->SetParent(&form);
        v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkBox);
        v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(2, 2, 30, 20));
        v->SetObjPenColor(VLV_TEMPLATE_OBJECT, clBlue);
        v->SetObjPenWidth(VLV_TEMPLATE_OBJECT, 9);
        v->SetObjBrushStyle(VLV_TEMPLATE_OBJECT, 1);
        v->AddNewObject(false);
        v->SaveObjectsToFile(P("pen.vlv"));
    }
    ASSERT_EQ(Exec("render pen.vlv r.png"), 0) << err_;
    TVLBitmap r;
    ASSERT_TRUE(ReadPng("r.png", r));
    // Half of the 9-pixel pen lies outside the outline at 30 and 20.
    EXPECT_EQ(r.Width(), 35);
    // Half of 9 is 4 whole pixels past the edge, and the edge pixel itself counts: 20 + 4 + 1 =
    // 25, and for the width 30 + 4 + 1 = 35.
    EXPECT_EQ(r.Height(), 25);
    // Column 33 is three pixels right of the outline, and row 23 below is three under it, so both
    // can be blue only through the pen.
    EXPECT_EQ(VLRGBToInt(r.PixelRGB(33, 10)), 0x0000FFu) << "the pen is drawn past the outline";
    EXPECT_EQ(VLRGBToInt(r.PixelRGB(15, 23)), 0x0000FFu);
}
