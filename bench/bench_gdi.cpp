// Device-context primitives on window-sized surfaces: the fills, copies,
// shapes and text the view and the framework draw on every paint.
#include <benchmark/benchmark.h>

#include "common/settings.h"
#include "platform/gdi/gdi.h"

namespace {

// Each benchmark draws through a device context onto a memory surface built before the timed loop,
// so set-up isn't measured. The surface pairs a bitmap with the context drawing on it; the bitmap
// is declared first because the context is built from its pointer, and it is therefore destroyed
// last. Item counts are pixels, lines or characters, depending on the case.
struct TSurface {
    std::unique_ptr<TGdiDib> dib;
    std::unique_ptr<TGdiDC> dc;
    TSurface(int w, int h, int bpp)
        : dib(TGdiDib::Create(w, h, bpp)), dc(std::make_unique<TGdiDC>(dib.get())) {}
};

void BM_FillRect32(benchmark::State& st) {
    TSurface s(1024, 768, 32);
    TLogBrush b;
    b.Color = clBtnFace;
    for (auto _ : st) s.dc->FillRect({0, 0, 1024, 768}, b);
    st.SetItemsProcessed(st.iterations() * 1024 * 768);
}
BENCHMARK(BM_FillRect32);

// The back buffer (24 bits) onto the window's frame buffer (32 bits).
void BM_BitBlt24To32(benchmark::State& st) {
    const bool wasDisabled = VLFastPathsDisabled();
    // Argument 0 turns the fast paths off and 1 leaves them on; the setting outlives this run, so
    // the earlier value is put back at the end.
    VLSetFastPathsDisabled(st.range(0) == 0);
    TSurface src(1024, 768, 24), dst(1024, 768, 32);
    for (auto _ : st) dst.dc->BitBlt(0, 0, 1024, 768, src.dc.get(), 0, 0, SRCCOPY);
    st.SetItemsProcessed(st.iterations() * 1024 * 768);
    VLSetFastPathsDisabled(wasDisabled);
}
BENCHMARK(BM_BitBlt24To32)->Arg(0)->Arg(1)->ArgName("fast");

void BM_HalftoneShrink(benchmark::State& st) {
    TSurface src(1024, 768, 24), dst(512, 384, 24);
    dst.dc->SetStretchBltMode(HALFTONE);
    for (auto _ : st) dst.dc->StretchBlt(0, 0, 512, 384, src.dc.get(), 0, 0, 1024, 768, SRCCOPY);
    // Counts destination pixels, a quarter of those read.
    st.SetItemsProcessed(st.iterations() * 512 * 384);
}
BENCHMARK(BM_HalftoneShrink);

void BM_Ellipse(benchmark::State& st) {
    TSurface s(1024, 768, 24);
    TLogPen p;
    s.dc->SelectPen(p);
    for (auto _ : st) s.dc->Ellipse(12, 12, 700, 600);
}
BENCHMARK(BM_Ellipse);

void BM_NotLines(benchmark::State& st) {
    TSurface s(1024, 768, 24);
    // Inverting the destination needs each pixel read before it is written, and drawing the same
    // line again restores it.
    s.dc->SetROP2(R2_NOT);
    for (auto _ : st)
        for (int i = 0; i < 100; ++i) {
            // The ends move inwards together: i = 99 runs from (99, 0) to (924, 767).
            s.dc->MoveToEx(i, 0);
            s.dc->LineTo(1023 - i, 767);
        }
    st.SetItemsProcessed(st.iterations() * 100);
}
BENCHMARK(BM_NotLines);

void BM_TextOut(benchmark::State& st) {
    TSurface s(1024, 100, 24);
    TLogFontW lf;
    lf.lfFaceName = u"Arial";
    // A negative height asks for the character height, not the cell height.
    lf.lfHeight = -13;
    s.dc->SelectFont(lf);
    s.dc->SetBkMode(TRANSPARENT);
    const std::u16string line = u"The quick brown fox jumps over the lazy dog 0123456789";
    for (auto _ : st) s.dc->TextOutW(4, 4, line);
    st.SetItemsProcessed(st.iterations() * int64_t(line.size()));
}
BENCHMARK(BM_TextOut);

} // namespace

BENCHMARK_MAIN();
