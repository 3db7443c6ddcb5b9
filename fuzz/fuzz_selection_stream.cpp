// Feeds arbitrary bytes to the selection stream reader of a view, in each of
// its three modes (the first byte picks the mode). A stream is either read
// whole or refused with the selection exactly as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

std::vector<uint8_t> SelectionState(TVelloraVect& v) {
    TMemoryStream m;
    v.SaveSelectionToStream(&m);
    return m.Data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TVelloraVect& v = FuzzView();
    FuzzBaseline();
    v.SelectionBase = vlsbBitmap;
    v.Select(1, 1, 4, 3, 0); // a selection that a refused stream must keep
    const std::vector<uint8_t> before = SelectionState(v);
    TMemoryStream m(std::vector<uint8_t>(data + 1, data + size));
    if (!v.LoadSelectionFromStream(&m, data[0] % 3))
        FuzzExpect(SelectionState(v) == before, "a refused stream leaves the selection as it was");
    return 0;
}
