// Paint frames of the view: a 1920 x 1080 view over a 4000 x 3000 image
// with three layers (the top one half transparent with an alpha channel).
// Each frame re-renders the back buffer and copies it to the window, as a
// paint after a scroll does. BM_Memcpy1080p is the yardstick: one memcpy of
// the back buffer's bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "bench_scene.h"
#include "view/velloraview.h"

namespace {

// The view over a 4000 x 3000 image; with `layers`, two more layers (the top
// one half transparent with an alpha channel), else the common case of one
// opaque 24-bit image, no further layers and no objects.
struct Scene {
    TForm* form = nullptr;
    TVelloraView* view = nullptr;

    explicit Scene(bool layers) {
        view = BenchFullHdView<TVelloraView>(form);
        TVLBitmap* img = view->VLBitmap();
        img->Allocate(4000, 3000, vl24RGB);
        for (int y = 0; y < 3000; ++y) {
            uint8_t* p = img->ScanLine(y);
            for (int x = 0; x < 4000 * 3; ++x) p[x] = uint8_t((x * 7 + y * 13) & 0xFF);
        }
        view->SetBounds(0, 0, 1920, 1080);
        if (layers) {
            int i = view->AddLayerSized(1500, 1000, vl24RGB, 500, 400);
            view->Layer(i)->Bitmap()->Fill(VLFillValue(clRed));
            i = view->AddLayerSized(1200, 900, vl24RGB, 900, 700);
            TVLLayer* top = view->Layer(i);
            top->Bitmap()->Fill(VLFillValue(clBlue));
            top->Opacity = 0.5;
            TVLBitmap* a = top->Bitmap()->AlphaChannel();
            for (int y = 0; y < 900; ++y) {
                uint8_t* p = a->ScanLine(y);
                for (int x = 0; x < 1200; ++x) p[x] = uint8_t((x + y) & 0xFF);
            }
            a->SetFull(false);
        }
        form->Show();
        TVLHeadless::ProcessMessages();
    }
    ~Scene() { delete form; }
};

Scene& TheScene() {
    static Scene* s = new Scene(true); // kept for the whole run
    return *s;
}

Scene& ThePlainScene() {
    static Scene* s = new Scene(false); // kept for the whole run
    return *s;
}

void Frames(benchmark::State& state, Scene& s, double zoom, TResampleFilter filter) {
    s.view->SetZoomFilter(filter);
    s.view->SetZoom(zoom);
    s.view->SetViewOffsets(300, 200);
    TVLHeadless::ProcessMessages();
    for (auto _ : state) {
        s.view->SetBackBufferDirty();
        s.view->Paint();
        benchmark::DoNotOptimize(s.view->BackBuffer()->ScanLine(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1920 * 1080 * 3);
}

// One frame of the plain scene at 100 %: the buffer is rendered and copied
// to the window's 32-bit frame buffer.
void BM_Paint100OneLayer(benchmark::State& s) {
    Frames(s, ThePlainScene(), 100, rfNone);
}
BENCHMARK(BM_Paint100OneLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Paint100(benchmark::State& s) {
    Frames(s, TheScene(), 100, rfNone);
}
void BM_Paint37(benchmark::State& s) {
    Frames(s, TheScene(), 37, rfNone);
}
void BM_Paint250(benchmark::State& s) {
    Frames(s, TheScene(), 250, rfNone);
}
void BM_Paint37Lanczos3(benchmark::State& s) {
    Frames(s, TheScene(), 37, rfLanczos3);
}
BENCHMARK(BM_Paint100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paint37)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paint250)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Paint37Lanczos3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewMemcpy1080p(benchmark::State& state) {
    const size_t n = size_t(1920) * 1080 * 3;
    std::vector<uint8_t> a(n, 1), b(n, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ViewMemcpy1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scene at 100 %, unfiltered, scrolled as the frames above.
void At100(Scene& s) {
    s.view->SetZoomFilter(rfNone);
    s.view->SetZoom(100);
    s.view->SetViewOffsets(300, 200);
    TVLHeadless::ProcessMessages();
}

// Every third pixel of every seventh window row.
std::vector<TColor> WindowSample(Scene& s) {
    std::vector<TColor> px;
    for (int y = 0; y < 1080; y += 7)
        for (int x = 0; x < 1920; x += 3) px.push_back(TVLHeadless::PixelAt(s.view, x, y));
    return px;
}

// A frame at 100 % and one memcpy of the back buffer's bytes alternating,
// round by round: one warm-up call each, then the median of the per-round
// ratios with their range. The frame's window pixels are checked against the
// reference path (VL_NO_FAST_PATHS) first.
void AlternatingFrames(const char* name, Scene& s, int rounds) {
    At100(s);
    auto frame = [&] {
        s.view->SetBackBufferDirty();
        s.view->Paint();
    };
    auto window = [&] { return WindowSample(s); };
    frame();
    const std::vector<TColor> fast = window();
    VLSetFastPathsDisabled(true);
    frame();
    const std::vector<TColor> reference = window();
    VLSetFastPathsDisabled(false);
    const size_t n = size_t(1920) * 1080 * 3;
    std::vector<uint8_t> a(n, 1), b(n, 2);
    auto copy = [&] {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    };
    using clock = std::chrono::steady_clock;
    auto time = [](auto f) {
        const auto t0 = clock::now();
        f();
        return std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    };
    frame();
    copy();
    std::vector<double> ratio, fr, cp;
    for (int r = 0; r < rounds; ++r) {
        fr.push_back(time(frame));
        cp.push_back(time(copy));
        ratio.push_back(fr.back() / cp.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%s, %d rounds: frame %.3f ms, memcpy %.3f ms, %.1fx memcpy (range %.1f-%.1f); "
                "window pixels %s the reference path\n",
                name, rounds, median(fr), median(cp), median(ratio),
                *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()),
                fast == reference ? "equal to" : "DIFFER from");
}

// A frame at 100 % on one thread and the same frame in bands on the
// workers, alternating round by round: the medians of both and of the
// per-round ratios with their range. The banded frame's window pixels are
// checked against the one-thread frame's first.
void AlternatingThreads(const char* name, Scene& s, int threads, int rounds) {
    At100(s);
    const int savedThreads = VLSettings().MaxResampleThreads;
    auto frame = [&](int n) {
        VLSettings().MaxResampleThreads = n;
        s.view->SetBackBufferDirty();
        s.view->Paint();
    };
    auto window = [&] { return WindowSample(s); };
    frame(1);
    const std::vector<TColor> one = window();
    frame(threads);
    const std::vector<TColor> banded = window();
    using clock = std::chrono::steady_clock;
    auto time = [&](int n) {
        const auto t0 = clock::now();
        frame(n);
        return std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    };
    std::vector<double> ratio, t1, tn;
    for (int r = 0; r < rounds; ++r) {
        t1.push_back(time(1));
        tn.push_back(time(threads));
        ratio.push_back(tn.back() / t1.back());
    }
    VLSettings().MaxResampleThreads = savedThreads;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto range = [](const std::vector<double>& v) {
        return std::pair(*std::min_element(v.begin(), v.end()),
                         *std::max_element(v.begin(), v.end()));
    };
    const auto [a1, b1] = range(t1);
    const auto [an, bn] = range(tn);
    const auto [ar, br] = range(ratio);
    std::printf("%s, %d rounds: 1 thread %.3f ms (%.3f-%.3f), %d threads in bands %.3f ms "
                "(%.3f-%.3f), banded / one thread %.2f (range %.2f-%.2f); window pixels %s\n",
                name, rounds, median(t1), a1, b1, threads, median(tn), an, bn, median(ratio), ar,
                br, one == banded ? "equal" : "DIFFER");
}

} // namespace

int main(int argc, char** argv) {
    // Only when run for its table, not when bench/run.sh asks for a format
    // (looked at before the library takes its flags out of argv).
    bool formatAsked = false;
    for (int i = 1; i < argc; ++i)
        formatAsked = formatAsked || std::strncmp(argv[i], "--benchmark_format", 18) == 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!formatAsked) {
        AlternatingFrames("plain view (one opaque layer) at 100 %", ThePlainScene(), 15);
        AlternatingFrames("three layers, the top one with alpha, at 100 %", TheScene(), 15);
        const int threads =
            std::min(VLSettings().MaxResampleThreads, VLSettings().ProcessorCoreCount());
        if (threads > 1) AlternatingThreads("three layers at 100 %", TheScene(), threads, 31);
        if (const char* more = std::getenv("VL_BENCH_VIEW_THREADS")) {
            // More workers than the settings give, to see how the frame scales.
            VLSettings().MaxResampleThreads = std::atoi(more);
            AlternatingThreads("three layers at 100 %", TheScene(), std::atoi(more), 31);
        }
    }
    return 0;
}
