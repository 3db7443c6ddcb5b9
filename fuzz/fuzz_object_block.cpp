// Feeds arbitrary bytes to the object block reader. A block is either
// refused (false or EVLException) or loaded; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/forms/streams.h"
#include "vect/vlvect_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TVLVObjectStore store;
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    try {
        VLVLoadObjectsFromStream(store, m, false);
    } catch (const EVLException&) {
    }
    return 0;
}
