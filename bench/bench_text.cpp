// Repaint of a vector layer holding 1,250 text objects, as after a keyboard
// move of selected objects: the back buffer is rendered again (image, then
// every object) and copied to the window. The texts use three faces, two
// styles and thirty-three heights (about two hundred distinct fonts, as a
// labelled drawing collects); all of them are visible at 100 %.
//
//   bench_text                             the repaint
//   bench_text --benchmark_filter=Paint    the usual Google Benchmark flags
#include <benchmark/benchmark.h>

#include <string>

#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "bench_scene.h"
#include "vect/vlvect.h"

namespace {

constexpr int kTexts = 1250;

struct Scene {
    TForm* form = nullptr;
    TVelloraVect* v = nullptr;

    Scene() {
        v = BenchFullHdView<TVelloraVect>(form);
        v->VLBitmap()->Allocate(1920, 1080, vl24RGB);
        v->VLBitmap()->Fill(VLFillValue(clWhite));
        v->SetBounds(0, 0, 1920, 1080);
        const char16_t* faces[] = {u"Arial", u"Times New Roman", u"Courier New"};
        TFont font;
        uint32_t seed = 4242;
        auto rnd = [&](int n) {
            seed = seed * 1664525u + 1013904223u;
            return int((seed >> 8) % uint32_t(n));
        };
        for (int i = 0; i < kTexts; ++i) {
            font.SetName(std::u16string(faces[i % 3]));
            font.SetHeight(-8 - (i / 3) % 33);
            font.SetStyle(i % 7 == 0 ? TFontStyles{fsBold} : TFontStyles{});
            v->SetObjFont(VLV_TEMPLATE_OBJECT, &font);
            v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkText);
            v->SetObjText(VLV_TEMPLATE_OBJECT,
                          u"Label " + std::u16string(1, char16_t(u'A' + i % 26)) + u" no. " +
                              std::u16string(1, char16_t(u'0' + i % 10)));
            const int x = rnd(1800), y = rnd(1050);
            v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(x, y, x + 110, y + 24));
            v->AddNewObject(false);
        }
        form->Show();
        TVLHeadless::ProcessMessages();
    }
    ~Scene() { delete form; }
};

Scene& TheScene() {
    static Scene* s = new Scene(); // kept for the whole run
    return *s;
}

void BM_PaintTexts1250(benchmark::State& state) {
    Scene& s = TheScene();
    s.v->SetBackBufferDirty();
    s.v->Paint(); // warm-up
    for (auto _ : state) {
        s.v->SetBackBufferDirty();
        s.v->Paint();
        benchmark::DoNotOptimize(s.v->BackBuffer()->ScanLine(0));
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_PaintTexts1250)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
