// Distances from a point to the shapes of the vector layer, in object pixels,
// and the 0/45/90 degree snap of constrained drags.
//
// All inputs are integer points; the arithmetic is done in doubles (or 64-bit
// integers), so coordinates anywhere in the 32-bit range never overflow. The
// results follow the hit rules of the layer: a segment end point farther than
// 45000 pixels on either axis counts as 1000000 away, and every numeric
// failure reads as 1000000 too.
#pragma once

#include <cstdint>
#include <span>

#include "common/geometry.h"

// The distance every numeric trouble yields.
constexpr double kVLVFarAway = 1000000.0;

// Pens wider than this are hit-tested as this wide: the rectangle and ellipse
// rules walk one outline per pen offset, and a width read from a file must
// not cost what it claims.
constexpr int kVLVMaxHitPenWidth = 257;
// At most this many spokes or chords describe an ellipse outline.
constexpr int kVLVMaxEllipseSteps = 4096;

double VLVSegmentDistance(int px, int py, int ax, int ay, int bx, int by);
// The rectangle (x1, y1, x2, y2) walked at every offset -(w div 2)..w div 2;
// filled rectangles answer 0 inside.
double VLVRectDistance(int px, int py, int x1, int y1, int x2, int y2, bool filled, int w);
// The ellipse in the box (x1, y1, x2, y2): spokes from the centre when
// filled, chords of the outline otherwise, at every pen offset.
double VLVEllipseDistance(int px, int py, int x1, int y1, int x2, int y2, bool filled, int w);
// The nearest segment of the polyline (with the closing one when closed);
// a pen wider than 1 pixel covers half its width on each side. 1000000 for
// no points.
double VLVPolylineDistance(int px, int py, std::span<const TPoint> pts, bool closed, int w);
// Even-odd crossing test of a point against a polygon given in doubles.
bool VLVPointInPolygon(double px, double py, std::span<const TDPoint> pts);

// Snaps Q relative to the anchor A: vertical or horizontal outside a band of
// 30 pixels around the diagonal, else onto the 45 degree diagonal.
void VLVSnapToAngle(int ax, int ay, int& qx, int& qy);
