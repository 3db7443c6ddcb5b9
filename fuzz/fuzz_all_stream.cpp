// Feeds arbitrary bytes to the combined layers-and-objects reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/forms/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    try {
        FuzzView().LoadAllFromStream(&m);
    } catch (const EVLException&) {
    }
    return 0;
}
