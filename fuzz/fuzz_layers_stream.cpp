// Feeds arbitrary bytes to the layers stream reader of a view. A stream is
// either refused, with the layers as they were, or read whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/forms/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    try {
        FuzzView().LayersLoadFromStream(&m);
    } catch (const EVLException&) {
    }
    return 0;
}
