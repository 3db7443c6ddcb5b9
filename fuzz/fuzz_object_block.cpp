// Feeds arbitrary bytes to the object block reader. A block is either loaded
// or refused (false or EVLException) with the store exactly as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "vect/vlvect_stream.h"

namespace {

std::vector<uint8_t> Saved(TVLVObjectStore& s) {
    TMemoryStream m;
    VLVSaveObjectsToStream(s, m, VLV_ALL_OBJECTS);
    return m.Data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInit();
    TVLVObjectStore store;
    TVLVObjectRecord r;
    for (TVLVObjectKind k : {vlkBox, vlkText}) {
        r.Kind = k;
        r.Text = u"keep";
        store.AddObjectCopy(r);
    }
    const std::vector<uint8_t> before = Saved(store);
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    bool loaded = false;
    try {
        // Merging or replacing, by the input's length, so both are seen.
        loaded = VLVLoadObjectsFromStream(store, m, (size & 1) != 0);
    } catch (const EVLException&) {
    }
    if (!loaded) FuzzExpect(Saved(store) == before, "a refused block leaves the store as it was");
    return 0;
}
