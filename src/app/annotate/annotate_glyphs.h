// The pictures of VelloraAnnotate's tool-bar buttons, one per tool key.
#pragma once

#include "common/color.h"

class TBitmap;

constexpr int kAnnotateGlyphSize = 16;

// Draws the picture of the tool with that key into Glyph (resized to
// kAnnotateGlyphSize square, 24 bits); the background, which the buttons
// show transparent, is AnnotateGlyphBackground() and fills the bottom-left
// pixel. An unknown key gives an empty picture.
void DrawAnnotateGlyph(TBitmap& Glyph, char Key);
TColor AnnotateGlyphBackground();
