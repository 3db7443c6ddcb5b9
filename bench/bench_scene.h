// The window the drawing benchmarks measure in: a headless 1920 x 1080 form
// with one borderless view of type View filling it, without scroll bars, so
// every benchmark paints the same area.
#pragma once

#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"

template <class View> View* BenchFullHdView(TForm*& Form) {
    TVLHeadless::Use();
    Form = new TForm(nullptr);
    Form->SetBounds(0, 0, 1920, 1080);
    auto* v = new View(Form);
    v->SetParent(Form);
    v->SetBorderStyle(bsNone);
    v->SetScrollBars(ssNone);
    return v;
}
