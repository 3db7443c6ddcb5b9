// Feeds arbitrary bytes to the combined layers-and-objects reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/streams.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TForm* form = [] {
        TVLHeadless::Use();
        return new TForm(nullptr);
    }();
    static TVelloraVect* view = [] {
        auto* v = new TVelloraVect(form);
        v->SetParent(form);
        return v;
    }();
    TMemoryStream m(std::vector<uint8_t>(data, data + size));
    try {
        view->LoadAllFromStream(&m);
    } catch (const EVLException&) {
    }
    return 0;
}
