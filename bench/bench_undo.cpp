// The undo store: a layer step of 100 layers (no pixels copied) saved and
// put back, and an image step of a 4000 x 3000 24-bit picture whose snapshot
// goes to a temporary file, beside one Assign of the same bitmap in memory
// (the yardstick). BM_ImageStepsMemory keeps 20 image steps (UndoLimit 20)
// and reports how much the process grew: the snapshots live in files, so it
// must stay far below 20 images; BM_ImageStepsMemoryInMemory shows what the
// same measurement gives for snapshots kept in memory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "bitmap/vlbitmap.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "proc/velloraproc.h"
#include "view/velloraview.h"

namespace {

constexpr int kW = 4000, kH = 3000;

std::unique_ptr<TVLBitmap> Picture() {
    auto b = std::make_unique<TVLBitmap>();
    b->SetLocation(vlMemory);
    b->Allocate(kW, kH, vl24RGB);
    for (int y = 0; y < kH; ++y) {
        uint8_t* p = b->ScanLine(y);
        for (int x = 0; x < kW * 3; ++x) p[x] = uint8_t((x * 7 + y * 13) & 0xFF);
    }
    return b;
}

TVLBitmap& ThePicture() {
    static TVLBitmap* b = Picture().release(); // kept for the whole run
    return *b;
}

// Resident set size of this process in bytes.
int64_t Rss() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

struct LayerScene {
    TForm* form = nullptr;
    TVelloraView* view = nullptr;
    TVelloraProc* proc = nullptr;
    LayerScene() {
        TVLHeadless::Use();
        form = new TForm(nullptr);
        form->SetBounds(0, 0, 640, 480);
        view = new TVelloraView(form);
        view->SetParent(form);
        view->SetBounds(0, 0, 640, 480);
        view->VLBitmap()->Allocate(1000, 800, vl24RGB);
        for (int i = 1; i < 100; ++i) {
            view->AddLayerSized(64, 48, vl24RGB, (i * 37) % 900, (i * 53) % 700);
            view->Layer(i)->Name = "layer " + std::to_string(i);
        }
        proc = new TVelloraProc(form);
        proc->SetUndoLimit(4);
        view->SetProc(proc);
        form->Show();
        TVLHeadless::ProcessMessages();
    }
};

LayerScene& TheLayers() {
    static LayerScene* s = new LayerScene(); // kept for the whole run
    return *s;
}

void BM_LayerStepSave100(benchmark::State& state) {
    LayerScene& s = TheLayers();
    s.proc->SaveUndo(vluLayer); // warm-up
    for (auto _ : state) {
        s.proc->SaveUndo(vluLayer);
        benchmark::DoNotOptimize(s.proc->UndoCount());
    }
    s.proc->ClearAllUndo();
}
BENCHMARK(BM_LayerStepSave100)->Unit(benchmark::kMicrosecond);

void BM_LayerStepSaveAndUndo100(benchmark::State& state) {
    LayerScene& s = TheLayers();
    s.proc->SaveUndo(vluLayer);
    s.proc->Undo(false, true); // warm-up
    for (auto _ : state) {
        s.view->Layer(50)->PositionX += 1;
        s.proc->SaveUndo(vluLayer);
        s.view->Layer(50)->PositionX += 1;
        s.proc->Undo(false, true);
    }
}
BENCHMARK(BM_LayerStepSaveAndUndo100)->Unit(benchmark::kMicrosecond);

void BM_Assign4000x3000(benchmark::State& state) {
    TVLBitmap& src = ThePicture();
    TVLBitmap dst;
    dst.SetLocation(vlMemory);
    dst.Assign(&src); // warm-up
    for (auto _ : state) {
        dst.Assign(&src);
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 3);
}
BENCHMARK(BM_Assign4000x3000)->Unit(benchmark::kMillisecond);

void BM_ImageStepSave4000x3000(benchmark::State& state) {
    TVLBitmap& src = ThePicture();
    TVelloraProc proc(&src);
    proc.SaveUndo(vluImage); // warm-up; the limit of 1 replaces it each time
    for (auto _ : state) {
        proc.SaveUndo(vluImage);
        benchmark::DoNotOptimize(proc.UndoCount());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 3);
}
BENCHMARK(BM_ImageStepSave4000x3000)->Unit(benchmark::kMillisecond);

void BM_ImageStepUndo4000x3000(benchmark::State& state) {
    TVLBitmap& src = ThePicture();
    TVelloraProc proc(&src);
    proc.SaveUndo(vluImage);
    proc.Undo(false, false); // warm-up: the step stays
    for (auto _ : state) {
        proc.Undo(false, false);
        benchmark::DoNotOptimize(src.ScanLine(0));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 3);
}
BENCHMARK(BM_ImageStepUndo4000x3000)->Unit(benchmark::kMillisecond);

// Steps image steps (UndoLimit as many) in Location; reports the growth of
// the process per step as a share of the image.
void ImageStepsMemory(benchmark::State& state, int steps, TVLLocation location) {
    TVLBitmap& src = ThePicture();
    double growth = 0;
    for (auto _ : state) {
        TVelloraProc proc(&src);
        proc.SetUndoLimit(steps);
        proc.SetUndoLocation(location);
        const int64_t before = Rss();
        for (int i = 0; i < steps; ++i) proc.SaveUndo(vluImage);
        growth = double(Rss() - before);
        benchmark::DoNotOptimize(proc.UndoCount());
    }
    const double image = double(kW) * kH * 3;
    state.counters["rss_growth_MB"] = growth / 1048576.0;
    state.counters["image_MB"] = image / 1048576.0;
    state.counters["growth_per_step_of_image"] = growth / steps / image;
}

void BM_ImageStepsMemory(benchmark::State& state) {
    ImageStepsMemory(state, 20, vlFile);
}
BENCHMARK(BM_ImageStepsMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// The yardstick of the measurement: steps kept in memory grow the process by
// about one image each.
void BM_ImageStepsMemoryInMemory(benchmark::State& state) {
    ImageStepsMemory(state, 4, vlMemory);
}
BENCHMARK(BM_ImageStepsMemoryInMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
