// In-place editing of text and memo objects. The editors themselves are not
// wired yet: until they are, starting an edit leaves the object untouched and
// drops the edited handle, as for an object that is not editable.
#include "vect/vlvect.h"

void TVelloraVect::ActivateTextEdit() { textEditedObj_ = -1; }

void TVelloraVect::DeactivateTextEdit(bool /*Closing*/) {}

void TVelloraVect::PlaceTextEditor() {}
