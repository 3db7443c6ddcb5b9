// Feeds arbitrary bytes to the selection stream reader of a view, in each of
// its three modes (the first byte picks the mode). A stream is either
// refused, with the selection as it was, or read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/forms/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TVelloraVect& v = FuzzView();
    TMemoryStream before;
    v.SaveSelectionToStream(&before);
    TMemoryStream m(std::vector<uint8_t>(data + 1, data + size));
    if (!v.LoadSelectionFromStream(&m, data[0] % 3)) {
        TMemoryStream after;
        v.SaveSelectionToStream(&after);
        // A refused stream must leave the selection exactly as it was.
        if (after.Size() != before.Size() || after.Memory() == nullptr ||
            std::memcmp(after.Memory(), before.Memory(), size_t(after.Size())) != 0)
            std::abort();
    }
    return 0;
}
