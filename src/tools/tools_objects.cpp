/*
 * Sorts a saved vector file by its content and then loads it: the boolean from the first step
 * picks the view's reader in the second.
 */
#include "tools/tools_objects.h"

#include "io/vlformats.h"
#include "platform/forms/streams.h"
#include "tools/vltool.h"
#include "vect/vlvect.h"

bool VLToolIsAllObjectFile(const std::string& path) {
    VLToolCheckInputFile(path);
    try {
        TFileStream f(path, fmOpenRead);
        if (VLIsAllStream(f)) return true;
        if (!VLIsObjectStream(f))
            throw EVLToolImage(path +
                               " is neither a vector objects file nor a layers-and-objects file");
        return false;
    } catch (const EFOpenError&) {
        // Only the open failure is translated here; the EVLToolImage thrown above is of another
        // type and passes through.
        throw EVLToolUsage("cannot open " + path);
    }
}

void VLToolLoadObjectFile(TVelloraVect& view, const std::string& path, bool all) {
    const bool loaded = all ? view.LoadAllFromFile(path) : view.LoadObjectsFromFile(path, false);
    if (!loaded) throw EVLToolImage("cannot read " + path);
}
