// VelloraVect_DragDrop: start-up of the demo program.
#include "app/umain.h"
#include "platform/forms/forms.h"

int main() {
    Application->Initialize();
    Application->SetTitle("Drag Drop Demo");
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
