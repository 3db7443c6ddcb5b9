// Feeds arbitrary bytes to content detection and the stream probes. Each
// answers without reading outside the stream and puts its position back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "io/vlformats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInit();
    // The stream is read from a position inside it, as a reader of a
    // container would; the first byte chooses it.
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    const int64_t at = size > 0 ? int64_t(data[0] % 8) : 0;
    m.SetPosition(at < int64_t(size) ? at : 0);
    const int64_t pos = m.Position();
    const int32_t type = DetectStreamFormat(m);
    FuzzExpect(m.Position() == pos, "detection puts the position back");
    FuzzExpect(type >= 0 && type <= vlftHDP, "detection answers a known type or 0");
    VLIsObjectStream(m);
    FuzzExpect(m.Position() == pos, "the object probe puts the position back");
    VLIsLayersStream(m);
    FuzzExpect(m.Position() == pos, "the layers probe puts the position back");
    VLIsAllStream(m);
    FuzzExpect(m.Position() == pos, "the combined probe puts the position back");
    return 0;
}
