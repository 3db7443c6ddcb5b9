// vltool as a user scripts it: verbs on small fixtures, every error path's
// exit code and message, and no output file after a failure.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bitmap/vlbitmap.h"
#include "io/vljpeg.h"
#include "io/vlpng.h"
#include "vltool_fixture.h"

namespace fs = std::filesystem;

namespace {

// Calls vltool through the shell on one small gradient picture and checks the exit code, the text
// on stderr and the file written. Run overwrites stdout.txt and stderr.txt in the scratch folder
// on each call but returns their text in a TRun, so earlier results stay usable. Successful verbs
// are checked by reading the output back or by comparing two outputs byte for byte. The error test
// also counts the files left in the folder, so another fixture written by SetUp would change its
// expected number.
class VLTool : public TVLToolFixture {
  protected:
    void SetUp() override {
        TVLToolFixture::SetUp();
        // The base may have skipped or failed without making a folder, and its return does not end
        // this function.
        if (IsSkipped() || dir_.empty()) return;
        // An 8 x 6 picture: a vertical gradient in red, a constant 40 in blue.
        TVLBitmap b(8, 6, vl24RGB);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                uint8_t* p = b.ScanLine(y) + 3 * x;
                // Bytes in a row are blue, green, red. The largest values are 7 * 30 = 210 and 5 *
                // 50 = 250, so nothing wraps.
                p[0] = 40, p[1] = static_cast<uint8_t>(x * 30), p[2] = static_cast<uint8_t>(y * 50);
            }
        WritePng("in.png", b);
    }
};

} // namespace

TEST_F(VLTool, ResampleWritesTheRequestedSize) {
    for (const char* filter :
         {"lanczos3", "bilinear", "bicubic", "nearest", "fastlinear", "none"}) {
        const TRun r = Run(std::string("resample in.png out.png --size 4x3 --filter ") + filter +
                           " --threads 1");
        ASSERT_EQ(r.code, 0) << filter << ": " << r.err;
        TVLBitmap out;
        const auto bytes = Read("out.png");
        ASSERT_TRUE(VLReadPNG(bytes.data(), bytes.size(), out));
        EXPECT_EQ(out.Width(), 4);
        EXPECT_EQ(out.Height(), 3);
        // Blue is constant, so every filter keeps it.
        EXPECT_EQ(out.ScanLine(1)[3 * 2], 40) << filter;
    }
}

TEST_F(VLTool, ConvertToRawIsRecognisedByContentAndTimePrinted) {
    TRun r = Run("convert in.png gray.vlraw --format vl8g --time");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("time_ms="), std::string::npos);
    fs::rename(P("gray.vlraw"), P("gray.dat")); // the magic decides, not the name
    // The command gives neither size nor format, so both must come from the raw file; the result
    // is still gray and 8 wide.
    r = Run("convert gray.dat back.png");
    ASSERT_EQ(r.code, 0) << r.err;
    TVLBitmap out;
    const auto bytes = Read("back.png");
    ASSERT_TRUE(VLReadPNG(bytes.data(), bytes.size(), out));
    EXPECT_EQ(out.PixelFormat(), vl8g);
    EXPECT_EQ(out.Width(), 8);

    r = Run("convert in.png out.jpg --quality 95");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto jpg = Read("out.jpg");
    TVLBitmap j;
    // JPEG is lossy, so the size is compared and not the pixels.
    ASSERT_TRUE(VLReadJPEG(jpg.data(), jpg.size(), j));
    EXPECT_EQ(j.Width(), 8);
    EXPECT_EQ(j.Height(), 6);
}

// --repeat times warm calls of the same work: a verb that works in place
// starts every call from the input again, so the result is the one of a
// single call, and the median of the warm calls is printed.
TEST_F(VLTool, RepeatedTimingGivesTheResultOfOneCall) {
    // OUT stands for the output name and must occur once in each line, as the loop replaces just
    // the first one it finds.
    const char* verbs[] = {"blur in.png OUT --radius 1.5",
                           "rotate in.png OUT --angle 30 --quality bilinear",
                           "rotate in.png OUT --angle 90 --quality plain",
                           "convert in.png OUT --format vl8g",
                           "resample in.png OUT --size 5x4 --filter bicubic",
                           "magicwand in.png OUT --x 1 --y 1 --tolerance 30",
                           "quantize in.png OUT --colors 4 --method boxcut",
                           "quantize in.png OUT --colors 200 --method neuquant"};
    for (std::string verb : verbs) {
        const size_t at = verb.find("OUT");
        std::string once = verb, repeated = verb;
        once.replace(at, 3, "once.png");
        repeated.replace(at, 3, "repeated.png");
        TRun r = Run(once);
        ASSERT_EQ(r.code, 0) << verb << ": " << r.err;
        r = Run(repeated + " --time --repeat 3");
        ASSERT_EQ(r.code, 0) << verb << ": " << r.err;
        EXPECT_NE(r.err.find("time_ms="), std::string::npos) << verb;
        EXPECT_NE(r.err.find("warm_calls=3"), std::string::npos) << verb;
        // The two runs differ only in the timing options, so the files must match byte for byte. A
        // blur that went on from its own result would be stronger after the warm calls and differ
        // here.
        EXPECT_EQ(Read("once.png"), Read("repeated.png")) << verb;
    }
    // A count of zero and one that is not a number are both usage errors.
    EXPECT_EQ(Run("blur in.png o.png --radius 1 --time --repeat 0").code, 2);
    EXPECT_EQ(Run("blur in.png o.png --radius 1 --time --repeat x").code, 2);
}

TEST_F(VLTool, ErrorsGiveExitCodeAndOneLine) {
    // Half the file still starts with the PNG signature, so it is recognised as a PNG and fails
    // only while being decoded.
    std::vector<uint8_t> png = Read("in.png");
    Write("broken.png",
          std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
    Write("text.txt", {'h', 'e', 'l', 'l', 'o'});
    // The folder has a picture's name, so the tool must look at what kind of entry it is and not
    // at the extension.
    fs::create_directory(P("folder.png"));
    // Code 2 stands for a bad command line, an output format that is not supported or an input
    // that is missing or not a regular file; code 1 for an input that was opened but cannot be
    // used. For example, in.png has 8 * 6 = 48 pixels, so a limit of 10 gives 1, while a limit of
    // 0 is a bad option and gives 2. The value 4294967297 is 2^32 + 1: cut to 32 bits it would
    // become 1 and pass as valid.
    struct Case {
        // The text goes through the shell, so the inner quotes in ' 4x3' keep the leading blank as
        // part of the value.
        const char* args;
        int code;
        const char* message;
    } cases[] = {
        {"resample missing.png out.png --size 4x3", 2, "cannot open 'missing.png'"},
        {"resample in.png out.png --size 4", 2, "bad --size '4'"},
        {"resample in.png out.png --size 0x3", 2, "bad --size"},
        {"resample in.png out.png", 2, "missing --size"},
        {"resample in.png out.png --size 4x3 --filter magic", 2, "unknown filter 'magic'"},
        {"resample in.png out.png --size 4x3 --threads 0", 2, "bad --threads"},
        {"resample in.png out.png --size 4x3 --bogus 1", 2, "unknown option --bogus"},
        {"resample in.png", 2, "missing OUT"},
        {"convert in.png out.gif", 2, "unsupported output format"},
        {"convert text.txt out.png", 1, "unsupported format"},
        {"convert folder.png out.png", 2, "'folder.png' is not a regular file"},
        {"resample in.png out.png --size 4294967297x10", 2, "bad --size '4294967297x10'"},
        {"resample in.png out.png --size 10x4294967297", 2, "bad --size"},
        {"resample in.png out.png --size 4x3x", 2, "bad --size"},
        {"resample in.png out.png --size ' 4x3'", 2, "bad --size"},
        {"resample in.png out.png --size +4x3", 2, "bad --size"},
        {"resample in.png out.png --size 65536x3", 2, "bad --size"},
        {"resample in.png out.png --size 4x3 --threads 4294967297", 2, "bad --threads"},
        {"convert in.png out.png --max-pixels 10", 1, "larger than the limit of 10 pixels"},
        {"convert in.png out.png --max-pixels 0", 2, "bad --max-pixels '0'"},
        {"convert in.png out.png --max-pixels 99999999999999999999", 2, "bad --max-pixels"},
        {"convert in.png out.png --format vl99", 2, "unknown format 'vl99'"},
        {"frobnicate in.png", 2, "unknown verb 'frobnicate'"},
        {"convert broken.png out.png", 1, "cannot read 'broken.png'"},
        {"resample broken.png out.png --size 4x3", 1, "corrupt PNG"},
    };
    for (const Case& c : cases) {
        const TRun r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        // Exactly one line break: a usage text or a second message after the error would fail
        // here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_FALSE(fs::exists(P("out.png"))) << c.args;
    }
    // Nothing but the fixtures is left behind (no temporary outputs).
    int files = 0;
    // folder.png is a directory and adds nothing. An out.gif left by the one case with that output
    // name would be counted, though the check in the loop looks only for out.png.
    for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 5); // in.png, broken.png, text.txt, stdout.txt, stderr.txt
}

TEST_F(VLTool, HelpPerVerb) {
    for (const char* verb : {"resample", "convert"}) {
        const TRun r = Run(std::string(verb) + " --help");
        EXPECT_EQ(r.code, 0) << verb;
    }
    EXPECT_EQ(Run("--help").code, 0);
    // Asking for help succeeds, but running without a verb is a usage error.
    EXPECT_EQ(Run("").code, 2);
}
