// embed-view: a window with a vector view over a picture, a text object and a
// box on it; the objects are saved to a .vlv file before the window opens.
//   embed-view PICTURE.png|.jpg OUT.vlv [--no-window]
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <vellora/io/vljpeg.h>
#include <vellora/io/vlpng.h>
#include <vellora/platform/forms/forms.h>
#include <vellora/vect/vlvect.h>

int main(int argc, char** argv) try {
    if (argc < 3) {
        std::cerr << "usage: embed-view PICTURE OUT.vlv [--no-window]\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(file), {}};

    Application->Initialize(); // the window backend: SDL, or VL_BACKEND=headless
    TForm* form = nullptr;
    Application->CreateForm(form); // the application owns the form, the form the view
    form->SetCaption("embed-view");
    form->SetClientSize(640, 480);
    auto* view = new TVelloraVect(form);
    view->SetParent(form);
    view->SetBounds(0, 0, 640, 480);

    std::string error;
    TVLBitmap& image = *view->VLBitmap();
    const bool png = VLIsPNG(data.data(), data.size());
    if (!(png ? VLReadPNG(data.data(), data.size(), image, &error)
              : VLReadJPEG(data.data(), data.size(), image, &error))) {
        std::cerr << "embed-view: cannot read " << argv[1] << ": " << error << "\n";
        return 1;
    }
    view->Update();

    // New objects are copies of the template object.
    view->SetObjKind(VLV_TEMPLATE_OBJECT, vlkText);
    view->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(20, 20, 220, 44));
    view->SetObjText(VLV_TEMPLATE_OBJECT, u"Hello from embed-view");
    view->AddNewObject();
    view->SetObjKind(VLV_TEMPLATE_OBJECT, vlkBox);
    view->SetObjPenColor(VLV_TEMPLATE_OBJECT, clRed);
    view->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(40, 60, 240, 160));
    view->AddNewObject();
    view->SaveObjectsToFile(argv[2]);
    std::cout << "saved " << view->ObjectsCount() << " objects to " << argv[2] << "\n";

    if (argc > 3 && std::string(argv[3]) == "--no-window") return 0;
    Application->Run(); // until the window is closed
    return 0;
} catch (const std::exception& e) { // no display, a failed save, ...
    std::cerr << "embed-view: " << e.what() << "\n";
    return 1;
}
