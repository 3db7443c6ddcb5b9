// Feeds arbitrary bytes to the layers stream reader of a view. A stream is
// either read whole, and then drawn small, or refused with the view exactly
// as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TVelloraVect& v = FuzzView();
    FuzzBaseline();
    const std::vector<uint8_t> before = FuzzViewState(v);
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    bool loaded = false;
    try {
        loaded = v.LayersLoadFromStream(&m);
    } catch (const EVLException&) {
    }
    if (loaded) {
        FuzzDrawSmall(v, size);
        FuzzRestoreView();
        return 0;
    }
    FuzzExpect(FuzzViewState(v) == before, "a refused stream leaves the layers as they were");
    return 0;
}
