// ObjectAtPoint over 10,000 objects of mixed kinds (lines, boxes clear and
// filled, ellipses, texts, rulers, polylines of 8 points, angles) spread over
// a 4000 x 3000 image, as every mouse move over the layer asks it. Two views:
// the whole image fitted into 1920 x 1080 (every object visible and
// examined) and zoom 100 (the visible region culls most of them). The fast
// path (box lower bounds) runs beside the reference path
// (VL_NO_FAST_PATHS), and the two answers are checked to agree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "common/settings.h"
#include "platform/forms/messages.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "bench_scene.h"
#include "vect/vlvect.h"

namespace {

struct Scene {
    TForm* form = nullptr;
    TVelloraVect* v = nullptr;
    std::vector<TPoint> probes;

    Scene() {
        v = BenchFullHdView<TVelloraVect>(form);
        v->VLBitmap()->Allocate(4000, 3000, vl24RGB);
        v->SetBounds(0, 0, 1920, 1080);
        uint32_t seed = 12345;
        auto rnd = [&](int n) {
            seed = seed * 1664525u + 1013904223u;
            return int((seed >> 8) % uint32_t(n));
        };
        const TVLVObjectKind kinds[] = {vlkLine, vlkBox,   vlkBox,      vlkEllipse,
                                        vlkText, vlkRuler, vlkPolyline, vlkAngle};
        for (int i = 0; i < 10000; ++i) {
            const TVLVObjectKind k = kinds[i % 8];
            const int x = rnd(3900), y = rnd(2900), w = 5 + rnd(95), h = 5 + rnd(95);
            v->SetObjKind(VLV_TEMPLATE_OBJECT, k);
            v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(x, y, x + w, y + h));
            v->SetObjPenWidth(VLV_TEMPLATE_OBJECT, 1 + rnd(5));
            v->SetObjBrushStyle(VLV_TEMPLATE_OBJECT,
                                (i % 16) == 1 ? VLV_BRUSH_SOLID : VLV_BRUSH_CLEAR);
            const int32_t o = v->AddNewObject(false);
            if (k == vlkPolyline) {
                TVLVObjectRecord& r = *v->GetObjectRecord(o);
                TVelloraVect::ClearPolylinePoints(r);
                r.X1 = r.Y1 = 1000000;
                r.X2 = r.Y2 = -1000000;
                for (int p = 0; p < 8; ++p) v->AddPolylinePoint(o, x + rnd(w), y + rnd(h));
            } else if (k == vlkAngle) {
                v->SetObjAnglePoint(o, 0, TPoint(x, y));
                v->SetObjAnglePoint(o, 1, TPoint(x + w, y));
                v->SetObjAnglePoint(o, 2, TPoint(x + w, y + h));
            }
        }
        for (int i = 0; i < 256; ++i) probes.push_back(TPoint(rnd(1920), rnd(1080)));
        form->Show();
        TVLHeadless::ProcessMessages();
    }
    ~Scene() { delete form; }

    void Fit() {
        v->FitToWindow(true);
        TVLHeadless::ProcessMessages();
    }
    void Zoom100() {
        v->SetZoom(100);
        v->SetViewOffsets(1000, 1000);
        TVLHeadless::ProcessMessages();
    }
};

Scene& TheScene() {
    static Scene* s = new Scene(); // kept for the whole run
    return *s;
}

// Runs every probe once on both paths and reports whether they agree.
bool PathsAgree(Scene& s) {
    for (const TPoint& p : s.probes) {
        double fast = 0, plain = 0;
        VLSetFastPathsDisabled(false);
        const int32_t a = s.v->ObjectAtPoint(p.X, p.Y, false, fast);
        VLSetFastPathsDisabled(true);
        const int32_t b = s.v->ObjectAtPoint(p.X, p.Y, false, plain);
        VLSetFastPathsDisabled(false);
        if (a != b || fast != plain) return false;
    }
    return true;
}

void Run(benchmark::State& state, bool fit, bool reference) {
    Scene& s = TheScene();
    if (fit)
        s.Fit();
    else
        s.Zoom100();
    state.counters["agree"] = PathsAgree(s) ? 1 : 0;
    VLSetFastPathsDisabled(reference);
    double d = 0;
    (void)s.v->ObjectAtPoint(s.probes[0].X, s.probes[0].Y, false, d); // warm-up
    size_t i = 0;
    for (auto _ : state) {
        const TPoint& p = s.probes[i++ & 255];
        benchmark::DoNotOptimize(s.v->ObjectAtPoint(p.X, p.Y, false, d));
    }
    VLSetFastPathsDisabled(false);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ObjectAtPoint_AllVisible(benchmark::State& st) {
    Run(st, true, false);
}
void BM_ObjectAtPoint_AllVisible_Reference(benchmark::State& st) {
    Run(st, true, true);
}
void BM_ObjectAtPoint_Zoom100(benchmark::State& st) {
    Run(st, false, false);
}
void BM_ObjectAtPoint_Zoom100_Reference(benchmark::State& st) {
    Run(st, false, true);
}

// One arrow-key step of a selection of 1,000 objects at zoom 100, with the
// one repaint it causes; the update count per step is reported beside it.
void BM_KeyboardMove1000(benchmark::State& state) {
    Scene& s = TheScene();
    s.Zoom100();
    s.v->SetMouseInteractVt(TVLMouseInteractVt{miObjectSelect});
    s.v->DeselectAllObjs();
    for (int i = 0; i < 1000; ++i) s.v->SelectObj(s.v->GetObjFromIndex(i), false);
    s.v->SetFocus();
    TVLHeadless::ProcessMessages();
    TVLHeadless::PressKey(VK_RIGHT); // warm-up
    const int runs = s.v->UpdateRuns();
    int64_t steps = 0;
    for (auto _ : state) {
        TVLHeadless::PressKey((steps & 1) ? VK_LEFT : VK_RIGHT);
        ++steps;
    }
    state.counters["updates_per_step"] = double(s.v->UpdateRuns() - runs) / double(steps);
    s.v->DeselectAllObjs();
    s.v->SetMouseInteractVt({});
}

BENCHMARK(BM_KeyboardMove1000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ObjectAtPoint_AllVisible)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ObjectAtPoint_AllVisible_Reference)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ObjectAtPoint_Zoom100)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ObjectAtPoint_Zoom100_Reference)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
