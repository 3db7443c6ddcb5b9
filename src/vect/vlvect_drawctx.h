// The state of drawing one object, shared by the drawing files of the layer.
#pragma once

#include "vect/vlvect_record.h"

class TVLBitmap;
class TVLCanvas;
struct TLogFontW;

struct TVLVDrawContext {
    TVLVObjectRecord& r;
    int32_t h = VLV_NO_OBJECT;
    TVLBitmap* target = nullptr;
    TVLCanvas* cv = nullptr;
    // The two points and (X2 + 1, Y2 + 1) in target coordinates.
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, x2e = 0, y2e = 0;
    double zx = 1, zy = 1;
    int w = 1;      // drawn pen width
    int k = 1;      // supersampling factor
    bool M = false; // window mapping
    bool direct = true;
    bool drawingAlpha = false;
};

// Grows the record's DrawnBounds to contain (x, y).
void VLVAddBounds(TVLVObjectRecord& r, int x, int y);
