// headless-render: draws the objects of a saved .vlv file on a white picture
// just large enough to hold them and writes it as PNG, with no display: the
// view runs on the headless window backend, offscreen.
//   headless-render IN.vlv OUT.png
#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>
#include <vector>

#include <vellora/bitmap/vlbitmap.h>
#include <vellora/io/vlpng.h>
#include <vellora/platform/forms/forms.h>
#include <vellora/platform/window/headless/headless.h>
#include <vellora/vect/vlvect.h>

namespace {

// The file decides the picture's size, so it is bounded before anything is
// allocated.
constexpr int kMaxSide = 16384;

int Render(const char* in, const char* out) {
    TVLHeadless::Use(); // before any window exists
    TForm form(nullptr);
    auto* view = new TVelloraVect(&form); // owned by the form
    view->SetParent(&form);
    view->SetBorderStyle(bsNone);
    if (!view->LoadObjectsFromFile(in, false)) {
        std::cerr << "headless-render: " << in << " holds no vector objects\n";
        return 1;
    }
    const TRect extent = view->ObjectsExtent();
    const int w = std::max(1, extent.Right), h = std::max(1, extent.Bottom);
    if (w > kMaxSide || h > kMaxSide) {
        std::cerr << "headless-render: the objects reach beyond " << kMaxSide << " pixels\n";
        return 1;
    }
    view->VLBitmap()->Allocate(w, h, vl24RGB);
    view->VLBitmap()->Fill(0xFFFFFF);
    form.SetClientSize(w, h);
    view->SetBounds(0, 0, w, h);
    form.Show();
    view->Repaint();
    TVLHeadless::ProcessMessages(); // paints the view into its back buffer

    if (view->BackBuffer() == nullptr) {
        std::cerr << "headless-render: the view did not paint\n";
        return 1;
    }
    TVLBitmap picture(view->BackBuffer(), TRect(0, 0, w - 1, h - 1));
    std::vector<uint8_t> png;
    std::string error;
    if (!VLWritePNG(picture, png, &error)) {
        std::cerr << "headless-render: " << error << "\n";
        return 1;
    }
    std::ofstream file(out, std::ios::binary);
    if (!file.write(reinterpret_cast<const char*>(png.data()),
                    static_cast<std::streamsize>(png.size()))) {
        std::cerr << "headless-render: cannot write " << out << "\n";
        return 1;
    }
    std::cout << "rendered " << view->ObjectsCount() << " objects, " << w << "x" << h << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: headless-render IN.vlv OUT.png\n";
        return 2;
    }
    try {
        return Render(argv[1], argv[2]);
    } catch (const std::exception& e) { // EVLException and the stream errors
        std::cerr << "headless-render: " << e.what() << "\n";
        return 1;
    }
}
