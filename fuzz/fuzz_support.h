// What the stream fuzz targets share: one headless view, made on first use
// and kept for the whole run, so each input costs only the read.
#pragma once

#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"

inline TVelloraVect& FuzzView() {
    static TVelloraVect* view = [] {
        TVLHeadless::Use();
        auto* form = new TForm(nullptr);
        auto* v = new TVelloraVect(form);
        v->SetParent(form);
        return v;
    }();
    return *view;
}
