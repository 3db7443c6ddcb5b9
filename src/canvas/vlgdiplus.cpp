// The use-counted loading of the anti-aliased drawing service.

#include "canvas/vlgdiplus.h"

#include "common/settings.h"
#include "platform/gdiplus/gdiplus.h"

namespace {

struct LibraryState {
    bool loaded = false; // the service library is loaded and started
    int useCount = 0;
    uintptr_t token = 0;
};

LibraryState& Library() {
    static LibraryState s;
    return s;
}

} // namespace

void GdiPlusAcquire() {
    LibraryState& lib = Library();
    ++lib.useCount;
    if (lib.loaded || !VLSettings().UseGDIPlus) return;
    if (!GdiplusLoadLibrary()) return;
    GdiplusStartupInput input; // version 1, no debug callback, nothing suppressed
    uintptr_t token = 0;
    if (GdiplusStartup(&token, &input, nullptr) != Ok) {
        // The start failed, so there is nothing to shut down: unload what this
        // call loaded and take back this call's own increment. The holders
        // counted before keep their share and no token is ever passed back.
        GdiplusFreeLibrary();
        --lib.useCount;
        return;
    }
    lib.token = token;
    lib.loaded = true;
}

void GdiPlusRelease() {
    LibraryState& lib = Library();
    if (lib.useCount == 0) return;
    --lib.useCount;
    if (lib.useCount == 0 && lib.loaded) {
        GdiplusShutdown(lib.token);
        GdiplusFreeLibrary();
        lib.token = 0;
        lib.loaded = false;
    }
}

bool GdiPlusLoaded() {
    return Library().loaded;
}

bool GdiPlusInUse() {
    return Library().loaded && VLSettings().UseGDIPlus;
}

int GdiPlusUseCount() {
    return Library().useCount;
}
