/*
 * Reads VL_BACKEND afresh on each call and compares it exactly, with case mattering.
 */
#include "platform/window/backend.h"

#include <cstdlib>
#include <cstring>

std::unique_ptr<TVLWindowBackend> VLCreateWindowBackend() {
    const char* v = std::getenv("VL_BACKEND");
    if (v && std::strcmp(v, "headless") == 0) return VLCreateHeadlessBackend();
    return VLCreateSDLBackend();
}
