// Feeds arbitrary bytes to the raw bitmap stream reader, which must refuse
// what it cannot read and leave the bitmap exactly as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "fuzz_support.h"

namespace {

std::vector<uint8_t> Saved(TVLBitmap& b) {
    TMemoryStream m;
    b.SaveRawToStream(m);
    return m.Data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInit();
    TVLBitmap bmp;
    bmp.SetLocation(vlMemory);
    bmp.Allocate(3, 2, vl24RGB);
    bmp.Fill(0x123456);
    const std::vector<uint8_t> before = Saved(bmp);
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    bool loaded = false;
    try {
        loaded = bmp.LoadRawFromStream(m);
    } catch (const EVLException&) {
    }
    if (!loaded) FuzzExpect(Saved(bmp) == before, "a refused stream leaves the bitmap as it was");
    return 0;
}
