// Loads arbitrary bytes as an object block into a small view and draws it, at
// the ordinary zoom and at both ends of the zoom range: whatever a block that
// loads holds, drawing it stays within its arithmetic and its memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

TVelloraVect& SmallView() {
    static TVelloraVect* view = [] {
        FuzzInit();
        auto* form = new TForm(nullptr);
        auto* v = new TVelloraVect(form);
        v->SetParent(form);
        v->SetBorderStyle(bsNone);
        form->SetClientSize(48, 32);
        v->SetBounds(0, 0, 48, 32);
        v->VLBitmap()->Allocate(40, 30, vl24RGB);
        v->VLBitmap()->Fill(0xFFFFFF);
        form->Show();
        return v;
    }();
    return *view;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TVelloraVect& v = SmallView();
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    bool loaded = false;
    try {
        loaded = v.LoadObjectsFromStream(&m, false);
    } catch (const EVLException&) {
    }
    if (!loaded) return 0;
    // The zoom comes from the input's length, so every zoom meets every block.
    static const double kZooms[] = {100, 1, 350, 1000000};
    v.SetZoom(kZooms[size % 4]);
    v.Repaint();
    TVLHeadless::ProcessMessages();
    v.RemoveAllObjects();
    return 0;
}
