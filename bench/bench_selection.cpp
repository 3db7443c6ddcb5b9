// Selection benchmarks on a 4000 x 3000 image in a 1920 x 1080 view at
// 100 % zoom.
//
// BM_AntsTick*: one marching-ants tick (the outline drawn straight onto the
// window, nothing else repainted) for a 10,000-point lasso and for a
// magic-wand selection of the whole bench photo.
//
// BM_EndSelectVsMagicWand: EndSelect of a 10,000-point lasso around a disc
// against the magic wand filling the same disc, run alternately; the
// counters give both medians, their ratio and how many pixels the two
// masks disagree on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "bench_scene.h"
#include "proc/magicwand.h"
#include "view/velloraview.h"

namespace {

constexpr int kW = 4000, kH = 3000, kLassoPoints = 10000;
constexpr int kDiscX = 2000, kDiscY = 1500, kDiscR = 1200;

// The bench photo: smooth ramps with hash noise (as the magic-wand
// benchmarks use), with a flat disc painted in for the same-area runs.
void Photo(TVLBitmap& b, bool disc) {
    for (int y = 0; y < kH; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < kW; ++x, p += 3) {
            const uint32_t hash = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
            const int n = int((hash >> 7) & 15);
            p[0] = uint8_t(((x + y) >> 5) + n);
            p[1] = uint8_t(((3 * x + 5 * y) >> 8) + n);
            p[2] = uint8_t(((int64_t(x) * y) >> 17) + n);
            if (disc) {
                const int64_t dx = x - kDiscX, dy = y - kDiscY;
                if (dx * dx + dy * dy < int64_t(kDiscR) * kDiscR) p[0] = p[1] = p[2] = 200;
            }
        }
    }
}

// A free-hand lasso: a wobbling loop of kLassoPoints points around the
// image centre, as a hand would draw it.
std::vector<TPoint> Lasso(double radius, double wobble) {
    std::vector<TPoint> pts;
    for (int k = 0; k < kLassoPoints; ++k) {
        const double a = 2 * std::numbers::pi * k / kLassoPoints;
        const double r = radius + wobble * std::sin(a * 37) + 0.5 * wobble * std::cos(a * 91);
        pts.push_back(TPoint(int(std::lround(kDiscX + r * std::cos(a))),
                             int(std::lround(kDiscY + r * std::sin(a)))));
    }
    return pts;
}

struct Scene {
    TForm* form = nullptr;
    TVelloraView* view = nullptr;

    Scene() {
        view = BenchFullHdView<TVelloraView>(form);
        view->VLBitmap()->Allocate(kW, kH, vl24RGB);
        Photo(*view->VLBitmap(), false);
        view->SetBounds(0, 0, 1920, 1080);
        view->SelectionBase = vlsbBitmap;
        form->Show();
        TVLHeadless::ProcessMessages();
        // The view centred on the selection.
        view->SetViewOffsets(kDiscX - 960, kDiscY - 540);
        TVLHeadless::AdvanceTime(1000); // the busy ticks of the scroll run out
    }
    ~Scene() { delete form; }
};

Scene& TheScene() {
    static Scene* s = new Scene(); // kept for the whole run
    return *s;
}

void Ticks(benchmark::State& state, TVelloraView* view) {
    TVLHeadless::ProcessMessages();
    view->DrawSelectionOutline(true, false); // warm: builds the display cache
    for (auto _ : state) {
        view->DrawSelectionOutline(true, false);
        benchmark::ClobberMemory();
    }
    state.counters["window_px"] =
        double(view->SelectionWindowRect().Width()) * view->SelectionWindowRect().Height();
}

void BM_AntsTickLasso(benchmark::State& state) {
    Scene& s = TheScene();
    s.view->Deselect();
    // A lasso larger than the view, so the outline crosses the whole window.
    for (const TPoint& p : Lasso(1000, 60)) s.view->ViewSelectionPolygon()->AddPoint(p.X, p.Y);
    s.view->EndSelect();
    Ticks(state, s.view);
}
BENCHMARK(BM_AntsTickLasso)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_AntsTickMagicWand(benchmark::State& state) {
    Scene& s = TheScene();
    s.view->Deselect();
    s.view->MagicWandMode = 1;
    s.view->MagicWandTolerance = 20;
    s.view->SelectMagicWand(kDiscX, kDiscY, 0);
    Ticks(state, s.view);
}
BENCHMARK(BM_AntsTickMagicWand)->Unit(benchmark::kMillisecond)->MinTime(1.0);

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_EndSelectVsMagicWand(benchmark::State& state) {
    Scene& s = TheScene();
    TVLBitmap disc(kW, kH, vl24RGB);
    Photo(disc, true);
    s.view->VLBitmap()->Assign(&disc);
    s.view->Update();
    const std::vector<TPoint> lasso = Lasso(kDiscR, 0);
    TVLMask& mask = *s.view->SelectionMask();
    TVLMask wand(kW, kH, 1);
    auto endSelect = [&] {
        s.view->Deselect();
        for (const TPoint& p : lasso) s.view->ViewSelectionPolygon()->AddPoint(p.X, p.Y);
        const auto t0 = std::chrono::steady_clock::now();
        s.view->EndSelect();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    auto magicWand = [&] {
        wand.Allocate(kW, kH, 1);
        const auto t0 = std::chrono::steady_clock::now();
        MagicWandFill(disc, kDiscX, kDiscY, 1, wand, 0, false);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    endSelect(); // warm-up of both
    magicWand();
    std::vector<double> ours, peer;
    for (auto _ : state) {
        const double a = endSelect();
        const double b = magicWand();
        ours.push_back(a);
        peer.push_back(b);
        state.SetIterationTime(a / 1000.0);
    }
    // Agreement: pixels selected by one mask and not the other.
    int64_t differ = 0, area = 0;
    for (int y = 0; y < kH; ++y) {
        const uint8_t* r1 = mask.RowAddress(y);
        const uint8_t* r2 = wand.RowAddress(y);
        for (int x = 0; x < kW; ++x) {
            const bool p = (r1[x >> 3] >> (7 - (x & 7))) & 1, q = (r2[x >> 3] >> (7 - (x & 7))) & 1;
            area += q;
            differ += p != q;
        }
    }
    state.counters["endselect_ms"] = Median(ours);
    state.counters["magicwand_ms"] = Median(peer);
    state.counters["ratio"] = Median(ours) / std::max(Median(peer), 1e-9);
    state.counters["area_px"] = double(area);
    state.counters["differ_px"] = double(differ);
}
BENCHMARK(BM_EndSelectVsMagicWand)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

} // namespace

BENCHMARK_MAIN();
