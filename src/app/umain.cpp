#include "app/umain.h"

#include "common/codepage.h"
#include "platform/forms/graphics.h"
#include "platform/forms/stdctrls.h"
#include "vect/vlvect.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
    SetPosition(poDesigned);
    SetLeft(200);
    SetTop(112);
    SetClientSize(688, 462);
    // The caption ends with the product's web address; this build shows none.
    SetCaption("VelloraVect Drag'n'Drop - ");
    SetColor(clBtnFace);
    Font()->SetName(std::u16string(u"Tahoma"));
    Font()->SetHeight(-11);
    Font()->SetColor(clWindowText);
    Font()->SetCharset(DEFAULT_CHARSET);
    Font()->SetStyle(TFontStyles{});

    Label2 = new TLabel(this);
    Label2->SetParent(this);
    Label2->SetBounds(162, 184, 60, 13);
    Label2->SetCaption("Drag here->");

    Label3 = new TLabel(this);
    Label3->SetParent(this);
    Label3->SetBounds(12, 8, 314, 13);
    Label3->SetCaption("Example showing how to drag and drop text into a TVelloraVect");

    ListBox1 = new TListBox(this);
    ListBox1->SetParent(this);
    ListBox1->SetBounds(12, 32, 145, 417);
    ListBox1->SetDragMode(dmAutomatic);
    ListBox1->SetItemHeight(13);
    for (const char* s : {"This is Text ONE", "Text TWO", "Text THREE", "Some more text", "etc."})
        ListBox1->Items()->Add(s);
    ListBox1->SetTabOrder(0);

    VelloraVect1 = new TVelloraVect(this);
    VelloraVect1->SetParent(this);
    // The background is set first: the image takes the control's size while
    // the form loads and is cleared to the background current at that moment.
    VelloraVect1->SetBackground(clWindow);
    VelloraVect1->SetBounds(228, 32, 449, 417);
    VelloraVect1->SetLegacyBitmap(true);
    VelloraVect1->SetEnableInteractionHints(true);
    VelloraVect1->SetParentCtl3D(false);
    VelloraVect1->SetCtl3D(false);
    VelloraVect1->SetTabOrder(1);
    VelloraVect1->OnDragOver = [this](TObject* Sender, TObject* Source, int X, int Y,
                                      TDragState State, bool& Accept) {
        VelloraVect1DragOver(Sender, Source, X, Y, State, Accept);
    };
    VelloraVect1->OnDragDrop = [this](TObject* Sender, TObject* Source, int X, int Y) {
        VelloraVect1DragDrop(Sender, Source, X, Y);
    };
}

TForm1::~TForm1() = default;

void TForm1::VelloraVect1DragOver(TObject*, TObject* Source, int, int, TDragState, bool& Accept) {
    Accept = dynamic_cast<TListBox*>(Source) != nullptr;
}

void TForm1::VelloraVect1DragDrop(TObject*, TObject* Source, int X, int Y) {
    auto* list = dynamic_cast<TListBox*>(Source);
    if (!list) return;
    // Without a selected item there is nothing to drop: the view stays as it
    // was rather than reporting the list's index error.
    const int index = list->ItemIndex();
    if (index < 0 || index >= list->Items()->Count()) return;
    const std::u16string text = AnsiToWide(list->Items()->Strings(index));
    if (text.empty()) return;

    TVelloraVect* v = VelloraVect1;
    // The drop point is in the view's client pixels; the object lives in the
    // coordinates of its layer (or of the image), so it lands under the mouse
    // whatever the zoom and scroll position. At 100 % with no scroll the two
    // are the same.
    int left = v->WindowToBitmapX(X), top = v->WindowToBitmapY(Y);
    const int layer = v->TemplateObject().Layer;
    if (v->ObjectsInLayers() && layer >= 0 && layer < v->LayerCount()) {
        left = v->Layer(layer)->WindowToLayerX(X);
        top = v->Layer(layer)->WindowToLayerY(Y);
    }
    v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkText);
    v->SetObjLeft(VLV_TEMPLATE_OBJECT, left);
    v->SetObjTop(VLV_TEMPLATE_OBJECT, top);
    v->SetObjText(VLV_TEMPLATE_OBJECT, text); // carriage returns are dropped here
    v->AddNewObject(false);
    v->FitObjectToText(VLV_LAST_ADDED_OBJECT);
}
