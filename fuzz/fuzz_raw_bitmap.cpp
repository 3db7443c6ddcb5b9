// Feeds arbitrary bytes to the raw bitmap stream reader, which must refuse
// what it cannot read and leave the bitmap as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "platform/forms/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TVLBitmap bmp;
    bmp.SetLocation(vlMemory);
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    try {
        bmp.LoadRawFromStream(m);
    } catch (const EVLException&) {
    }
    return 0;
}
