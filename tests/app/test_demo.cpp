// The demo form on the headless backend: its start-up state and the text drop.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/umain.h"
#include "bitmap/vlbitmap.h"
#include "common/color.h"
#include "platform/forms/forms.h"
#include "platform/forms/framebuffer.h"
#include "platform/forms/graphics.h"
#include "platform/forms/stdctrls.h"
#include "platform/gdi/gdi.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"

namespace {

// Builds the form as the program does (through the application, so it is
// loaded like a designed form) and shows it.
class DemoTest : public ::testing::Test {
  protected:
    // The headless backend is selected before any window exists, so Show and the message pump run
    // on it rather than on a real desktop. CreateForm fills in the form pointer, which is why view
    // and list can only be fetched afterwards.
    void SetUp() override {
        TVLHeadless::Use();
        Application->SetTitle("Drag Drop Demo");
        Application->CreateForm(form);
        form->Show();
        TVLHeadless::ProcessMessages();
        view = form->VelloraVect1;
        list = form->ListBox1;
    }
    // Deleting the form leaves the global Form1 pointing at freed memory, so it is cleared here
    // before the next test builds its own form. The view and list pointers dangle from this point
    // on, but gtest makes a fresh fixture object for every test.
    void TearDown() override {
        delete form;
        form = nullptr;
        Form1 = nullptr;
    }

    // The extent of a text in 8-point Arial, as the object's font measures it.
    static TSize ArialExtent(const std::u16string& text) {
        TGdiDC dc;
        TLogFontW lf;
        // A negative lfHeight asks for character height in pixels rather than cell height. At 96
        // dpi, 8 points are 8 * 96 / 72 = 10.67, rounded to 11. A different value here would make
        // the expected box differ from the object's.
        lf.lfHeight = -11;
        lf.lfFaceName = u"Arial";
        dc.SelectFont(lf);
        TSize s;
        dc.GetTextExtentPoint32W(text, s);
        return s;
    }

    // Calls the drop handler directly, without mouse events. The handler takes its text from the
    // list's selected item, so the selection has to be set first. x and y are client coordinates
    // of the view, not image coordinates.
    void Drop(int item, int x, int y) {
        list->SetItemIndex(item);
        form->VelloraVect1DragDrop(view, list, x, y);
    }

    // Compares the channel sum with 384, so a pixel is dark when its channels average below 128.
    // Grey (127, 127, 127) sums to 381 and counts; (128, 128, 128) does not.
    static bool Dark(TColor c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128; }

    // The fixture deletes the form in TearDown; view and list are borrowed from it and must not be
    // deleted separately.
    TForm1* form = nullptr;
    TVelloraVect* view = nullptr;
    TListBox* list = nullptr;
};

} // namespace

TEST_F(DemoTest, StartUpState) {
    EXPECT_EQ(Application->Title(), "Drag Drop Demo");
    EXPECT_EQ(form->ClientWidth(), 688);
    EXPECT_EQ(form->ClientHeight(), 462);
    EXPECT_EQ(form->Label2->Caption(), "Drag here->");
    EXPECT_EQ(form->Label3->Caption(),
              "Example showing how to drag and drop text into a TVelloraVect");
    const char* items[] = {"This is Text ONE", "Text TWO", "Text THREE", "Some more text", "etc."};
    ASSERT_EQ(list->Items()->Count(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list->Items()->Strings(i), items[i]);
    // Automatic mode lets a mouse press on the list start a drag with no code in the form;
    // RealDragFromTheList depends on it.
    EXPECT_EQ(list->DragMode(), dmAutomatic);
    EXPECT_EQ(list->TabOrder(), 0);
    EXPECT_EQ(view->TabOrder(), 1);

    EXPECT_EQ(view->Left(), 228);
    EXPECT_EQ(view->Top(), 32);
    EXPECT_EQ(view->Width(), 449);
    EXPECT_EQ(view->Height(), 417);
    EXPECT_EQ(view->Background(), clWindow);
    ASSERT_NE(view->VLBitmap(), nullptr);
    EXPECT_EQ(view->VLBitmap()->Width(), 449);
    EXPECT_EQ(view->VLBitmap()->Height(), 417);
    // clWindow is a system colour index, not an RGB value, so it has to be resolved before it can
    // be compared with a pixel.
    const TColor window = ColorToRGB(clWindow);
    TRGB px = view->VLBitmap()->Pixel24(200, 200);
    EXPECT_EQ(RGBColor(px.r, px.g, px.b), window);
    EXPECT_EQ(view->ObjectsCount(), 0);
    EXPECT_TRUE(view->MouseInteractVt().Empty());
    EXPECT_DOUBLE_EQ(view->Zoom(), 100.0);
}

TEST_F(DemoTest, DragOverAcceptsOnlyListBoxes) {
    bool accept = false;
    form->VelloraVect1DragOver(view, list, 0, 0, dsDragMove, accept);
    EXPECT_TRUE(accept);
    // accept is still true from the previous call, so a false result proves that the handler
    // writes the flag for a rejected source instead of leaving it alone.
    form->VelloraVect1DragOver(view, form->Label2, 0, 0, dsDragMove, accept);
    EXPECT_FALSE(accept);
    form->VelloraVect1DragOver(view, nullptr, 0, 0, dsDragEnter, accept);
    EXPECT_FALSE(accept);
}

TEST_F(DemoTest, DropCreatesAFittedTextObject) {
    Drop(1, 100, 50);
    ASSERT_EQ(view->ObjectsCount(), 1);
    const int32_t h = view->GetObjFromIndex(0);
    const TSize ext = ArialExtent(u"Text TWO");
    EXPECT_EQ(view->ObjKind(h), vlkText);
    EXPECT_EQ(view->ObjText(h), u"Text TWO");
    EXPECT_EQ(view->ObjRect(h), TRect(100, 50, 100 + ext.cx, 50 + ext.cy));
    EXPECT_EQ(view->SelectedObjCount(), 0);

    // The template keeps what the drop wrote into it.
    const TVLVObjectRecord& t = view->TemplateObject();
    EXPECT_EQ(t.Kind, vlkText);
    EXPECT_EQ(t.X1, 100);
    EXPECT_EQ(t.Y1, 50);
    EXPECT_EQ(*t.Text, u"Text TWO");
}

TEST_F(DemoTest, TwoDropsGiveTwoObjectsInOrder) {
    Drop(0, 10, 20);
    Drop(2, 40, 30);
    ASSERT_EQ(view->ObjectsCount(), 2);
    EXPECT_EQ(view->ObjText(view->GetObjFromIndex(0)), u"This is Text ONE");
    EXPECT_EQ(view->ObjText(view->GetObjFromIndex(1)), u"Text THREE");
    EXPECT_EQ(view->ResolveHandle(VLV_LAST_ADDED_OBJECT), view->GetObjFromIndex(1));
}

TEST_F(DemoTest, CarriageReturnsVanish) {
    list->Items()->Add("Line\rJoined");
    // The designed list holds items 0 to 4, so the string just added is item 5.
    Drop(5, 0, 0);
    ASSERT_EQ(view->ObjectsCount(), 1);
    EXPECT_EQ(view->ObjText(view->GetObjFromIndex(0)), u"LineJoined");
}

TEST_F(DemoTest, DropWithoutSelectionOrTextChangesNothing) {
    list->SetItemIndex(-1);
    form->VelloraVect1DragDrop(view, list, 100, 50);
    EXPECT_EQ(view->ObjectsCount(), 0);
    // An untouched template shows that the handler gave up before writing anything into it, not
    // merely that no object was added.
    EXPECT_EQ(view->TemplateObject().Kind, vlkNone);

    list->Items()->Add("");
    Drop(5, 100, 50);
    EXPECT_EQ(view->ObjectsCount(), 0);
    EXPECT_TRUE(TVLHeadless::ModalLog().empty());
}

TEST_F(DemoTest, RealDragFromTheList) {
    const TRect item = list->ItemRect(1);
    const TPoint from{item.Left + 10, (item.Top + item.Bottom) / 2};
    TVLHeadless::Drag(list, from, view, TPoint{100, 50}, 6);
    ASSERT_EQ(view->ObjectsCount(), 1);
    const int32_t h = view->GetObjFromIndex(0);
    EXPECT_EQ(view->ObjText(h), u"Text TWO");
    EXPECT_EQ(view->ObjLeft(h), 100);
    EXPECT_EQ(view->ObjTop(h), 50);
}

TEST_F(DemoTest, DroppedTextsAreDrawnInsideTheirBoxes) {
    Drop(1, 100, 50);
    Drop(3, 60, 200);
    TVLHeadless::ProcessMessages();
    std::vector<TRect> boxes;
    for (int i = 0; i < view->ObjectsCount(); ++i) {
        TRect b = view->ObjRect(view->GetObjFromIndex(i));
        // The frame sits on the box edge and the text clears it by the pen
        // width + 1 on the far side; a few pixels of margin cover both.
        boxes.push_back(TRect(b.Left - 1, b.Top - 1, b.Right + 6, b.Bottom + 2));
    }
    // Runs parallel to boxes: darkInside[i] counts the dark pixels found in boxes[i].
    std::vector<int> darkInside(boxes.size(), 0);
    int darkOutside = 0;
    const int w = view->ClientWidth(), h = view->ClientHeight();
    TVLFrameBuffer* fb = TVLHeadless::FrameBuffer(form);
    ASSERT_NE(fb, nullptr);
    // The frame buffer covers the whole form while the boxes are in view coordinates, so each
    // pixel read is shifted by the view's origin. The boxes need no scaling because the view is
    // still unzoomed and unscrolled.
    const TPoint o = view->ClientToForm(TPoint{0, 0});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!Dark(fb->Pixel(o.X + x, o.Y + y))) continue;
            bool inside = false;
            for (size_t i = 0; i < boxes.size(); ++i) {
                if (PtInRect(boxes[i], TPoint{x, y})) {
                    // There is no break, so a pixel where boxes overlap would count for each of
                    // them, while inside still keeps it out of darkOutside.
                    ++darkInside[i];
                    inside = true;
                }
            }
            if (!inside) ++darkOutside;
        }
    }
    // Some dark pixels must appear in every box; without this, a view that drew nothing would pass
    // the darkOutside check below.
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_GT(darkInside[i], 20) << i;
    EXPECT_EQ(darkOutside, 0);
}

TEST_F(DemoTest, ClicksDragsAndKeysOnTheViewChangeNothing) {
    Drop(1, 100, 50);
    const TRect before = view->ObjRect(view->GetObjFromIndex(0));
    TVLHeadless::Click(view, 110, 55);
    TVLHeadless::DoubleClick(view, 110, 55);
    // The drag starts on the dropped object, so it would move the object if the view reacted to
    // the mouse; the unchanged rectangle below rules that out.
    TVLHeadless::Drag(view, TPoint{110, 55}, view, TPoint{200, 150});
    view->SetFocus();
    TVLHeadless::PressKey(113); // F2
    TVLHeadless::PressKey(27);  // Esc
    EXPECT_EQ(view->ObjectsCount(), 1);
    EXPECT_EQ(view->ObjRect(view->GetObjFromIndex(0)), before);
    EXPECT_EQ(view->SelectedObjCount(), 0);
    EXPECT_EQ(view->TextEditHandle(), -1);
    EXPECT_DOUBLE_EQ(view->Zoom(), 100.0);
}

// The drop point is converted to image coordinates, so the text lands under
// the mouse when the view is zoomed or scrolled: at 200 % the client point
// (100, 50) shows image pixel (50, 25); scrolled by (30, 40) image pixels at
// 200 % it shows (80, 65).
TEST_F(DemoTest, DropWhileZoomedOrScrolledLandsUnderTheMouse) {
    // A picture larger than the view, so it can scroll.
    ASSERT_TRUE(view->VLBitmap()->Allocate(800, 600, vl24RGB));
    view->VLBitmap()->Fill(double(ColorToRGB(clWindow)));
    view->Update();
    // Expected points follow (drop + offset) / scale, rounded down. In the last row x is (31 + 90)
    // / 3 = 40.33, giving 40, and y is (62 + 30) / 3 = 30.67, giving 30, so it also catches
    // rounding to nearest.
    const struct {
        double zoom;
        int offsetX, offsetY; // window pixels
        TPoint drop, want;
    } cases[] = {
        {100, 0, 0, {100, 50}, {100, 50}},
        {200, 0, 0, {100, 50}, {50, 25}},
        {200, 60, 80, {100, 50}, {80, 65}},
        {100, 35, 20, {10, 7}, {45, 27}},
        {300, 90, 30, {31, 62}, {40, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.zoom << "% offsets " << c.offsetX << "," << c.offsetY);
        view->SetZoom(c.zoom);
        // Offsets count window pixels, so they only have meaning at a given zoom and are set after
        // it. The assertions below stop the test if the view did not take them exactly, since the
        // expected points would then be wrong.
        view->SetViewOffsets(c.offsetX, c.offsetY);
        ASSERT_EQ(view->ViewOffsetX(), c.offsetX);
        ASSERT_EQ(view->ViewOffsetY(), c.offsetY);
        ASSERT_EQ(view->WindowToBitmapX(c.drop.X), c.want.X);
        // Objects pile up from case to case, so the old count is also the index of the object
        // about to be added.
        const int before = view->ObjectsCount();
        Drop(1, c.drop.X, c.drop.Y);
        ASSERT_EQ(view->ObjectsCount(), before + 1);
        const int32_t h = view->GetObjFromIndex(before);
        EXPECT_EQ(view->ObjLeft(h), c.want.X);
        EXPECT_EQ(view->ObjTop(h), c.want.Y);
        // Drawn where it was dropped: the drop point lies in the window
        // pixels of the object's top-left image pixel.
        const int zx = int(c.zoom / 100 < 1 ? 1 : c.zoom / 100);
        // One image pixel covers zx window pixels, so the drop point must fall in the half-open
        // span that starts at the object's edge. In the 300 % case the left edge is at 40 * 3 - 90
        // = 30, and 30 <= 31 < 33 holds.
        EXPECT_LE(view->BitmapToWindowX(view->ObjLeft(h)), c.drop.X);
        EXPECT_GT(view->BitmapToWindowX(view->ObjLeft(h)) + zx, c.drop.X);
        EXPECT_LE(view->BitmapToWindowY(view->ObjTop(h)), c.drop.Y);
        EXPECT_GT(view->BitmapToWindowY(view->ObjTop(h)) + zx, c.drop.Y);
    }
}

// A real drag from the list onto a zoomed view.
TEST_F(DemoTest, RealDragOntoAZoomedView) {
    view->SetZoom(200);
    TVLHeadless::ProcessMessages();
    const TRect item = list->ItemRect(0);
    TVLHeadless::Drag(list, TPoint{item.Left + 10, (item.Top + item.Bottom) / 2}, view,
                      TPoint{120, 64}, 6);
    ASSERT_EQ(view->ObjectsCount(), 1);
    const int32_t h = view->GetObjFromIndex(0);
    EXPECT_EQ(view->ObjLeft(h), view->WindowToBitmapX(120));
    EXPECT_EQ(view->ObjTop(h), view->WindowToBitmapY(64));
    // Guards against a conversion that returns its input unchanged, which would satisfy the two
    // checks above even though the zoom was ignored.
    EXPECT_NE(view->ObjLeft(h), 120);
}

// The demo program never installs the colour quantizer itself; linking the
// pack does. Reducing the view's image to a palette keeps its 200 colours.
TEST_F(DemoTest, PaletteConversionOfTheImageKeepsItsColours) {
    TVLBitmap* img = view->VLBitmap();
    ASSERT_TRUE(img->Allocate(40, 20, vl24RGB));
    for (int y = 0; y < 20; ++y) {
        uint8_t* p = img->ScanLine(y);
        for (int x = 0; x < 40; ++x, p += 3) {
            // The 800 pixels are numbered row by row and every four neighbours share a colour, so
            // c runs from 0 to 799 / 4 = 199.
            const int c = (y * 40 + x) / 4; // 200 colours
            p[0] = uint8_t(c);
            p[1] = uint8_t(255 - c);
            // The cast wraps modulo 256: c = 100 gives 700, stored as 188. The expected value
            // below repeats the same wrap.
            p[2] = uint8_t(c * 7);
        }
    }
    // An 8-bit palette has room for 256 entries, so 200 colours can all be kept exactly and the
    // check below allows no tolerance.
    img->SetPixelFormat(vl8p);
    ASSERT_EQ(img->PixelFormat(), vl8p);
    for (int c = 0; c < 200; ++c) {
        // Finds the first of the four pixels of colour c. For c = 57 that is pixel 228, at x = 28,
        // y = 5. After the conversion a scan line holds one palette index per byte, so x indexes
        // it directly without the factor of 3.
        const int x = (c * 4) % 40, y = (c * 4) / 40;
        const uint32_t want = uint32_t(uint8_t(c * 7)) << 16 | uint32_t(255 - c) << 8 | uint32_t(c);
        ASSERT_EQ(img->PaletteColor(img->ScanLine(y)[x]), want) << c;
    }
}
