// Feeds arbitrary bytes to the reader of the undo store's layer records,
// which must refuse what it cannot read (keeping no records) and never read
// past the snapshot; what it accepts is put back into a view of three layers
// through the store, as an undo would.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "proc/velloraproc.h"
#include "proc/vlundo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInit();
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    std::vector<TVLUndoLayerRecord> records;
    const bool ok = VLReadLayerRecords(m, records);
    if (!ok) FuzzExpect(records.empty(), "a refused snapshot keeps no records");
    if (!ok) return 0;
    // Accepted records go back into the layers they name: the seeds name the
    // layers of the fuzzing view by the fixed identities given here.
    FuzzBaseline();
    TVelloraVect& v = FuzzView();
    for (int i = 0; i < v.LayerCount(); ++i) v.Layer(i)->UniqueId.Bytes.fill(uint8_t(i + 1));
    TVelloraProc proc;
    v.SetProc(&proc);
    proc.SaveUndo(vluFullLayer);
    proc.OnRestoreStep = [&](TObject*, bool, bool&, void*, TVLUndoSnapshot s, TVLUndoSource) {
        s.Stream->Data().assign(data, data + size);
    };
    proc.Undo(false, true);
    v.SetProc(nullptr);
    return 0;
}
