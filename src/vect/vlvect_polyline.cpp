// Polylines and angles drawn and edited with the mouse (creation states 8
// and 9, miEditPolyline). The press, move and release code of the layer
// calls these at its fixed points; until the polyline tools are built they
// take nothing, so those modes leave the mouse to the other tools.
#include "vect/vlvect.h"

bool TVelloraVect::PolylinePress(TShiftState, int, int, int, int) {
    return false;
}

void TVelloraVect::PolylineDrag(TShiftState, int, int) {}

void TVelloraVect::PolylinePreview(TShiftState, int, int) {}

void TVelloraVect::EditPolylineDrag(TShiftState, int, int) {}

void TVelloraVect::EditPolylineCursor(int, int) {}

void TVelloraVect::EditPolylineRelease(TShiftState, int, int) {}

void TVelloraVect::FinishCreatedPolyline() {}

bool TVelloraVect::EndPolylineByKey() {
    return false;
}

void TVelloraVect::DrawPolylineVertexMarks(TVLBitmap*) {}

void TVelloraVect::DrawAnglePreview(TVLBitmap*) {}
