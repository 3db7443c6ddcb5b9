// The window backends: `sdl` (a real desktop window per form) and `headless`
// (an in-memory window for tests). VL_BACKEND=headless selects the headless
// one; otherwise SDL is used, which also runs without a display under
// SDL_VIDEODRIVER=dummy.
#pragma once

#include <memory>

#include "platform/forms/wsbackend.h"

std::unique_ptr<TVLWindowBackend> VLCreateHeadlessBackend();
std::unique_ptr<TVLWindowBackend> VLCreateSDLBackend();
