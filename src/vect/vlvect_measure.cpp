// The measurement label of the measuring modes (miArea, miLineLen,
// miDragLen): drawn straight on the window next to the mouse. The mouse code
// of the layer erases and redraws it at its fixed points; until the label is
// built it shows nothing and measures 0.
#include "vect/vlvect.h"

void TVelloraVect::EraseMeasureLabel() {}

void TVelloraVect::DrawMeasureLabel(int, int) {}

void TVelloraVect::ActivateMeasureLabel(bool) {}

void TVelloraVect::ResetMeasuredValue() {}

double TVelloraVect::LastMeasuredValue() const {
    return 0;
}

void TVelloraVect::DropMeasureLabelBackground() {}
