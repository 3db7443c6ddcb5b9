// The SDL key code of a key (its X keysym on X11) as the framework's
// virtual-key code; 0 for keys the framework has no code for. `extended` is
// set for the keys the desktop marks as extended in the key data (arrows,
// the navigation block, right Ctrl and Alt, keypad Enter and divide).
#pragma once

#include <cstdint>

uint16_t VLSDLKeycodeToVK(int32_t sdlKeycode, bool& extended);
