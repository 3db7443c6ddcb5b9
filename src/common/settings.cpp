/*
 * Hands out the one settings object and holds a separate flag for whether fast paths are off. The
 * flag is an atomic outside that object, so reading or setting it does not construct the settings.
 */
#include "common/settings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/threadcount.h"

TVLVelloraGlobalSettings& VLSettings() {
    static std::unique_ptr<TVLVelloraGlobalSettings> instance(new TVLVelloraGlobalSettings());
    return *instance;
}

int TVLVelloraGlobalSettings::ProcessorCoreCount() {
    if (processorCoreCount_ == 0) processorCoreCount_ = PhysicalCoreCount();
    return processorCoreCount_;
}

namespace {
// -1 means not decided yet; 0 and 1 are stored answers.
std::atomic<int> g_fastPathsDisabled{-1};
}

bool VLFastPathsDisabled() {
    int v = g_fastPathsDisabled.load(std::memory_order_relaxed);
    if (v < 0) {
        const char* e = std::getenv("VL_NO_FAST_PATHS");
        v = (e != nullptr && std::strcmp(e, "1") == 0) ? 1 : 0;
        g_fastPathsDisabled.store(v, std::memory_order_relaxed);
    }
    return v == 1;
}

void VLSetFastPathsDisabled(bool disabled) {
    g_fastPathsDisabled.store(disabled ? 1 : 0, std::memory_order_relaxed);
}
