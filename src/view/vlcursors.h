// The view's cursors 1778..1814: images drawn in code, registered as named
// cursor resources and entered in the screen's cursor table.
#pragma once

#include <string>

struct TVLCursorImage;

// Registers the named cursor images once and fills the screen's cursor
// table entries 1778..1814. Safe to call again.
void VLRegisterViewCursors();

// The resource name of a view cursor id (empty outside 1778..1814).
std::string VLViewCursorResourceName(int Id);

// Draws the image of a resource name (tests look at hot spots and sizes).
TVLCursorImage VLMakeViewCursorImage(const std::string& ResourceName);
