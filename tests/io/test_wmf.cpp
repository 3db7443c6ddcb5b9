// Windows metafiles read into pictures, through the reader and through the
// format registry; enhanced metafiles and damaged files refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/vl_exception.h"
#include "io/vlformats.h"
#include "io/vlwmf.h"
#include "platform/forms/streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a metafile record by record (little-endian words).
class TWmfWriter {
  public:
    void Word(int v) {
        b_.push_back(uint8_t(v));
        b_.push_back(uint8_t(unsigned(v) >> 8));
    }
    void Dword(uint32_t v) {
        Word(int(v & 0xFFFF));
        Word(int(v >> 16));
    }
    // A record: its size in words, the function, then the parameters.
    void Record(int function, std::initializer_list<int> params) {
        Dword(uint32_t(3 + params.size()));
        Word(function);
        for (int p : params) Word(p);
        maxRecord_ = std::max<uint32_t>(maxRecord_, uint32_t(3 + params.size()));
    }
    // A finished file: the placeable header (logical units per inch, bounds)
    // and the metafile header before the records written so far.
    Bytes Finish(int unitsPerInch, int right, int bottom, int objects) {
        Record(0x0000, {}); // end of file
        Bytes out;
        auto w16 = [&](int v) {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(unsigned(v) >> 8));
        };
        auto w32 = [&](uint32_t v) {
            w16(int(v & 0xFFFF));
            w16(int(v >> 16));
        };
        w32(0x9AC6CDD7u);
        w16(0);
        w16(0);
        w16(0);
        w16(right);
        w16(bottom);
        w16(unitsPerInch);
        w32(0);
        uint16_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(out[i] | out[i + 1] << 8);
        w16(sum);
        w16(1);      // memory metafile
        w16(9);      // header words
        w16(0x0300); // version
        w32(uint32_t(9 + b_.size() / 2));
        w16(objects);
        w32(maxRecord_);
        w16(0);
        out.insert(out.end(), b_.begin(), b_.end());
        return out;
    }

  private:
    Bytes b_;
    uint32_t maxRecord_ = 3;
};

// A 100 x 50 unit picture at 96 units per inch (so 100 x 50 pixels): a red
// rectangle with a null pen on the left half. Nothing is drawn on the right.
Bytes RedRectangle() {
    TWmfWriter w;
    w.Record(0x020B, {0, 0});                 // SetWindowOrg(y, x)
    w.Record(0x020C, {50, 100});              // SetWindowExt(y, x)
    w.Record(0x02FC, {0, 0x00FF, 0x0000, 0}); // CreateBrushIndirect: solid, red (0x000000FF)
    w.Record(0x012D, {0});                    // SelectObject(0)
    w.Record(0x02FA, {5, 0, 0, 0, 0});        // CreatePenIndirect: null pen
    w.Record(0x012D, {1});                    // SelectObject(1)
    w.Record(0x041B, {50, 50, 0, 0});         // Rectangle(bottom, right, top, left)
    return w.Finish(96, 100, 50, 2);
}

} // namespace

TEST(Wmf, APlaceableMetafileIsDrawn) {
    const Bytes file = RedRectangle();
    ASSERT_TRUE(VLIsWMF(file.data(), file.size()));
    TVLBitmap b;
    std::string error;
    ASSERT_TRUE(VLReadWMF(file.data(), file.size(), b, &error)) << error;
    ASSERT_EQ(b.PixelFormat(), vl24RGB);
    EXPECT_NEAR(b.Width(), 100, 1);
    EXPECT_NEAR(b.Height(), 50, 1);
    // The rectangle covers the left half exactly; the right half, where
    // nothing is drawn, is the white the picture starts with.
    EXPECT_FALSE(b.HasAlphaChannel());
    for (int y : {0, 25, 48})
        for (int x = 0; x < b.Width(); ++x)
            ASSERT_EQ(b.PixelRGB(x, y), VLIntToRGB(x <= 50 ? 0xFF0000 : 0xFFFFFF)) << x << "," << y;
}

TEST(Wmf, TheRegistryReadsWindowsMetafilesAndRefusesEnhancedOnes) {
    const TVLFileFormatInfo* wmf = FindFormatByType(vlftWMF);
    ASSERT_NE(wmf, nullptr);
    ASSERT_NE(wmf->ReadHandler, nullptr);
    const Bytes file = RedRectangle();
    TMemoryStream s;
    s.WriteBuffer(file.data(), int64_t(file.size()));
    s.SetPosition(0);
    TVLBitmap b;
    wmf->ReadHandler(s, b);
    ASSERT_FALSE(b.IsEmpty());
    EXPECT_EQ(b.PixelRGB(10, 10), VLIntToRGB(0xFF0000));

    // Enhanced metafiles cannot be read: the registry says so, and the WMF
    // reader given one refuses it by name instead of giving an empty picture.
    EXPECT_EQ(FindFormatByType(vlftEMF)->ReadHandler, nullptr);
    Bytes emf(100, 0);
    emf[0] = 1;
    std::memcpy(&emf[40], " EMF", 4);
    TMemoryStream es;
    es.WriteBuffer(emf.data(), int64_t(emf.size()));
    es.SetPosition(0);
    TVLBitmap kept(3, 3, vl8g);
    try {
        wmf->ReadHandler(es, kept);
        ADD_FAILURE() << "an EMF was read";
    } catch (const EVLException& e) {
        EXPECT_NE(std::string(e.what()).find("EMF"), std::string::npos) << e.what();
    }
    EXPECT_EQ(kept.Width(), 3);
}

// Damaged and hostile files are refused with a reason; the target keeps its
// picture.
TEST(Wmf, BadFilesAreRefusedAndTheTargetKept) {
    const Bytes good = RedRectangle();
    Bytes cut(good.begin(), good.begin() + 30);
    Bytes noKey = good;
    noKey[0] ^= 0xFF;
    noKey[22] = 7; // and no plain header behind it either
    // A placeable header claiming 30000 x 30000 inches at one unit per inch.
    TWmfWriter huge;
    huge.Record(0x020C, {30000, 30000});
    const Bytes giant = huge.Finish(1, 30000, 30000, 0);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {{"empty", {}},
                 {"cut", cut},
                 {"not a metafile", noKey},
                 {"giant", giant},
                 {"text", Bytes{'h', 'e', 'l', 'l', 'o'}}};
    for (const auto& c : cases) {
        TVLBitmap b(4, 4, vl24RGB);
        b.SetPixelRGB(1, 1, 0x123456);
        std::string error;
        EXPECT_FALSE(VLReadWMF(c.bytes.data(), c.bytes.size(), b, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        ASSERT_EQ(b.Width(), 4) << c.name;
        EXPECT_EQ(b.PixelRGB(1, 1), VLIntToRGB(0x123456)) << c.name;
    }
}

// Records damaged at random (a fixed seed) and cut at random places: each file
// is either read into a picture of the frame's size or refused with a reason
// and the target kept, never anything in between.
TEST(Wmf, DamagedRecordsAreReadOrRefusedCleanly) {
    const Bytes good = RedRectangle();
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 300; ++i) {
        Bytes b = good;
        const int n = 1 + int(rnd() % 6);
        for (int k = 0; k < n; ++k) b[22 + rnd() % (b.size() - 22)] = uint8_t(rnd());
        if (rnd() % 4 == 0) b.resize(22 + rnd() % (b.size() - 22));
        TVLBitmap out(2, 2, vl8g);
        std::string error;
        if (VLReadWMF(b.data(), b.size(), out, &error)) {
            EXPECT_EQ(out.Width(), 100) << i;
            EXPECT_EQ(out.Height(), 50) << i;
        } else {
            EXPECT_FALSE(error.empty()) << i;
            EXPECT_EQ(out.Width(), 2) << i;
        }
    }
}
