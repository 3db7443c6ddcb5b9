// Feeds arbitrary bytes to the BMP reader.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "io/vlbmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzPictureReader(data, size, [](const uint8_t* d, size_t n, TVLBitmap& b) {
        return VLReadBMP(d, n, b);
    });
    return 0;
}
