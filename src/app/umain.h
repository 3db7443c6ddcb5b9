// The demo's main form: a list of five texts and a vector-layer view. A text
// dragged from the list and dropped on the view becomes a text object at the
// drop point, sized to its text.
#pragma once

#include "platform/forms/controls.h"
#include "platform/forms/forms.h"

class TLabel;
class TListBox;
class TVelloraVect;

class TForm1 : public TForm {
  public:
    explicit TForm1(TComponent* AOwner);
    ~TForm1() override;

    // The controls, owned by the form (created in this order, which is also
    // the tab order of the two windowed ones).
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TListBox* ListBox1 = nullptr;
    TVelloraVect* VelloraVect1 = nullptr;

    // Accepts exactly drags that come from a list box.
    void VelloraVect1DragOver(TObject* Sender, TObject* Source, int X, int Y, TDragState State,
                              bool& Accept);
    // Turns the dropped list text into a text object at (X, Y).
    void VelloraVect1DragDrop(TObject* Sender, TObject* Source, int X, int Y);
};

// The main form, set by the application's CreateForm.
extern TForm1* Form1;
