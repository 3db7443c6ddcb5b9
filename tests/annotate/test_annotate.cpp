// VelloraAnnotate's form and logic on the headless backend: the tool keys,
// the command line, opening and saving every kind of object, the refusals,
// the shared undo history across tools, the PNG export and the title.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>
#include <unistd.h>

#include <cstdlib>
#include <numbers>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/annotate/annotate_core.h"
#include "app/annotate/annotate_glyphs.h"
#include "app/annotate/uannotate.h"
#include "bitmap/vlbitmap.h"
#include "common/codepage.h"
#include "io/vlpng.h"
#include "platform/forms/buttons.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/graphics.h"
#include "platform/forms/streams.h"
#include "platform/forms/winapi.h"
#include "platform/window/headless/headless.h"
#include "proc/velloraproc.h"
#include "vect/vlvect.h"

namespace {

std::string MakeTempDir() {
    // mkdtemp writes the generated name over the X characters, so the template must be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/vl_annotate_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

// True for whatever stat can reach, a directory included.
bool FileExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A PNG of the given size in one colour.
void WritePicture(const std::string& path, int w, int h, TColor c) {
    TVLBitmap b;
    b.Allocate(w, h, vl24RGB);
    b.Fill(VLFillValue(c));
    std::vector<uint8_t> png;
    // A failed ASSERT leaves this helper only; the calling test runs on with the failure recorded.
    ASSERT_TRUE(VLWritePNG(b, png));
    WriteBytes(path, png);
}

// What the objects are, one line each: kind, box, colours, text, the
// fields of arcs, pictures, polylines and angles.
std::string Describe(TVelloraVect* v) {
    // The text serves to compare a layer before and after an operation. Objects are listed by
    // index, so a changed order shows up as well as a changed field.
    std::string s;
    for (int i = 0; i < v->ObjectsCount(); ++i) {
        const int32_t h = v->GetObjFromIndex(i);
        const TRect r = v->ObjRect(h);
        s += std::to_string(v->ObjKind(h)) + " " + std::to_string(r.Left) + "," +
             std::to_string(r.Top) + "," + std::to_string(r.Right) + "," + std::to_string(r.Bottom) +
             " pen " + std::to_string(v->ObjPenColor(h)) + "/" + std::to_string(v->ObjPenWidth(h)) +
             " brush " + std::to_string(v->ObjBrushColor(h)) + "/" +
             std::to_string(v->ObjBrushStyle(h)) + " text " + WideToUtf8(v->ObjText(h));
        if (v->ObjKind(h) == vlkArc)
            s += " arc " + std::to_string(v->ObjArcStartAngle(h)) + "," +
                 std::to_string(v->ObjArcEndAngle(h));
        // Only objects with a picture add this part. Pixel (1, 1) stands for the whole picture,
        // which must therefore be at least 2 x 2 and of one colour.
        if (TVLBitmap* b = v->ObjBitmap(h))
            s += " picture " + std::to_string(b->Width()) + "x" + std::to_string(b->Height()) +
                 (b->PixelRGB(1, 1) == VLTColorToRGB(clBlue) ? " blue" : " other");
        for (int k = 0; k < v->ObjPolylinePointsCount(h); ++k) {
            const TPoint p = v->ObjPolylinePoints(h, k);
            s += " p" + std::to_string(p.X) + "," + std::to_string(p.Y);
        }
        if (v->ObjKind(h) == vlkAngle)
            for (int k = 0; k < 3; ++k) {
                const TPoint p = v->ObjAnglePoint(h, k);
                s += " a" + std::to_string(p.X) + "," + std::to_string(p.Y);
            }
        s += "\n";
    }
    return s;
}

// Gives each test its own folder with a silver 300 x 200 picture.png. Nothing is open until the
// test calls Start, which creates the form and borrows its view; Close destroys the form and
// clears both pointers.
class AnnotateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TVLHeadless::Use();
        TVLHeadless::SetModifiers({});
        dir = MakeTempDir();
        picture = dir + "/picture.png";
        WritePicture(picture, 300, 200, clSilver);
    }
    void TearDown() override {
        Close();
        std::string cmd = "rm -rf '" + dir + "'";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }

    // The form as the program starts it.
    void Start(const std::string& output, const std::string& input) {
        // A test may call Start several times, for instance to reopen what it has saved, and each
        // call replaces the form.
        Close();
        // The options are a static member of the form class, set before the form is created so
        // that they are in place from its construction on.
        TAnnotateForm::StartOptions = TAnnotateOptions{output, input, false};
        Application->CreateForm(form);
        if (!input.empty()) {
            ASSERT_TRUE(form->OpenFile(input)) << form->Message();
        }
        // The form takes its size before it is shown, and the pending messages are handled before
        // a test turns picture points into window points.
        form->SizeToPicture();
        form->Show();
        TVLHeadless::ProcessMessages();
        view = form->View();
    }
    void Close() {
        // Deleting a null form does nothing, so this also works before the first Start. The view
        // goes with the form, hence its pointer is cleared too.
        delete form;
        form = nullptr;
        view = nullptr;
    }

    // Window point of a picture point.
    TPoint W(int x, int y) const { return {view->BitmapToWindowX(x), view->BitmapToWindowY(y)}; }
    // Takes picture points and converts them at the time of the call, so a test can use picture
    // coordinates whatever the zoom or scroll position.
    void Drag(TPoint a, TPoint b) {
        TVLHeadless::Drag(view, W(a.X, a.Y), view, W(b.X, b.Y), 6);
        TVLHeadless::AdvanceTime(600); // the next press is no double click
    }
    // The clock moves on after the click for the same reason as in Drag: two calls in a row are
    // two single clicks. Tests that want a double click ask the backend for one.
    void Click(int x, int y) {
        TVLHeadless::Click(view, W(x, y).X, W(x, y).Y);
        TVLHeadless::AdvanceTime(600);
    }
    // Virtual key codes of letters and digits equal their upper-case ASCII codes, so tests pass
    // plain characters such as 'B' or '0'.
    void Key(uint16_t vk, TShiftState s = {}) { TVLHeadless::PressKey(vk, s); }

    std::string dir, picture;
    TAnnotateForm* form = nullptr;
    TVelloraVect* view = nullptr;
};

} // namespace

// --- the tool table -----------------------------------------------------------

TEST(AnnotateTools, EveryKeyNamesItsTool) {
    // One row holds the modes expected for one key. Where hasVect or hasView is false, the mode
    // beside it is a filler that the test does not compare.
    struct Case {
        char key;
        const char* name;
        bool hasVect;
        TVLMouseInteractVtItems vect;
        bool hasView;
        TVLMouseInteractItems view;
    };
    const Case cases[] = {
        {'V', "Select", true, miObjectSelect, false, miZoom},
        {'T', "Text", true, miPutText, false, miZoom},
        {'M', "Memo", true, miPutMemo, false, miZoom},
        {'L', "Line", true, miPutLine, false, miZoom},
        {'B', "Box", true, miPutBox, false, miZoom},
        {'E', "Ellipse", true, miPutEllipse, false, miZoom},
        {'C', "Arc", true, miPutEllipse, false, miZoom},
        {'R', "Ruler", true, miPutRuler, false, miZoom},
        {'N', "Line label", true, miPutLineLabel, false, miZoom},
        {'P', "Polyline", true, miPutPolyLine, false, miZoom},
        {'A', "Angle", true, miPutAngle, false, miZoom},
        {'D', "Drag length", true, miDragLen, false, miZoom},
        {'K', "Line length", true, miLineLen, true, miSelectPolygon},
        {'Q', "Area", true, miArea, true, miSelectPolygon},
        {'S', "Rectangle selection", false, miObjectSelect, true, miSelect},
        {'O', "Ellipse selection", false, miObjectSelect, true, miSelectCircle},
        {'F', "Lasso", false, miObjectSelect, true, miSelectLasso},
        {'W', "Magic wand", false, miObjectSelect, true, miSelectMagicWand},
        {'Z', "Zoom", false, miObjectSelect, true, miZoom},
    };
    // Equal sizes, a tool found for each of these distinct keys, and the uniqueness check at the
    // end together tie the rows and the tool table one to one; a tool added to the table needs a
    // row here.
    ASSERT_EQ(AnnotateTools().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const TAnnotateTool* t = AnnotateToolForKey(uint16_t(c.key));
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->Name, c.name);
        EXPECT_EQ(t->HasVect, c.hasVect);
        if (c.hasVect) {
            EXPECT_EQ(t->Vect, c.vect);
        }
        EXPECT_EQ(t->HasView, c.hasView);
        if (c.hasView) {
            EXPECT_EQ(t->View, c.view);
        }
        // Shifts the letter to lower case, 'V' (86) to 'v' (118), and expects the very same table
        // entry, not merely an equal one.
        EXPECT_EQ(AnnotateToolForKey(uint16_t(c.key - 'A' + 'a')), t) << "lower case";
    }
    // These are the seven letters that no tool uses, with a digit and the space. A new tool on one
    // of them must leave this list.
    for (char k : {'G', 'H', 'I', 'J', 'U', 'X', 'Y', '0', ' '})
        EXPECT_EQ(AnnotateToolForKey(uint16_t(k)), nullptr) << k;
    std::set<char> keys;
    for (const TAnnotateTool& t : AnnotateTools()) keys.insert(t.Key);
    EXPECT_EQ(keys.size(), AnnotateTools().size()) << "every key once";
}

// All tools are chosen one after the other in the same form, so each pass also shows that the
// modes of the tool before were replaced and not added to.
TEST_F(AnnotateTest, EachToolKeyPutsTheViewInItsModes) {
    Start("", picture);
    for (const TAnnotateTool& t : AnnotateTools()) {
        SCOPED_TRACE(t.Name);
        Key(uint16_t(t.Key));
        EXPECT_EQ(form->CurrentTool(), &t);
        // The arc tool puts the view in the same mode as the ellipse tool (miPutEllipse), so the
        // tool cannot be told from the view's modes alone and only the form knows it.
        if (!t.MakesArcs) {
            EXPECT_EQ(CurrentAnnotateTool(*view), &t);
        }
        const TVLMouseInteractVt vt = view->MouseInteractVt();
        // A tool without a mode of this kind must leave the set empty, not keep the one of the
        // previous tool.
        EXPECT_EQ(vt, t.HasVect ? TVLMouseInteractVt{t.Vect} : TVLMouseInteractVt{});
        EXPECT_EQ(view->MouseInteract(),
                  t.HasView ? TVLMouseInteract{t.View} : TVLMouseInteract{});
        EXPECT_NE(form->StatusText().find(t.Name), std::string::npos) << form->StatusText();
    }
}

// --- the command line ---------------------------------------------------------

TEST(AnnotateCommandLine, OptionsAndRefusals) {
    struct Good {
        std::vector<std::string> args;
        std::string output, input;
    };
    // Covers both spellings of the option, with its value as the next argument or after an equals
    // sign, on either side of the input name. A double dash ends the options, so a name that
    // starts with a dash can follow. The extension's case does not matter.
    const Good good[] = {
        {{}, "", ""},
        {{"a.png"}, "", "a.png"},
        {{"--output", "o.vlv", "a.png"}, "o.vlv", "a.png"},
        {{"a.jpg", "--output=dir/o.ALL"}, "dir/o.ALL", "a.jpg"},
        {{"--output", "o.all", "--", "-odd.png"}, "o.all", "-odd.png"},
        {{"saved.vlv"}, "", "saved.vlv"},
    };
    for (const Good& g : good) {
        const TAnnotateOptions o = ParseAnnotateCommandLine(g.args);
        EXPECT_EQ(o.Output, g.output);
        EXPECT_EQ(o.Input, g.input);
        EXPECT_FALSE(o.Help);
    }
    EXPECT_TRUE(ParseAnnotateCommandLine({"--help"}).Help);
    const std::vector<std::vector<std::string>> bad = {
        {"--output"},                     // no value
        {"--output", "o.png"},            // not an object file
        {"--output="},                    // empty
        {"--output", "a.vlv", "--output", "b.vlv"},
        {"a.png", "b.png"},               // one file only
        {"--zoom", "2"},                  // unknown option
        {""},
    };
    // Each row holds at least one argument, the last one an empty string, so b[0] exists for the
    // failure message.
    for (const auto& b : bad) EXPECT_THROW(ParseAnnotateCommandLine(b), EAnnotateError) << b[0];
}

TEST(AnnotateNames, TitleExportPathAndOutputKind) {
    EXPECT_EQ(AnnotateTitle("photo.jpg", ""), "VelloraAnnotate - photo.jpg");
    EXPECT_EQ(AnnotateTitle("photo.jpg", "50.00 pixels"), "VelloraAnnotate - photo.jpg - 50.00 pixels");
    EXPECT_EQ(AnnotateDisplayName("/a/b/photo.jpg"), "photo.jpg");
    EXPECT_EQ(AnnotateDisplayName(""), "untitled");
    EXPECT_EQ(AnnotateExportPath("/w/out.vlv"), "/w/out.png");
    EXPECT_EQ(AnnotateExportPath("out.all"), "out.png");
    // The dot in the folder name must not be taken for the start of an extension: the name has
    // none, so .png is appended.
    EXPECT_EQ(AnnotateExportPath("/w.d/out"), "/w.d/out.png");
    // Without an output there is no export path at all, rather than a bare ".png".
    EXPECT_EQ(AnnotateExportPath(""), "");
    EXPECT_EQ(AnnotateOutputKind("x.VLV"), afkObjects);
    EXPECT_EQ(AnnotateOutputKind("x.all"), afkAll);
    EXPECT_EQ(AnnotateOutputKind("x.png"), afkUnknown);
}

// --- files --------------------------------------------------------------------

namespace {
// One object of every kind the layer has, with the fields each one carries.
void AddEveryKind(TVelloraVect* v) {
    // A new object is made from the template object: kind and box are set there first, then
    // AddNewObject creates the object and returns its handle. Fields beyond these two are set on
    // the handle afterwards.
    auto add = [&](TVLVObjectKind k, int x1, int y1, int x2, int y2) {
        v->SetObjKind(VLV_TEMPLATE_OBJECT, k);
        v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(x1, y1, x2, y2));
        return v->AddNewObject(false);
    };
    add(vlkLine, 10, 10, 90, 12);
    add(vlkBox, 20, 20, 80, 60);
    add(vlkEllipse, 30, 30, 70, 50);
    const int32_t arc = add(vlkArc, 40, 40, 100, 90);
    v->SetObjArcStartAngle(arc, 1.0);
    v->SetObjArcEndAngle(arc, 2.5);
    const int32_t pic = add(vlkBitmap, 100, 10, 140, 40);
    // An 8 x 6 blue picture in a 40 x 30 box: Describe reports the size of the picture itself, so
    // a picture scaled to its box on the way through a file would be noticed.
    TVLBitmap b;
    b.Allocate(8, 6, vl24RGB);
    b.Fill(VLFillValue(clBlue));
    v->SetObjBitmap(pic, &b);
    const int32_t text = add(vlkText, 150, 10, 250, 30);
    // Letters outside ASCII show whether the text keeps its encoding in the file.
    v->SetObjText(text, u"Grüße");
    add(vlkRuler, 10, 150, 200, 150);
    // The polyline starts with an empty box and gets its shape from the points added to it.
    const int32_t poly = add(vlkPolyline, 0, 0, 0, 0);
    for (TPoint p : {TPoint(200, 100), TPoint(250, 120), TPoint(220, 170)})
        v->AddPolylinePoint(poly, p.X, p.Y);
    const int32_t angle = add(vlkAngle, 60, 100, 120, 160);
    v->SetObjAnglePoint(angle, 0, TPoint(60, 160));
    v->SetObjAnglePoint(angle, 1, TPoint(90, 100));
    v->SetObjAnglePoint(angle, 2, TPoint(120, 160));
    const int32_t memo = add(vlkMemo, 150, 40, 280, 90);
    // The lines of a memo are separated by a carriage return alone.
    v->SetObjText(memo, u"two\rlines");
    const int32_t label = add(vlkLineLabel, 20, 180, 120, 190);
    v->SetObjText(label, u"label");
}
} // namespace

TEST_F(AnnotateTest, EveryKindSurvivesSaveAndOpenInBothFormats) {
    for (const char* name : {"/every.vlv", "/every.all"}) {
        SCOPED_TRACE(name);
        const std::string out = dir + name;
        Start(out, picture);
        AddEveryKind(view);
        // The text being typed is saved as it stands.
        Key('T');
        // A spot that none of the eleven objects covers, so the click starts a new text instead of
        // meeting an existing object.
        Click(20, 120);
        TVLHeadless::TypeText("typed");
        // Eleven objects from AddEveryKind and the text that is still being typed.
        ASSERT_EQ(view->ObjectsCount(), 12);
        ASSERT_TRUE(view->IsEditingText());
        Key('S', {ssCtrl});
        // Taken after the save and with the editor still open, so it describes the state that went
        // into the file.
        const std::string before = Describe(view); // the growing box as saved
        EXPECT_NE(before.find("text typed"), std::string::npos);
        ASSERT_TRUE(FileExists(out)) << form->Message();
        EXPECT_NE(form->Message().find("Saved"), std::string::npos);
        EXPECT_EQ(AnnotateFileKind(out), std::string(name) == "/every.vlv" ? afkObjects : afkAll);

        // A fresh start on the saved file alone.
        Start("", out);
        // The new form got nothing but the file, so whatever is found from here on was read from
        // it.
        ASSERT_EQ(view->ObjectsCount(), 12);
        EXPECT_EQ(Describe(view), before);
        // Drops the leading slash: "/every.vlv" becomes "every.vlv".
        EXPECT_EQ(form->FileName(), std::string(name).substr(1));
        if (std::string(name) == "/every.all") {
            // The picture came with it.
            EXPECT_EQ(view->BitmapWidth(), 300);
            EXPECT_EQ(view->VLBitmap()->PixelRGB(5, 5), VLTColorToRGB(clSilver));
        } else {
            // A white canvas that holds the objects.
            EXPECT_GE(view->BitmapWidth(), 280);
            EXPECT_EQ(view->VLBitmap()->PixelRGB(295, 5), VLTColorToRGB(clWhite));
        }
        EXPECT_EQ(form->Proc()->UndoCount(), 0) << "opening starts a new history";
    }
}

TEST_F(AnnotateTest, SavingWithoutOutputIsRefusedAndWritesNothing) {
    Start("", picture);
    AddEveryKind(view);
    Key('S', {ssCtrl});
    EXPECT_NE(form->Message().find("no --output"), std::string::npos) << form->Message();
    // The methods are called directly as well, to see that they report the refusal by their result
    // and not just by the message.
    EXPECT_FALSE(form->Save());
    EXPECT_FALSE(form->ExportPng());
    EXPECT_NE(form->Message().find("no --output"), std::string::npos) << form->Message();
    // The function below the form throws for the same case, while the form answers with false and
    // a message.
    EXPECT_THROW(AnnotateSave(*view, ""), EAnnotateError);
    // Nothing new in the folder but the picture.
    std::string cmd = "test $(ls '" + dir + "' | wc -l) -eq 1";
    // The shell's test compares the number of entries with 1; system returns 0 when it holds.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Opens one unusable path after another in the same form. Objects, picture size, file name and
// selection are compared after each attempt, so a file that is rejected halfway through must not
// have replaced part of the state.
TEST_F(AnnotateTest, AFileThatCannotBeOpenedLeavesTheViewAsItWas) {
    Start("", picture);
    AddEveryKind(view);
    const std::string before = Describe(view);
    TMemoryStream saved;
    view->SaveObjectsToStream(&saved);
    const std::string junk = dir + "/junk.png";
    WriteBytes(junk, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    // A PNG header that claims more pixels than any picture may have.
    std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                 'I',  'H', 'D', 'R', 0,    1,    0,    0,    0, 1, 0, 0,
                                 8,    2,   0,   0,   0};
    // A PNG chunk's checksum covers its type and data, here 4 + 13 = 17 bytes from offset 12, and
    // is stored with the highest byte first. With a correct checksum the header is well formed,
    // and its 65536 x 65536 pixels are what remains to be refused.
    const uLong crc = crc32(0, huge.data() + 12, 17);
    for (int k = 3; k >= 0; --k) huge.push_back(uint8_t(crc >> (8 * k)));
    const std::string big = dir + "/big.png";
    WriteBytes(big, huge);
    // An object block cut short.
    std::vector<uint8_t> cut = saved.Data();
    // Half of a real block keeps a valid beginning, unlike the junk file, which is wrong from its
    // first byte.
    cut.resize(cut.size() / 2);
    const std::string cutPath = dir + "/cut.vlv";
    WriteBytes(cutPath, cut);
    // A layers-and-objects file cut short.
    TMemoryStream all;
    view->SaveAllToStream(&all);
    std::vector<uint8_t> allCut = all.Data();
    // Two thirds of the file remain, so this one too begins as a proper file.
    allCut.resize(allCut.size() * 2 / 3);
    const std::string cutAll = dir + "/cut.all";
    WriteBytes(cutAll, allCut);
    // The selection is made just before the attempts, so that each of them has one to lose.
    view->SelectionBase = vlsbBitmap;
    view->Select(5, 5, 50, 50, 0);
    ASSERT_TRUE(view->HasSelection());
    // Besides the four damaged files, the list has a path that does not exist and a folder.
    for (const std::string& p : {junk, big, cutPath, cutAll, dir + "/missing.png", dir}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(form->OpenFile(p));
        EXPECT_NE(form->Message().find("Cannot open"), std::string::npos) << form->Message();
        EXPECT_EQ(Describe(view), before);
        EXPECT_EQ(view->BitmapWidth(), 300);
        EXPECT_EQ(form->FileName(), "picture.png");
        EXPECT_TRUE(view->HasSelection());
    }
}

TEST_F(AnnotateTest, AnObjectFileFarOutGetsACanvasOfBoundedSize) {
    Start("", picture);
    view->SetObjKind(VLV_TEMPLATE_OBJECT, vlkBox);
    // 1 << 23 is 8388608, and a canvas that reached the box would have to be that wide.
    view->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(1 << 23, 5, (1 << 23) + 10, 15));
    view->AddNewObject(false);
    const std::string far = dir + "/far.vlv";
    view->SaveObjectsToFile(far);
    Start("", far);
    // The width stops at the limit although the box lies beyond it. The height of 480 cannot come
    // from the box, which ends at y = 15. The object itself is kept, off the canvas.
    EXPECT_EQ(view->BitmapWidth(), kAnnotateMaxCanvas);
    EXPECT_EQ(view->BitmapHeight(), 480);
    EXPECT_EQ(view->ObjectsCount(), 1);
}

// --- drawing, undo and redo through the keys ---------------------------------

// Objects made with three tools, with view tools chosen in between: each
// creation is one step of the shared store, tool changes add none, and
// Ctrl+Z / Ctrl+Y walk the whole history both ways.
TEST_F(AnnotateTest, UndoDepthAcrossToolChanges) {
    Start("", picture);
    Key('B');
    Drag({20, 20}, {120, 80});
    Key('Z'); // the zoom tool: no step
    Key('L');
    Drag({20, 150}, {200, 150});
    Key('S'); // rectangle selection: no step until it selects
    Key('T');
    Click(200, 20);
    TVLHeadless::TypeText("Grüße");
    Key(VK_ESCAPE);
    Key('V');
    ASSERT_EQ(view->ObjectsCount(), 3);
    EXPECT_EQ(view->ObjText(view->GetObjFromIndex(2)), u"Grüße") << "Esc keeps what was typed";
    // The line before left the template without height; the text has room.
    const TRect tb = view->ObjRect(view->GetObjFromIndex(2));
    EXPECT_EQ(tb.Top, 20);
    EXPECT_GE(tb.Bottom - tb.Top, 24);
    // Three objects make three steps; the five plain tool keys before and between them add
    // nothing.
    EXPECT_EQ(form->Proc()->UndoCount(), 3);
    // Each undo takes back one object, the latest first, which leaves 2, 1 and then 0.
    for (int n = 2; n >= 0; --n) {
        Key('Z', {ssCtrl});
        EXPECT_EQ(view->ObjectsCount(), n);
    }
    // With the history used up, undo reports false and changes nothing.
    EXPECT_FALSE(form->Undo());
    for (int n = 1; n <= 3; ++n) {
        Key('Y', {ssCtrl});
        EXPECT_EQ(view->ObjectsCount(), n);
    }
    // Redo must bring the objects back in their old order and with their fields, not just in the
    // right number.
    EXPECT_EQ(view->ObjKind(view->GetObjFromIndex(0)), vlkBox);
    EXPECT_EQ(view->ObjRect(view->GetObjFromIndex(0)), TRect(20, 20, 120, 80));
    EXPECT_EQ(view->ObjText(view->GetObjFromIndex(2)), u"Grüße");

    // A selection made with S is a step of the same store.
    Key('S');
    Drag({150, 100}, {250, 180});
    ASSERT_TRUE(view->HasSelection());
    // Three steps redone and one for the selection.
    EXPECT_EQ(form->Proc()->UndoCount(), 4);
    // The undo takes back the selection alone; the three objects under it in the history stay.
    Key('Z', {ssCtrl});
    EXPECT_FALSE(view->HasSelection());
    EXPECT_EQ(view->ObjectsCount(), 3);
}

// Tool letters typed into a text are text; the tool stays.
TEST_F(AnnotateTest, LettersTypedIntoATextAreNoToolKeys) {
    Start("", picture);
    Key('T');
    Click(50, 50);
    ASSERT_TRUE(view->IsEditingText());
    // These are the keys of the Box, Line and Ellipse tools. Pressed without Shift they reach the
    // editor as "ble", the text checked at the end.
    for (uint16_t k : {uint16_t('B'), uint16_t('L'), uint16_t('E')}) Key(k);
    EXPECT_EQ(form->CurrentTool()->Key, 'T');
    // Ctrl+Z is the editor's; Ctrl+S saves what is typed so far.
    Key('S', {ssCtrl});
    // The refusal shows that Ctrl+S got through to the form although a text was being edited; a
    // save that fails must also leave the editor open.
    EXPECT_NE(form->Message().find("no --output"), std::string::npos) << form->Message();
    EXPECT_TRUE(view->IsEditingText());
    // Enter ends the editing and keeps the text as an object.
    Key(VK_RETURN);
    ASSERT_EQ(view->ObjectsCount(), 1);
    EXPECT_EQ(view->ObjText(view->GetObjFromIndex(0)), u"ble");
}

TEST_F(AnnotateTest, MovingByTheBodyDeleteAndTheArcTool) {
    Start("", picture);
    Key('B');
    Drag({20, 20}, {120, 80});
    Key('V');
    Drag({70, 50}, {110, 50}); // inside the box
    const int32_t box = view->GetObjFromIndex(0);
    // The drag moves the box by (40, 0): left 20 becomes 60, right 120 becomes 160, top and bottom
    // stay.
    EXPECT_EQ(view->ObjRect(box), TRect(60, 20, 160, 80));
    Key('Z', {ssCtrl});
    // The object is looked up by index again, so the check does not rely on undo keeping the old
    // handle.
    EXPECT_EQ(view->ObjRect(view->GetObjFromIndex(0)), TRect(20, 20, 120, 80));

    Key('C');
    Drag({150, 100}, {250, 160});
    ASSERT_EQ(view->ObjectsCount(), 2);
    const int32_t arc = view->GetObjFromIndex(1);
    EXPECT_EQ(view->ObjKind(arc), vlkArc);
    // The arc tool gives a new arc a start angle of its own, half a turn in radians.
    EXPECT_DOUBLE_EQ(view->ObjArcStartAngle(arc), std::numbers::pi);
    // The new arc is selected: Delete removes it, as one more undo step.
    const int steps = form->Proc()->UndoCount();
    Key(VK_DELETE);
    EXPECT_EQ(view->ObjectsCount(), 1);
    // Compared with the count taken just before, so the check does not depend on how many steps
    // the earlier drags left.
    EXPECT_EQ(form->Proc()->UndoCount(), steps + 1);
    Key('Z', {ssCtrl});
    EXPECT_EQ(view->ObjectsCount(), 2);
}

TEST_F(AnnotateTest, CopyAndPasteAreOneUndoStep) {
    Start("", picture);
    Key('B');
    Drag({20, 20}, {120, 80});
    Key('C', {ssCtrl});
    // The count is read after the copy, so the one step expected below belongs to the paste.
    const int steps = form->Proc()->UndoCount();
    Key('V', {ssCtrl});
    ASSERT_EQ(view->ObjectsCount(), 2);
    EXPECT_EQ(form->Proc()->UndoCount(), steps + 1);
    Key('Z', {ssCtrl});
    EXPECT_EQ(view->ObjectsCount(), 1);
}

// --- export, zoom, title ------------------------------------------------------

TEST_F(AnnotateTest, TheExportHoldsThePictureWithItsObjects) {
    const std::string out = dir + "/result.vlv";
    Start(out, picture);
    Key('B');
    Drag({20, 20}, {120, 80});
    // Back to the select tool, the state in which grips could show: the export must contain the
    // drawing and none of the view's handles.
    Key('V');
    Key('E', {ssCtrl});
    // The export goes beside the output file under the same name, with .vlv replaced by .png.
    const std::string png = dir + "/result.png";
    ASSERT_TRUE(FileExists(png)) << form->Message();
    std::ifstream in(png, std::ios::binary);
    // The empty braces make a default iterator, which marks the end of the stream.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    TVLBitmap b;
    ASSERT_TRUE(VLReadPNG(data.data(), data.size(), b));
    ASSERT_EQ(b.Width(), 300);
    ASSERT_EQ(b.Height(), 200);
    // The box's red outline, the picture elsewhere, and no grips.
    // The two-pixel pen is anti-aliased about the edge at x = 20: its
    // strongest pixel is nearly pure red.
    TRGB red = b.PixelRGB(19, 50);
    // Silver has a green value of 192 and a red pen has little green, so the pixel with the least
    // green among columns 19..21 is the one the pen covers most.
    for (int x = 20; x <= 21; ++x)
        if (b.PixelRGB(x, 50).g < red.g) red = b.PixelRGB(x, 50);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, 80);
    // A point inside the box, which shows that the box is an outline and not filled; the next one
    // lies outside it.
    EXPECT_EQ(b.PixelRGB(70, 50), VLTColorToRGB(clSilver));
    EXPECT_EQ(b.PixelRGB(200, 150), VLTColorToRGB(clSilver));
}

TEST_F(AnnotateTest, ItOpensAtFullSizeWhenThePictureFitsAndFitsItOtherwise) {
    Start("", picture);
    EXPECT_DOUBLE_EQ(view->Zoom(), 100);
    EXPECT_EQ(view->ClientHeight(), 200);
    const std::string large = dir + "/large.png";
    // Twice the screen in both directions cannot fit above 50 %, so the limit of 60 below leaves
    // some room.
    WritePicture(large, Screen->Width() * 2, Screen->Height() * 2, clSilver);
    Start("", large);
    EXPECT_LT(view->Zoom(), 60);
    EXPECT_LE(form->Width(), Screen->Width());
    // Leaves the fitted zoom first, so that Ctrl+0 has something to restore.
    view->SetZoom(100);
    Key('0', {ssCtrl});
    const double fitted = view->Zoom();
    EXPECT_LT(fitted, 60);
    // The wheel zooms, and the status bar follows.
    TVLHeadless::Wheel(view, -120, view->ClientWidth() / 2, view->ClientHeight() / 2);
    // A negative wheel delta enlarges the picture.
    EXPECT_GT(view->Zoom(), fitted);
    char zoom[32];
    // Rounds to whole per cent as the status panel does: a zoom of 47.6 reads "48 %".
    std::snprintf(zoom, sizeof zoom, "%.0f %%", view->Zoom());
    EXPECT_EQ(form->StatusBar()->Panels()->Items(TAnnotateForm::spZoom)->Text(), zoom);
    // The picture is now larger than the size that just fitted, so at least one direction has to
    // scroll.
    EXPECT_TRUE(view->HorzScrollBarShown() || view->VertScrollBarShown());
}

TEST_F(AnnotateTest, TheTitleNamesTheFileAndTheLastMeasurement) {
    Start("", picture);
    EXPECT_EQ(form->Caption(), "VelloraAnnotate - picture.png");
    // The layer's measurement event, as its label raises it.
    ASSERT_TRUE(view->OnPresentMeasure);
    std::u16string text = u"0.00 pixels";
    // A value of 0 counts as no measurement, even though a text comes with it, and the title stays
    // as it was.
    view->OnPresentMeasure(view, text, 0, vlvtLENGTH);
    EXPECT_EQ(form->Caption(), "VelloraAnnotate - picture.png") << "nothing measured yet";
    text = u"720.00 pixels";
    view->OnPresentMeasure(view, text, 720, vlvtLENGTH);
    EXPECT_EQ(form->Caption(), "VelloraAnnotate - picture.png - 720.00 pixels");
    EXPECT_NE(form->StatusText().find("720.00 pixels"), std::string::npos);
}

// The measuring tools with the mouse: the layer's measurement reaches the
// title and the status text.
TEST_F(AnnotateTest, MeasurementsReachTheTitle) {
    struct Case {
        char key;
        bool drag;
        const char* text;
    };
    // A 30-40-50 triangle: 120 pixels round, 600 square pixels inside; the
    // dragged length counts the end pixels too (31 by 41).
    const Case cases[] = {
        {'K', false, " - 120.00 pixels"},
        {'Q', false, " - 600.00 pixels"},
        {'D', true, " - 51.40 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Each case starts a new form, so a measurement left by the case before cannot satisfy the
        // check. The dragged length is the root of 31 * 31 + 41 * 41 = 2642, which is 51.40.
        Start("", picture);
        Key(uint16_t(c.key));
        if (c.drag) {
            Drag({10, 10}, {40, 50});
        } else {
            Click(10, 10);
            Click(40, 10);
            Click(40, 50);
            // A double click on the first point closes the polygon; the side back to it is the 50
            // of the 120 pixels.
            TVLHeadless::DoubleClick(view, W(10, 10).X, W(10, 10).Y);
            TVLHeadless::AdvanceTime(600);
        }
        // Gives the view one more mouse event after the shape is finished, before title and status
        // text are read.
        TVLHeadless::MouseMove(view, W(200, 150).X, W(200, 150).Y);
        EXPECT_NE(form->Caption().find(c.text), std::string::npos) << form->Caption();
        EXPECT_NE(form->StatusText().find(form->Measure()), std::string::npos);
        EXPECT_EQ(view->ObjectsCount(), 0) << "measuring draws nothing";
    }
}

// Every tool has its own picture, drawn on the transparent colour that the
// bottom-left pixel names.
TEST(AnnotateGlyphs, EveryToolHasADistinctPicture) {
    // This test runs without the fixture, so it has to select the headless backend itself before
    // it draws.
    TVLHeadless::Use();
    std::set<std::string> seen;
    for (const TAnnotateTool& t : AnnotateTools()) {
        SCOPED_TRACE(t.Key);
        TBitmap b;
        DrawAnnotateGlyph(b, t.Key);
        ASSERT_EQ(b.Width(), kAnnotateGlyphSize);
        ASSERT_EQ(b.Height(), kAnnotateGlyphSize);
        EXPECT_EQ(b.Canvas()->Pixel(0, kAnnotateGlyphSize - 1), AnnotateGlyphBackground());
        std::string pixels;
        int drawn = 0;
        for (int y = 0; y < kAnnotateGlyphSize; ++y)
            for (int x = 0; x < kAnnotateGlyphSize; ++x) {
                // Reduces the picture to drawn or background pixels. Two glyphs that differ in
                // colour alone therefore count as the same picture.
                const bool ink = b.Canvas()->Pixel(x, y) != AnnotateGlyphBackground();
                drawn += ink;
                pixels += ink ? '#' : '.';
            }
        // Guards against an empty or nearly empty glyph, which could still be distinct from the
        // others.
        EXPECT_GT(drawn, 10);
        EXPECT_TRUE(seen.insert(pixels).second) << "the same picture as another tool";
    }
}

// Ctrl+O lists the folder of the shown file; a typed name and Enter opens
// it, Esc leaves everything as it was.
TEST_F(AnnotateTest, CtrlOOpensAnotherFileThroughTheDialog) {
    Start("", picture);
    WritePicture(dir + "/second.png", 120, 90, clTeal);
    // The dialog is modal and the key press that opens it returns only once it has closed, so the
    // input for the dialog must be queued beforehand.
    TVLHeadless::QueueModalKey(VK_ESCAPE);
    Key('O', {ssCtrl});
    // An empty queue proves that the dialog did open and took the Esc.
    EXPECT_EQ(TVLHeadless::ModalQueueSize(), 0u);
    EXPECT_EQ(form->FileName(), "picture.png");
    TVLHeadless::QueueModalText("second.png");
    TVLHeadless::QueueModalKey(VK_RETURN);
    Key('O', {ssCtrl});
    // Removes whatever the dialog did not use, so that it cannot reach a later dialog.
    TVLHeadless::ClearModalQueue();
    EXPECT_EQ(form->FileName(), "second.png");
    EXPECT_EQ(form->Caption(), "VelloraAnnotate - second.png");
    EXPECT_EQ(view->BitmapWidth(), 120);
    EXPECT_EQ(view->VLBitmap()->PixelRGB(3, 3), VLTColorToRGB(clTeal));
}

// The tool bar's buttons choose the tools as the keys do, and show the one
// chosen; the status bar shows the zoom, the tool and the pointer.
TEST_F(AnnotateTest, ToolBarButtonsAndStatusBar) {
    Start("", picture);
    const std::vector<TSpeedButton*>& buttons = form->ToolButtons();
    ASSERT_EQ(buttons.size(), AnnotateTools().size());
    // Buttons and tools are matched by position, so the tool bar must follow the order of the tool
    // table.
    for (size_t i = 0; i < buttons.size(); ++i) {
        const TAnnotateTool& t = AnnotateTools()[i];
        SCOPED_TRACE(t.Name);
        // For the first tool this is "Select (V)".
        EXPECT_EQ(buttons[i]->Hint(), std::string(t.Name) + " (" + t.Key + ")");
        EXPECT_GT(buttons[i]->Glyph()->Width(), 0);
        TVLHeadless::Click(buttons[i], 5, 5);
        TVLHeadless::AdvanceTime(600);
        EXPECT_EQ(form->CurrentTool(), &t);
        EXPECT_TRUE(buttons[i]->Down());
        EXPECT_EQ(form->StatusBar()->Panels()->Items(TAnnotateForm::spTool)->Text(), t.Name);
    }
    Key('B');
    // Box is the fifth tool, index 4. The key must press its button and release the others, of
    // which the first is checked.
    EXPECT_TRUE(buttons[4]->Down());
    EXPECT_FALSE(buttons[0]->Down());
    EXPECT_TRUE(view->Focused()) << "the keys still reach the view";
    TVLHeadless::MouseMove(view, W(30, 40).X, W(30, 40).Y);
    TStatusPanels* p = form->StatusBar()->Panels();
    // The panel shows picture coordinates: the mouse is at the window point of (30, 40), and that
    // picture point is what appears.
    EXPECT_EQ(p->Items(TAnnotateForm::spPointer)->Text(), "30, 40");
    EXPECT_EQ(p->Items(TAnnotateForm::spZoom)->Text(), "100 %");
    // The bars sit outside the picture: the view shows it whole at 100 %.
    EXPECT_EQ(view->ClientHeight(), 200);
    EXPECT_EQ(form->ToolBar()->Top(), 0);
    EXPECT_EQ(view->Top(), form->ToolBar()->Height());
    // Tool bar, view and status bar follow each other from top to bottom without a gap or an
    // overlap.
    EXPECT_EQ(form->StatusBar()->Top(), view->Top() + view->Height());
}

// A 16-bit or grey picture is shown in its colours, not as the empty view.
TEST_F(AnnotateTest, DeepAndGreyPicturesAreShown) {
    for (TVLPixelFormat f : {vlRGB48, vl8g, vl16g}) {
        SCOPED_TRACE(int(f));
        TVLBitmap b;
        b.Allocate(100, 80, vl24RGB);
        // All three channels are equal, so the colour survives the change to grey and the order of
        // the bytes plays no part.
        b.Fill(VLFillValue(TColor(0x00C0C0C0)));
        b.SetPixelFormat(f);
        std::vector<uint8_t> png;
        ASSERT_TRUE(VLWritePNG(b, png));
        const std::string path = dir + "/deep.png";
        WriteBytes(path, png);
        Start("", path);
        // Whatever the depth of the file, the view holds the picture as 24-bit RGB after opening.
        EXPECT_EQ(view->VLBitmap()->PixelFormat(), vl24RGB);
        // Reads the pixel as painted in the window, in the middle of the picture. The tolerance of
        // 2 allows for rounding between the depths.
        const TColor shown = TVLHeadless::PixelAt(view, W(50, 40).X, W(50, 40).Y);
        EXPECT_NEAR(GetRValue(shown), 0xC0, 2);
        EXPECT_NEAR(GetGValue(shown), 0xC0, 2);
    }
}

// Esc ends the tool's work: an open polygon selection is closed and kept,
// as is its measurement; a polyline in progress ends.
TEST_F(AnnotateTest, EscEndsAnOpenPolygonAndAPolyline) {
    Start("", picture);
    Key('K');
    Click(10, 10);
    Click(40, 10);
    Click(40, 50);
    // Moves the open end of the polygon away from the last click; this position must not become a
    // fourth point when Esc closes the shape.
    TVLHeadless::MouseMove(view, W(60, 60).X, W(60, 60).Y);
    ASSERT_TRUE(view->DrawingPolygon());
    Key(VK_ESCAPE);
    EXPECT_FALSE(view->DrawingPolygon());
    EXPECT_TRUE(view->HasSelection());
    EXPECT_EQ(form->CurrentTool()->Key, 'K');
    EXPECT_EQ(view->SelectionPolygon().size(), 3u) << "every clicked point stays";
    TVLHeadless::MouseMove(view, W(100, 100).X, W(100, 100).Y);
    // The sides are 30 + 40 + 50, so the closing side back to the first point is counted.
    EXPECT_EQ(form->Measure(), "120.00 pixels") << "the closed triangle";

    Key('P');
    Click(100, 100);
    Click(150, 120);
    Click(200, 100);
    Key(VK_ESCAPE);
    // No creation is in progress any more, yet the three points clicked so far are kept as an
    // object.
    EXPECT_EQ(view->CreationState(), 0);
    ASSERT_EQ(view->ObjectsCount(), 1);
    EXPECT_EQ(view->ObjKind(view->GetObjFromIndex(0)), vlkPolyline);
    Key('Z', {ssCtrl});
    EXPECT_EQ(view->ObjectsCount(), 0) << "the polyline was one step";
}
