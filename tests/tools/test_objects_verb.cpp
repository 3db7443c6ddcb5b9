// vltool objects: every kind of object, made through the object store and
// saved, comes back field by field; damaged and wrong files are refused.
#include <map>

#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"
#include "vltool_fixture.h"

namespace {

// The raw text of one field of a one-line JSON object: a string with its
// quotes, an array with its brackets, or a bare number / literal.
std::string Field(const std::string& obj, const std::string& key) {
    // The quotes and the colon are part of the search, so a key matches only as a whole name:
    // looking for "x1" cannot stop at a longer key that contains it. The first match in the line
    // wins.
    const std::string tag = "\"" + key + "\": ";
    const size_t at = obj.find(tag);
    if (at == std::string::npos) return "<missing>";
    size_t i = at + tag.size(), j = i;
    if (obj[i] == '"') {
        // A backslash makes the loop step over the character after it, so an escaped quote does
        // not end the string. On leaving, j is at the closing quote, and j + 1 - i keeps both
        // quotes in the result.
        for (j = i + 1; j < obj.size() && obj[j] != '"'; ++j)
            if (obj[j] == '\\') ++j;
        return obj.substr(i, j + 1 - i);
    }
    if (obj[i] == '[') {
        // Depth lets nested arrays come back whole: for [[10, 20], [40, 20]] it runs 1, 2, 1, 2,
        // 1, 0 and the loop stops at the outer bracket, not at the first closing one.
        int depth = 0;
        for (; j < obj.size(); ++j) {
            if (obj[j] == '[') ++depth;
            if (obj[j] == ']' && --depth == 0) break;
        }
        return obj.substr(i, j + 1 - i);
    }
    while (j < obj.size() && obj[j] != ',' && obj[j] != '}') ++j;
    return obj.substr(i, j - i);
}

// The objects of the printed array, one line each.
std::vector<std::string> Objects(const std::string& out) {
    std::vector<std::string> v;
    size_t p = 0;
    // Each match starts at the newline before an object, so the opening bracket must be on a line
    // of its own for the first object to be found.
    while ((p = out.find("\n  {", p)) != std::string::npos) {
        const size_t e = out.find('\n', p + 1);
        v.push_back(out.substr(p + 1, e - p - 1));
        // The search resumes on the newline that ended this object, not after it, because that
        // same newline begins the match for the next one.
        p = e;
    }
    return v;
}

class ObjectsVerb : public TVLToolFixture {
  protected:
    // Runs the tool and returns its exit code; both output streams are replaced on every call, so
    // check them before the next run.
    int Exec(const std::string& args) {
        const TRun r = Run(args);
        out_ = r.out;
        err_ = r.err;
        return r.code;
    }
    // A view on `form` (which owns it) for making the files.
    static TVelloraVect* NewView(TForm& form) {
        // The headless platform is chosen before the view is built, so the tests need no real
        // display.
        TVLHeadless::Use();
        auto* v = new TVelloraVect(&form);
        v->SetParent(&form);
        return v;
    }
    std::string out_, err_;
};

} // namespace

TEST_F(ObjectsVerb, PrintsEveryKindFieldByField) {
    {
        // The form lives only in this inner block, so it and its view are gone before the tool
        // reads the saved files.
        TForm form(nullptr);
        TVelloraVect* v = NewView(form);
        v->VLBitmap()->Allocate(200, 100, vl24RGB);
        // The position in this list is the n of every check below: the names array and tests such
        // as n == 8 for the polyline rely on this order.
        const std::vector<TVLVObjectKind> kinds = {
            vlkLine,   vlkBox,   vlkEllipse,  vlkArc,   vlkText,      vlkMemo,
            vlkBitmap, vlkRuler, vlkPolyline, vlkAngle, vlkLineLabel, vlkExtended};
        TVLBitmap picture(4, 3, vl24RGB);
        for (size_t i = 0; i < kinds.size(); ++i) {
            const int n = static_cast<int>(i);
            // Properties are set on the template first, and AddNewObject then makes an object that
            // carries them. Text, picture and points are set afterwards through the returned
            // handle.
            v->SetObjKind(VLV_TEMPLATE_OBJECT, kinds[i]);
            // The four sides grow at different rates, so a swapped or shifted field shows up. For
            // n = 3 the rectangle is 13, 23, 56, 69.
            v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(10 + n, 20 + n, 50 + 2 * n, 60 + 3 * n));
            v->SetObjPenColor(VLV_TEMPLATE_OBJECT, RGBColor(0x12, 0x34, 0x50 + n));
            v->SetObjPenWidth(VLV_TEMPLATE_OBJECT, 1 + n);
            // There are six pen styles and eight brush styles, so the remainders walk through each
            // set and start again: n = 6 is a solid pen once more.
            v->SetObjPenStyle(VLV_TEMPLATE_OBJECT, static_cast<uint8_t>(n % 6));
            v->SetObjBrushColor(VLV_TEMPLATE_OBJECT,
                                n == 1 ? clBtnFace : RGBColor(0xAB, 0xCD, 0xEF));
            v->SetObjBrushStyle(VLV_TEMPLATE_OBJECT, static_cast<uint8_t>(n % 8));
            v->SetObjGroup(VLV_TEMPLATE_OBJECT, n < 2 ? 7 : 0);
            const int32_t h = v->AddNewObject(false);
            if (kinds[i] == vlkText || kinds[i] == vlkLineLabel || kinds[i] == vlkMemo)
                v->SetObjText(h, u"Gr\u00fc\u00dfe \"quoted\" back\\slash\ttab \u20ac");
            if (kinds[i] == vlkBitmap) v->SetObjBitmap(h, &picture);
            if (kinds[i] == vlkPolyline) {
                v->AddPolylinePoint(h, 10, 20);
                v->AddPolylinePoint(h, 40, 20);
                v->AddPolylinePoint(h, 40, 70);
                v->SetObjPolylineClosed(h, true);
            }
            if (kinds[i] == vlkAngle) {
                v->SetObjAnglePoint(h, 0, {100, 50});
                v->SetObjAnglePoint(h, 1, {150, 50});
                v->SetObjAnglePoint(h, 2, {150, 10});
            }
        }
        // Both formats are saved from the same view, so one set of expectations serves for the two
        // files.
        v->SaveObjectsToFile(P("all.vlv"));
        v->SaveAllToFile(P("all.all"));
    }
    for (const char* file : {"all.vlv", "all.all"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(Exec(std::string("objects ") + file), 0) << err_;
        EXPECT_EQ(err_, "");
        ASSERT_EQ(out_.substr(0, 1), "[");
        ASSERT_EQ(out_.substr(out_.size() - 3), "\n]\n");
        const std::vector<std::string> objs = Objects(out_);
        // This has to be an ASSERT, since the loop and the checks after it index twelve objects.
        ASSERT_EQ(objs.size(), 12u) << out_;
        const char* names[] = {"line",   "box",   "ellipse",  "arc",   "text",      "memo",
                               "bitmap", "ruler", "polyline", "angle", "linelabel", "extended"};
        const char* pens[] = {"solid", "dash", "dot", "dashdot", "dashdotdot", "clear"};
        const char* brushes[] = {"solid",     "clear",     "horizontal", "vertical",
                                 "fdiagonal", "bdiagonal", "cross",      "diagcross"};
        for (int n = 0; n < 12; ++n) {
            const std::string& o = objs[static_cast<size_t>(n)];
            SCOPED_TRACE(o);
            EXPECT_EQ(Field(o, "handle"), std::to_string(n));
            EXPECT_EQ(Field(o, "kind"), std::string("\"") + names[n] + "\"");
            if (n != 8) { // a polyline's box is the frame of its points
                EXPECT_EQ(Field(o, "x1"), std::to_string(10 + n));
                EXPECT_EQ(Field(o, "y1"), std::to_string(20 + n));
                EXPECT_EQ(Field(o, "x2"), std::to_string(50 + 2 * n));
                EXPECT_EQ(Field(o, "y2"), std::to_string(60 + 3 * n));
            }
            // The text needs nine characters and a terminator, for example "#123453" with its
            // quotes for n = 3.
            char pen[16];
            std::snprintf(pen, sizeof pen, "\"#1234%02X\"", 0x50 + n);
            EXPECT_EQ(Field(o, "pen_color"), pen);
            EXPECT_EQ(Field(o, "pen_width"), std::to_string(1 + n));
            EXPECT_EQ(Field(o, "pen_style"), std::string("\"") + pens[n % 6] + "\"");
            // A system colour comes out as the colour it stands for.
            EXPECT_EQ(Field(o, "brush_color"), n == 1 ? "\"#D4D0C8\"" : "\"#ABCDEF\"");
            EXPECT_EQ(Field(o, "brush_style"), std::string("\"") + brushes[n % 8] + "\"");
            EXPECT_EQ(Field(o, "group"), n < 2 ? "7" : "0");
            EXPECT_EQ(Field(o, "layer"), "0");
            // These are the text, memo and line label objects, the same three kinds that were
            // given a text above.
            const bool hasText = n == 4 || n == 5 || n == 10;
            if (hasText) {
                // Non-ASCII letters are expected as plain UTF-8, while quotes, backslashes and the
                // tab are escaped. The literal is split before the e because e is a hex digit and
                // would otherwise be read as part of \x9F.
                EXPECT_EQ(Field(o, "text"),
                          "\"Gr\xC3\xBC\xC3\x9F"
                          "e \\\"quoted\\\" back\\\\slash\\u0009tab \xE2\x82\xAC\"");
            } else if (n != 11 && n != 7) {
                // Kinds without text print null; the ruler (7) and the extended object (11) are
                // left out of this check.
                EXPECT_EQ(Field(o, "text"), "null");
            }
        }
        EXPECT_EQ(Field(objs[8], "points"), "[[10, 20], [40, 20], [40, 70]]");
        EXPECT_EQ(Field(objs[8], "closed"), "true");
        EXPECT_EQ(Field(objs[9], "points"), "[[100, 50], [150, 50], [150, 10]]");
        // A box has no points key at all, rather than an empty or null one.
        EXPECT_EQ(Field(objs[1], "points"), "<missing>");
    }
}

TEST_F(ObjectsVerb, EmptyLayerPrintsAnEmptyArray) {
    {
        TForm form(nullptr);
        TVelloraVect* v = NewView(form);
        v->SaveObjectsToFile(P("none.vlv"));
    }
    ASSERT_EQ(Exec("objects none.vlv"), 0) << err_;
    // With no objects the brackets stay on one line, unlike the filled array, which closes on its
    // own line.
    EXPECT_EQ(out_, "[]\n");
}

TEST_F(ObjectsVerb, BadInputExitsOneAndUsageErrorsTwoWithNothingOnStdout) {
    {
        TForm form(nullptr);
        TVelloraVect* v = NewView(form);
        v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkBox);
        for (int i = 0; i < 20; ++i) v->AddNewObject(false);
        v->SaveObjectsToFile(P("good.vlv"));
    }
    std::vector<uint8_t> bytes = Read("good.vlv");
    // The file must be long enough for the half cut and the overwriting from byte 16 to damage
    // real content.
    ASSERT_GT(bytes.size(), 64u);
    // Cut in half, and with its body overwritten.
    Write("cut.vlv", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    std::vector<uint8_t> garbled = bytes;
    // The first 16 bytes stay as saved, so the file is still taken for an objects file and fails
    // with "cannot read", not with the "neither" message that plain text gets. The product wraps
    // to a byte: i = 16 gives 592, stored as 80.
    for (size_t i = 16; i < garbled.size(); ++i) garbled[i] = static_cast<uint8_t>(i * 37);
    Write("garbled.vlv", garbled);
    Write("text.vlv", {'h', 'e', 'l', 'l', 'o'});
    std::filesystem::create_directory(P("folder.vlv"));
    // Code 1 is for a file whose content is refused, code 2 for a wrong command line, which
    // includes a missing file or a folder given as the file.
    struct TCase {
        const char* args;
        int code;
        const char* message;
    };
    for (const TCase& tc :
         {TCase{"objects cut.vlv", 1, "cannot read"},
          TCase{"objects garbled.vlv", 1, "cannot read"},
          TCase{"objects text.vlv", 1, "neither a vector objects file"},
          TCase{"objects", 2, "FILE"}, TCase{"objects missing.vlv", 2, "missing.vlv"},
          TCase{"objects folder.vlv", 2, "folder.vlv"}, TCase{"objects good.vlv extra", 2, ""},
          TCase{"objects good.vlv --zoom 2", 2, "--zoom"}}) {
        SCOPED_TRACE(tc.args);
        EXPECT_EQ(Exec(tc.args), tc.code) << err_;
        EXPECT_EQ(out_, "");
        EXPECT_NE(err_.find(tc.message), std::string::npos) << err_;
        // A single newline means the whole error fits on one line, with no usage text after it.
        EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << "one line";
    }
}
