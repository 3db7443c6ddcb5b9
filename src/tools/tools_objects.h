// vltool: reading saved vector layers, shared by the verbs that take either
// kind (objects alone, .vlv, or layers and objects, .all).
#pragma once

#include <string>

class TVelloraVect;

// Checks that `path` is a regular input file holding one of the two kinds
// and says which: true for layers and objects, false for objects alone.
// A missing or unopenable file throws EVLToolUsage, any other content
// EVLToolImage; the file is only looked at, not read in full.
bool VLToolIsAllObjectFile(const std::string& path);

// Loads `path`, of the kind VLToolIsAllObjectFile found, into `view`.
// A refused file throws EVLToolImage ("cannot read <path>"); the reader's
// own EVLException passes through for the verb to word.
void VLToolLoadObjectFile(TVelloraVect& view, const std::string& path, bool all);
