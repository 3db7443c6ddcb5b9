// The anti-aliased drawing service against Cairo drawing the same shapes
// straight onto its own 32-bit image surface, in the same run.
//
// Each iteration draws 1000 shapes on a 2000 x 2000 surface: anti-aliased
// lines of width 3, or filled ellipses, all from one fixed-seed generator so
// every contender draws exactly the same geometry. Times are reported per
// shape (items/s is shapes per second), and the program ends with the ratios
// of the service to Cairo, then both alternating round by round in one colour
// for every case (the per-round ratio's median and range, and how the
// pictures agree).
//
//   bench_canvas                              all cases, then the ratios
//   bench_canvas --benchmark_filter=Lines     the usual Google Benchmark flags
//   bench_canvas --agreement=lines/24         how one case agrees with Cairo
//   bench_canvas --pass=lines/24              one warm pass of one contender
//                                             (24, 32 or cairo) inside
//                                             ProfiledPass, for callgrind's
//                                             --toggle-collect=*ProfiledPass*;
//                                             ours then prints a checksum of
//                                             its picture

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdiplus/gdiplus.h"

namespace {

constexpr int kSize = 2000;
constexpr int kShapes = 1000;

struct Line {
    float x1, y1, x2, y2;
};
struct Oval {
    float x, y, w, h;
};

// A small linear congruential generator: the same shapes on every machine.
struct Lcg {
    uint32_t s = 12345;
    float Next(float range) {
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) / float(1 << 24) * range;
    }
};

const std::vector<Line>& Lines() {
    static const std::vector<Line> v = [] {
        Lcg r;
        std::vector<Line> l(kShapes);
        for (Line& x : l) x = {r.Next(kSize), r.Next(kSize), r.Next(kSize), r.Next(kSize)};
        return l;
    }();
    return v;
}

const std::vector<Oval>& Ovals() {
    static const std::vector<Oval> v = [] {
        Lcg r;
        r.s = 777;
        std::vector<Oval> o(kShapes);
        for (Oval& e : o) {
            float w = 10 + r.Next(190), h = 10 + r.Next(190);
            e = {r.Next(kSize - w), r.Next(kSize - h), w, h};
        }
        return o;
    }();
    return v;
}

// The service, started once for the whole program.
struct Service {
    uintptr_t token = 0;
    Service() {
        GdiplusLoadLibrary();
        GdiplusStartupInput in;
        GdiplusStartup(&token, &in, nullptr);
    }
    ~Service() {
        GdiplusShutdown(token);
        GdiplusFreeLibrary();
    }
};

void EnsureService() {
    static Service s;
}

// A bottom-up DIB-like surface of the given depth, white.
struct Dib {
    std::vector<uint8_t> mem;
    GpSurface s;
    explicit Dib(int bpp) {
        s.Width = s.Height = kSize;
        s.BitsPerPixel = bpp;
        s.Stride = ((kSize * bpp + 31) / 32) * 4;
        s.BottomUp = true;
        mem.assign(size_t(s.Stride) * kSize, 255);
        s.Bits = mem.data();
    }
};

void BM_ServiceLines(benchmark::State& state) {
    EnsureService();
    Dib dib(int(state.range(0)));
    GpGraphics* g = nullptr;
    GdipCreateFromSurface(dib.s, &g);
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFF2040C0, 3, UnitPixel, &pen);
    for (auto _ : state)
        for (const Line& l : Lines()) GdipDrawLine(g, pen, l.x1, l.y1, l.x2, l.y2);
    state.SetItemsProcessed(state.iterations() * kShapes);
    GdipDeletePen(pen);
    GdipDeleteGraphics(g);
}

void BM_ServiceEllipses(benchmark::State& state) {
    EnsureService();
    Dib dib(int(state.range(0)));
    GpGraphics* g = nullptr;
    GdipCreateFromSurface(dib.s, &g);
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(0xFFC04020, &brush);
    for (auto _ : state)
        for (const Oval& e : Ovals()) GdipFillEllipse(g, brush, e.x, e.y, e.w, e.h);
    state.SetItemsProcessed(state.iterations() * kShapes);
    GdipDeleteBrush(brush);
    GdipDeleteGraphics(g);
}

// Cairo on its own 32-bit image surface: the reference.
struct CairoSurface {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    CairoSurface() {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    ~CairoSurface() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

void BM_CairoLines(benchmark::State& state) {
    CairoSurface c;
    cairo_set_source_rgb(c.cr, 0.75, 0.25, 0.125);
    cairo_set_line_width(c.cr, 3);
    for (auto _ : state)
        for (const Line& l : Lines()) {
            cairo_move_to(c.cr, l.x1 + 0.5, l.y1 + 0.5);
            cairo_line_to(c.cr, l.x2 + 0.5, l.y2 + 0.5);
            cairo_stroke(c.cr);
        }
    state.SetItemsProcessed(state.iterations() * kShapes);
}

// Cairo filling one ellipse: its unit circle scaled into the box.
void CairoEllipse(cairo_t* cr, const Oval& e) {
    cairo_save(cr);
    cairo_translate(cr, e.x + 0.5 + e.w / 2, e.y + 0.5 + e.h / 2);
    cairo_scale(cr, e.w / 2, e.h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 6.283185307179586);
    cairo_restore(cr);
    cairo_fill(cr);
}

void BM_CairoEllipses(benchmark::State& state) {
    CairoSurface c;
    cairo_set_source_rgb(c.cr, 0.125, 0.25, 0.75);
    for (auto _ : state)
        for (const Oval& e : Ovals()) CairoEllipse(c.cr, e);
    state.SetItemsProcessed(state.iterations() * kShapes);
}

BENCHMARK(BM_ServiceLines)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceEllipses)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoEllipses)->Unit(benchmark::kMillisecond);

// Collects the real time of every run so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the case; without, its one run.
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration)
                times[name] = r.GetAdjustedRealTime();
        }
        for (const auto& [name, t] : medians) times[name] = t;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> medians;
};

// The service drawing the alternating cases' shapes in their one colour
// onto a surface of its own.
struct OursCanvas {
    Dib dib;
    GpGraphics* g = nullptr;
    GpPen* pen = nullptr;
    GpSolidFill* brush = nullptr;
    explicit OursCanvas(int bpp) : dib(bpp) {
        EnsureService();
        GdipCreateFromSurface(dib.s, &g);
        GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
        GdipCreatePen1(0xFFC04020, 3, UnitPixel, &pen);
        GdipCreateSolidFill(0xFFC04020, &brush);
    }
    ~OursCanvas() {
        GdipDeleteBrush(brush);
        GdipDeletePen(pen);
        GdipDeleteGraphics(g);
    }
    OursCanvas(const OursCanvas&) = delete;
    OursCanvas& operator=(const OursCanvas&) = delete;
    void Draw(bool ellipses) {
        if (ellipses)
            for (const Oval& e : Ovals()) GdipFillEllipse(g, brush, e.x, e.y, e.w, e.h);
        else
            for (const Line& l : Lines()) GdipDrawLine(g, pen, l.x1, l.y1, l.x2, l.y2);
    }
};

// Cairo drawing the same shapes in the same colour.
struct CairoCanvas : CairoSurface {
    CairoCanvas() {
        cairo_set_source_rgb(cr, 0xC0 / 255.0, 0x40 / 255.0, 0x20 / 255.0);
        cairo_set_line_width(cr, 3);
    }
    void Draw(bool ellipses) {
        if (ellipses)
            for (const Oval& e : Ovals()) CairoEllipse(cr, e);
        else
            for (const Line& l : Lines()) {
                cairo_move_to(cr, l.x1 + 0.5, l.y1 + 0.5);
                cairo_line_to(cr, l.x2 + 0.5, l.y2 + 0.5);
                cairo_stroke(cr);
            }
        cairo_surface_flush(surface);
    }
};

// Ours and Cairo alternating, round by round, on the same 1000 lines or
// ellipses in the same colour: one warm-up call each, then the median of the
// per-round ratios with their range, and how far the two pictures differ
// (largest channel difference and the share of pixels that differ at all).
// Surfaces are allocated once, outside the timed calls. With no rounds only
// the agreement is printed, in the words of bench/run.sh's table.
void Alternating(bool ellipses, int bpp, int rounds) {
    OursCanvas o(bpp);
    CairoCanvas c;
    auto ours = [&] { o.Draw(ellipses); };
    auto peer = [&] { c.Draw(ellipses); };
    // Agreement: one pass of each on white (also the warm-up).
    ours();
    peer();
    const uint8_t* cp = cairo_image_surface_get_data(c.surface);
    const int cstride = cairo_image_surface_get_stride(c.surface);
    int maxDiff = 0;
    int64_t differing = 0, samplesDiffering = 0;
    double squares = 0;
    for (int y = 0; y < kSize; ++y) {
        const uint8_t* p = o.dib.mem.data() + size_t(kSize - 1 - y) * o.dib.s.Stride; // bottom-up
        const uint8_t* q = cp + size_t(y) * cstride;
        for (int x = 0; x < kSize; ++x) {
            int d = 0;
            for (int k = 0; k < 3; ++k) {
                const int e = std::abs(p[x * (bpp / 8) + k] - q[x * 4 + k]);
                d = std::max(d, e);
                squares += double(e) * e;
                samplesDiffering += e != 0;
            }
            maxDiff = std::max(maxDiff, d);
            differing += d != 0;
        }
    }
    if (rounds == 0) {
        const double samples = 3.0 * kSize * kSize;
        if (maxDiff == 0)
            std::printf("identical\n");
        else
            std::printf("max diff %d, PSNR %.1f dB, %.2f%% of samples differ\n", maxDiff,
                        10 * std::log10(255.0 * 255.0 * samples / squares),
                        100.0 * double(samplesDiffering) / samples);
        return;
    }
    using clock = std::chrono::steady_clock;
    auto time = [](auto f) {
        const auto t0 = clock::now();
        f();
        return std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    };
    std::vector<double> ratio, a, b;
    for (int r = 0; r < rounds; ++r) {
        a.push_back(time(ours));
        b.push_back(time(peer));
        ratio.push_back(a.back() / b.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double lo = *std::min_element(ratio.begin(), ratio.end()),
                 hi = *std::max_element(ratio.begin(), ratio.end());
    std::printf("%s %d-bit alternating, %d rounds: ours %.1f ms, Cairo %.1f ms, ratio %.2fx "
                "(range %.2f-%.2f%s); max channel difference %d, %.4f%% of pixels differ\n",
                ellipses ? "ellipses" : "lines", bpp, rounds, median(a), median(b), median(ratio),
                lo, hi, lo <= 1.0 && hi >= 1.0 ? ", no clear difference" : "", maxDiff,
                100.0 * double(differing) / (double(kSize) * kSize));
}

// One pass of the given drawing, kept out of line so an instruction counter
// can collect exactly this call and nothing of the set-up around it.
__attribute__((noinline)) void ProfiledPass(const std::function<void()>& draw) {
    draw();
}

// bench_canvas --pass=lines/24 (ellipses/32, lines/cairo ...): one warm-up
// pass, then one pass inside ProfiledPass.
int OnePass(const std::string& what) {
    const size_t slash = what.find('/');
    const std::string shape = what.substr(0, slash);
    const std::string who = slash == std::string::npos ? "" : what.substr(slash + 1);
    if ((shape != "lines" && shape != "ellipses") ||
        (who != "24" && who != "32" && who != "cairo")) {
        std::fprintf(stderr, "bench_canvas: --pass wants lines or ellipses, /24, /32 or /cairo\n");
        return 1;
    }
    const bool ellipses = shape == "ellipses";
    if (who == "cairo") {
        CairoCanvas c;
        c.Draw(ellipses);
        ProfiledPass([&] { c.Draw(ellipses); });
        return 0;
    }
    OursCanvas o(std::atoi(who.c_str()));
    o.Draw(ellipses);
    ProfiledPass([&] { o.Draw(ellipses); });
    // A checksum of the picture, so that a change to the drawing can be seen
    // to keep every byte.
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t b : o.dib.mem) hash = (hash ^ b) * 1099511628211ull;
    std::printf("picture checksum %016llx\n", static_cast<unsigned long long>(hash));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], "--pass=", 7) == 0) return OnePass(argv[1] + 7);
    // bench_canvas --agreement=lines/24 (or ellipses/32 ...) prints only how
    // that case's picture agrees with Cairo's, for the table of bench/run.sh.
    if (argc == 2 && std::strncmp(argv[1], "--agreement=", 12) == 0) {
        const std::string what = argv[1] + 12;
        const size_t slash = what.find('/');
        const std::string shape = what.substr(0, slash);
        const int bpp = slash == std::string::npos ? 0 : std::atoi(what.c_str() + slash + 1);
        if ((shape != "lines" && shape != "ellipses") || (bpp != 24 && bpp != 32)) {
            std::fprintf(stderr, "bench_canvas: --agreement wants lines or ellipses, /24 or /32\n");
            return 1;
        }
        Alternating(shape == "ellipses", bpp, 0);
        return 0;
    }
    // A caller that asks for a format (bench/run.sh wants JSON) gets the
    // library's own reporter; otherwise the ratios are printed at the end.
    bool formatAsked = false;
    for (int i = 1; i < argc; ++i)
        formatAsked = formatAsked || std::strncmp(argv[i], "--benchmark_format", 18) == 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (formatAsked) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto ratio = [&](const char* ours, const char* cairo) {
        auto a = reporter.times.find(ours), b = reporter.times.find(cairo);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
        std::printf("%-28s %6.3f ms/1000 shapes, %.2fx Cairo on its own 32-bit surface\n", ours,
                    a->second, a->second / b->second);
    };
    ratio("BM_ServiceLines/24", "BM_CairoLines");
    ratio("BM_ServiceLines/32", "BM_CairoLines");
    ratio("BM_ServiceEllipses/24", "BM_CairoEllipses");
    ratio("BM_ServiceEllipses/32", "BM_CairoEllipses");
    for (bool ellipses : {false, true})
        for (int bpp : {24, 32}) Alternating(ellipses, bpp, 9);
    return 0;
}
