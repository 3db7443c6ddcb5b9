// VelloraAnnotate: start-up of the annotation and measurement program.
//
//   VelloraAnnotate [--output FILE.vlv|FILE.all] [IMAGE|FILE.vlv|FILE.all]
//
// Exit codes: 0 after the window was closed, 1 when the file to open was
// refused, 2 for a bad command line.
#include <cstdio>
#include <string>
#include <vector>

#include "app/annotate/uannotate.h"
#include "platform/forms/forms.h"

int main(int argc, char** argv) {
    TAnnotateOptions options;
    try {
        options = ParseAnnotateCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const EAnnotateError& e) {
        std::fprintf(stderr, "VelloraAnnotate: %s\n%s\n", e.what(), AnnotateUsage());
        return 2;
    }
    if (options.Help) {
        std::printf("%s\n", AnnotateUsage());
        return 0;
    }
    Application->Initialize();
    Application->SetTitle("VelloraAnnotate");
    TAnnotateForm::StartOptions = options;
    Application->CreateForm(AnnotateForm);
    if (!options.Input.empty() && !AnnotateForm->OpenFile(options.Input)) return 1;
    AnnotateForm->SizeToPicture();
    AnnotateForm->Show();
    Application->Run();
    return 0;
}
