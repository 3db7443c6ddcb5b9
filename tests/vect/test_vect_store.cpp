// The object store on its own: handles, copying, removal, properties,
// the picture pool, polylines and change events.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "bitmap/vlbitmap.h"
#include "common/vl_exception.h"
#include "vect/vlvect_store.h"

namespace {

// A store that counts repaints and measures texts as 7 x 13 pixels per
// character, so fitting is predictable without fonts.
class TestStore : public TVLVObjectStore {
  public:
    // Adding an object repaints too, so tests that check this counter set it to zero just before
    // the call they measure.
    int repaints = 0;
    int undoSteps = 0;
    using TVLVObjectStore::RecomputeUnitSizes;

  protected:
    void RepaintObjects() override { ++repaints; }
    void SaveObjectUndo() override { ++undoSteps; }
    // The width is 7 times the number of characters and the font is ignored, so "abcd" measures 28
    // x 13. A record without a text measures 0 x 13 instead of dereferencing an empty optional.
    TSize MeasureObjectText(const TVLVObjectRecord& r) override {
        return TSize{7 * static_cast<int>(r.Text ? r.Text->size() : 0), 13};
    }
};

// Runs f and returns the message of the EVLException it throws. An empty result means that nothing
// was thrown. Exceptions of other types are not caught here, so they reach the test framework and
// fail the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EVLException& e) {
        return e.what();
    }
    return "";
}

// Builds a picture whose bytes follow from the seed: byte x of row y is seed + x + y, wrapped to 8
// bits. Equal seeds therefore give separate bitmaps with equal pixels, which is what the pool
// tests need, and the first byte of row 0 is the seed itself.
std::unique_ptr<TVLBitmap> Picture(uint8_t seed, int w = 4, int h = 3) {
    auto b = std::make_unique<TVLBitmap>(w, h, vl24RGB);
    // x counts bytes, not pixels: a 24-bit row has three bytes per pixel, so the default 4 pixels
    // take 12 bytes.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) b->ScanLine(y)[x] = static_cast<uint8_t>(seed + x + y);
    return b;
}

// Adds the box by way of the template and returns the new handle. The template keeps the kind and
// coordinates written here, because AddNewObject(false) does not reset it, so they also apply to
// objects added later without setting them again.
int32_t AddBox(TestStore& s, int x1, int y1, int x2, int y2) {
    TVLVObjectRecord& t = s.TemplateObject();
    t.Kind = vlkBox;
    t.X1 = x1;
    t.Y1 = y1;
    t.X2 = x2;
    t.Y2 = y2;
    return s.AddNewObject(false);
}

} // namespace

TEST(VectStore, FreshStoreResolvesOnlyTheTemplate) {
    TestStore s;
    EXPECT_EQ(s.ObjectsCount(), 0);
    EXPECT_FALSE(s.HeapAllocated());
    EXPECT_EQ(s.GetObjectRecord(VLV_TEMPLATE_OBJECT), &s.TemplateObject());
    EXPECT_EQ(s.GetObjectRecord(VLV_ALL_OBJECTS), nullptr);
    EXPECT_EQ(s.GetObjectRecord(VLV_NO_OBJECT), nullptr);
    // Without a heap, handle 0 and "last added" fail on the missing heap, while -5 is no known
    // handle and is refused as an index. The two messages tell these cases apart.
    EXPECT_EQ(ErrorOf([&] { s.GetObjectRecord(0); }), "Invalid Object Heap");
    EXPECT_EQ(ErrorOf([&] { s.GetObjectRecord(VLV_LAST_ADDED_OBJECT); }), "Invalid Object Heap");
    EXPECT_EQ(ErrorOf([&] { s.GetObjectRecord(-5); }), "Invalid object index");
    // Getters need a record: "all" and "none" are refused.
    EXPECT_EQ(ErrorOf([&] { s.ObjLeft(VLV_ALL_OBJECTS); }), "Invalid object index");
}

// ResolveHandle translates only "last added" into a real index, here 1. Template, "all" and "none"
// pass through unchanged, and the remaining values are refused. "Selected objects" is refused as
// well, although RemoveObject accepts it.
TEST(VectStore, HandleResolutionWithObjects) {
    TestStore s;
    AddBox(s, 0, 0, 1, 1);
    AddBox(s, 5, 5, 6, 6);
    struct Case {
        int32_t handle;
        int32_t resolved; // -100: error
        const char* error;
    } cases[] = {
        {0, 0, ""},
        {1, 1, ""},
        {VLV_LAST_ADDED_OBJECT, 1, ""},
        {VLV_TEMPLATE_OBJECT, VLV_TEMPLATE_OBJECT, ""},
        {VLV_ALL_OBJECTS, VLV_ALL_OBJECTS, ""},
        {VLV_NO_OBJECT, VLV_NO_OBJECT, ""},
        {2, -100, "Invalid object index"},
        {1000, -100, "Invalid object index"},
        {VLV_SELECTED_OBJECTS, -100, "Invalid object index"},
        {-7, -100, "Invalid object index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        if (c.resolved == -100)
            EXPECT_EQ(ErrorOf([&] { s.ResolveHandle(c.handle); }), c.error);
        else
            EXPECT_EQ(s.ResolveHandle(c.handle), c.resolved);
    }
}

TEST(VectStore, RemovedHandlesNeverResolve) {
    TestStore s;
    // The left edge equals the handle, so ObjLeft(h) == h later proves that a handle still reaches
    // its own record.
    for (int i = 0; i < 5; ++i) AddBox(s, i, i, i + 10, i + 10);
    s.RemoveObject(3);
    EXPECT_EQ(ErrorOf([&] { s.ObjLeft(3); }), "Invalid object index");
    for (int h : {0, 1, 2, 4}) EXPECT_EQ(s.ObjLeft(h), h);
    EXPECT_EQ(s.ObjectsCount(), 4);
    // The hole at 3 is not filled: the new object goes behind the last slot, so an old handle 3
    // cannot suddenly mean another object.
    EXPECT_EQ(AddBox(s, 0, 0, 1, 1), 5);

    // Removing the last heap record gives its slot back.
    s.RemoveObject(5);
    EXPECT_EQ(AddBox(s, 0, 0, 1, 1), 5);
    s.RemoveObject(5);
    s.RemoveObject(4);
    // The heap now ends with the dead slot 3: the last added object is the
    // last live record, never the freed one.
    EXPECT_EQ(s.ResolveHandle(VLV_LAST_ADDED_OBJECT), 2);
    s.RemoveObject(0);
    s.RemoveObject(1);
    s.RemoveObject(2);
    // The heap still exists here although no record in it is live, so the failure is an invalid
    // index and not a missing heap.
    EXPECT_EQ(ErrorOf([&] { s.ResolveHandle(VLV_LAST_ADDED_OBJECT); }), "Invalid object index");
    // Seven objects were added and seven removed up to here. Seven steps in total means that
    // adding and removing do not both save one.
    EXPECT_EQ(s.undoSteps, 7);
}

TEST(VectStore, ManyObjectsKeepHandlesAndOrder) {
    TestStore s;
    // ASSERT stops at the first wrong handle, which keeps one early error from being reported
    // hundreds of times.
    for (int i = 0; i < 513; ++i) ASSERT_EQ(AddBox(s, i, 0, i + 1, 1), i);
    EXPECT_EQ(s.ObjectsCount(), 513);
    for (int i = 0; i < 513; ++i) {
        ASSERT_EQ(s.GetObjFromIndex(i), i);
        ASSERT_EQ(s.ObjLeft(i), i);
    }
    // A position outside the drawing order gives -1 instead of an exception, unlike an invalid
    // handle.
    EXPECT_EQ(s.GetObjFromIndex(513), -1);
    EXPECT_EQ(s.GetObjFromIndex(-1), -1);
}

// Removing everything also drops the picture of the removed object. The pool shrinks to the
// template's entry at index 0, recognised by its width of 64, as the object's picture was only 4
// pixels wide.
TEST(VectStore, RemoveAllFreesTheHeapAndKeepsTheTemplatePicture) {
    TestStore s;
    auto pic = Picture(10);
    int32_t h = AddBox(s, 0, 0, 5, 5);
    s.SetObjKind(h, vlkBitmap);
    s.SetObjBitmap(h, pic.get());
    s.RemoveAllObjects();
    EXPECT_FALSE(s.HeapAllocated());
    EXPECT_EQ(ErrorOf([&] { s.ObjLeft(0); }), "Invalid Object Heap");
    ASSERT_EQ(s.BitmapPool().size(), 1u);
    EXPECT_EQ(s.TemplateObject().BitmapIndex, 0);
    EXPECT_EQ(s.BitmapPool()[0].RefCount, 1);
    ASSERT_NE(s.PoolBitmap(0), nullptr);
    EXPECT_EQ(s.PoolBitmap(0)->Width(), 64);
}

TEST(VectStore, TemplateDefaults) {
    TestStore s;
    const TVLVObjectRecord& t = s.TemplateObject();
    // Both corners belong to the object, so 0 to 63 spans 64 pixels.
    EXPECT_EQ(TRect(t.X1, t.Y1, t.X2, t.Y2), TRect(0, 0, 63, 63));
    EXPECT_EQ(t.Kind, vlkNone);
    EXPECT_EQ(t.Transparency, 255);
    EXPECT_EQ(t.ShapeWidth, 10);
    EXPECT_EQ(t.ShapeHeight, 20);
    EXPECT_EQ(t.LabelPosition, 1);
    EXPECT_EQ(t.LabelShape, 1);
    EXPECT_EQ(t.PenStyle, VLV_PEN_SOLID);
    EXPECT_EQ(t.PenWidth, 1);
    EXPECT_EQ(t.BrushColor, clWhite);
    EXPECT_EQ(t.BrushStyle, VLV_BRUSH_CLEAR);
    // This is 2 pi, a full turn in radians.
    EXPECT_DOUBLE_EQ(t.ArcEndAngle, 6.283185307179586);
    EXPECT_EQ(t.CurveCharAngle, -10);
    EXPECT_TRUE(t.MemoSingleFont);
    EXPECT_TRUE(t.TextEditable);
    EXPECT_EQ(t.Style, VLVDefaultObjectStyle());
    // 15 is binary 1111, so the four lowest style flags are set.
    EXPECT_EQ(t.Style.Bits(), 15u);
    EXPECT_EQ(t.RulerType, 2);
    EXPECT_EQ(t.AnglePoints[1], TPoint(50, 0));
    EXPECT_EQ(t.AnglePoints[2], TPoint(50, 50));
    EXPECT_FALSE(t.SoftShadow.Enabled);
    EXPECT_DOUBLE_EQ(t.SoftShadow.Radius, 3.0);
    EXPECT_EQ(t.SoftShadow.Intensity, 100);
    // The template starts with a font but no text. Choosing a text kind creates the text, as
    // TextKindsGetTextAndFont shows.
    EXPECT_FALSE(t.Text.has_value());
    ASSERT_TRUE(t.Font.has_value());
    EXPECT_EQ(t.Font->Face(), u"Arial");
    EXPECT_EQ(t.BitmapIndex, 0);
    EXPECT_EQ(s.BitmapPool()[0].RefCount, 1);
    EXPECT_EQ(s.MUnit(), vluPIXELS);
    EXPECT_DOUBLE_EQ(s.UnitSizeX(), 1.0);
    EXPECT_TRUE(s.ShareBitmaps());
}

// Every setter in the table is run on the template first, which must not repaint, and then on a
// real object, which must repaint exactly once. A setter that reached the repaint twice through
// another setter would fail here.
TEST(VectStore, SettersRepaintUnlessTemplate) {
    TestStore s;
    int32_t h = AddBox(s, 10, 20, 50, 60);
    struct Case {
        const char* name;
        std::function<void(int32_t)> set;
    } cases[] = {
        {"PenColor", [&](int32_t x) { s.SetObjPenColor(x, clRed); }},
        {"PenWidth", [&](int32_t x) { s.SetObjPenWidth(x, 3); }},
        {"BrushStyle", [&](int32_t x) { s.SetObjBrushStyle(x, VLV_BRUSH_SOLID); }},
        {"Transparency", [&](int32_t x) { s.SetObjTransparency(x, 100); }},
        {"Left", [&](int32_t x) { s.SetObjLeft(x, 5); }},
        {"Top", [&](int32_t x) { s.SetObjTop(x, 5); }},
        {"Kind", [&](int32_t x) { s.SetObjKind(x, vlkEllipse); }},
        {"Text", [&](int32_t x) { s.SetObjText(x, u"abc"); }},
        {"Layer", [&](int32_t x) { s.SetObjLayer(x, 2); }},
        {"Style", [&](int32_t x) { s.SetObjStyle(x, TVLVObjectStyle{vlvsVisible}); }},
        {"Bitmap", [&](int32_t x) { s.SetObjBitmap(x, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the repaints left by AddBox and by the case before.
        s.repaints = 0;
        c.set(VLV_TEMPLATE_OBJECT);
        EXPECT_EQ(s.repaints, 0);
        c.set(h);
        EXPECT_EQ(s.repaints, 1);
    }
}

TEST(VectStore, GeometrySettersKeepTheSize) {
    TestStore s;
    int32_t h = AddBox(s, 10, 20, 50, 60);
    s.SetObjLeft(h, 100);
    s.SetObjTop(h, -5);
    // The box was 40 x 40. Left 100 gives right 140, and top -5 gives bottom 35; negative
    // positions are not clamped.
    EXPECT_EQ(s.ObjRect(h), TRect(100, -5, 140, 35));
}

TEST(VectStore, TextKindsGetTextAndFont) {
    TestStore s;
    int32_t h = AddBox(s, 0, 0, 10, 10);
    // Takes the font away so that the next change of kind has to supply one. A ruler needs a font
    // but no text, while a line label needs both.
    s.GetObjectRecord(h)->Font.reset();
    s.SetObjKind(h, vlkRuler);
    EXPECT_TRUE(s.GetObjectRecord(h)->Font.has_value());
    EXPECT_FALSE(s.GetObjectRecord(h)->Text.has_value());
    s.SetObjKind(h, vlkLineLabel);
    ASSERT_TRUE(s.GetObjectRecord(h)->Text.has_value());
    EXPECT_EQ(*s.GetObjectRecord(h)->Text, u"");
    // An existing text stays.
    s.SetObjText(h, u"keep");
    s.SetObjKind(h, vlkText);
    EXPECT_EQ(s.ObjText(h), u"keep");
}

TEST(VectStore, ObjTextDropsCarriageReturnsAndMemoFormats) {
    TestStore s;
    int32_t h = AddBox(s, 0, 0, 10, 10);
    s.SetObjKind(h, vlkMemo);
    TVLVObjectRecord& r = *s.GetObjectRecord(h);
    r.MemoCharFormats.resize(1);
    // One character format, used by both of two characters. These indexes belong to the old text,
    // so setting a new one has to drop them together with the formats.
    r.MemoCharFormatIndex = {0, 0};
    // Both carriage returns go, the one before the line feed and the lone one at the end, so five
    // characters become three.
    s.SetObjText(h, u"A\r\nB\r");
    EXPECT_EQ(s.ObjText(h), u"A\nB");
    EXPECT_TRUE(r.MemoCharFormats.empty());
    EXPECT_TRUE(r.MemoCharFormatIndex.empty());
}

TEST(VectStore, FitObjectToTextOnlyFitsStraightTexts) {
    TestStore s;
    int32_t text = AddBox(s, 10, 20, 11, 21);
    s.SetObjKind(text, vlkText);
    s.SetObjText(text, u"abcd");
    s.FitObjectToText(text);
    // Four characters are 28 wide and 13 high: 10 + 28 = 38 and 20 + 13 = 33. The top left corner
    // stays in place.
    EXPECT_EQ(s.ObjRect(text), TRect(10, 20, 38, 33));

    int32_t box = AddBox(s, 1, 2, 3, 4);
    int32_t memo = AddBox(s, 1, 2, 3, 4);
    s.SetObjKind(memo, vlkMemo);
    s.SetObjText(memo, u"memo");
    int32_t curved = AddBox(s, 1, 2, 3, 4);
    s.SetObjKind(curved, vlkText);
    s.SetObjText(curved, u"xy");
    // Curve points turn a plain text into a curved one, which keeps its box when asked to fit.
    s.SetObjCurvePoints(curved, {{0, 0}, {1, 1}});
    for (int32_t h : {box, memo, curved}) {
        s.FitObjectToText(h);
        EXPECT_EQ(s.ObjRect(h), TRect(1, 2, 3, 4));
    }

    // With TextAutoSize the text setter refits.
    s.SetObjTextAutoSize(text, true);
    s.SetObjText(text, u"ab");
    // Two characters are 14 wide, so the right edge moves from 38 back to 24: the refit shrinks as
    // well as grows.
    EXPECT_EQ(s.ObjRect(text), TRect(10, 20, 24, 33));
}

TEST(VectStore, CopyingFollowsTheKindRules) {
    TestStore s;
    TVLVObjectRecord& t = s.TemplateObject();
    t.Kind = vlkLine;
    // The corners are reversed on both axes, so the line and the box made from the same template
    // values show whether a kind orders its corners.
    t.X1 = 50;
    t.Y1 = 40;
    t.X2 = 10;
    t.Y2 = 5;
    int32_t line = s.AddNewObject(false);
    EXPECT_EQ(s.ObjRect(line), TRect(50, 40, 10, 5)); // lines keep their direction
    t.Kind = vlkBox;
    int32_t box = s.AddNewObject(false);
    EXPECT_EQ(s.ObjRect(box), TRect(10, 5, 50, 40)); // boxes are ordered

    char data[4] = {1, 2, 3, 4};
    s.SetObjUserData(box, data);
    int32_t copy = s.AddObjectCopy(*s.GetObjectRecord(box));
    EXPECT_EQ(s.ObjUserData(copy), nullptr); // user data is never copied
    // A box takes no picture reference, even though the template it came from refers to entry 0.
    // -1 stands for no picture.
    EXPECT_EQ(s.GetObjectRecord(copy)->BitmapIndex, -1);
    EXPECT_FALSE(s.GetObjectRecord(copy)->Text.has_value());

    t.Kind = vlkText;
    t.Text.reset();
    int32_t text = s.AddNewObject(false);
    ASSERT_TRUE(s.GetObjectRecord(text)->Text.has_value()); // text kinds always get a text
    EXPECT_TRUE(s.GetObjectRecord(text)->Font.has_value());
}

TEST(VectStore, AddNewObjectWithResetKeepsKindTextAndPicture) {
    TestStore s;
    s.SetObjKind(VLV_TEMPLATE_OBJECT, vlkText);
    s.SetObjText(VLV_TEMPLATE_OBJECT, u"hello");
    s.SetObjPenColor(VLV_TEMPLATE_OBJECT, clRed);
    s.SetObjRect(VLV_TEMPLATE_OBJECT, TRect(5, 5, 9, 9));
    s.repaints = 0;
    // With true, the template is reset after the object has been made from it: the object gets the
    // red pen, while the template's pen and box return to their defaults. Kind, text and picture
    // survive the reset.
    int32_t h = s.AddNewObject(true);
    EXPECT_EQ(s.repaints, 1);
    EXPECT_EQ(s.ObjPenColor(h), clRed);
    const TVLVObjectRecord& t = s.TemplateObject();
    EXPECT_EQ(t.Kind, vlkText);
    EXPECT_EQ(*t.Text, u"hello");
    EXPECT_EQ(t.BitmapIndex, 0);
    EXPECT_EQ(t.PenColor, clWhite);
    EXPECT_EQ(TRect(t.X1, t.Y1, t.X2, t.Y2), TRect(0, 0, 63, 63));
}

TEST(VectStore, PicturePoolSharesEqualPictures) {
    TestStore s;
    // a and b are separate bitmaps with the same pixels, so sharing them requires comparing
    // contents and not pointers.
    auto a = Picture(1), b = Picture(1), other = Picture(2);
    int32_t h1 = AddBox(s, 0, 0, 5, 5), h2 = AddBox(s, 0, 0, 5, 5), h3 = AddBox(s, 0, 0, 5, 5);
    for (int32_t h : {h1, h2, h3}) s.SetObjKind(h, vlkBitmap);
    s.SetObjBitmap(h1, a.get());
    s.SetObjBitmap(h2, b.get());
    s.SetObjBitmap(h3, other.get());
    const int32_t shared = s.GetObjectRecord(h1)->BitmapIndex;
    EXPECT_EQ(s.GetObjectRecord(h2)->BitmapIndex, shared);
    EXPECT_NE(s.GetObjectRecord(h3)->BitmapIndex, shared);
    // One reference each for h1 and h2. The template does not count here, as it holds entry 0.
    EXPECT_EQ(s.BitmapPool()[shared].RefCount, 2);
    EXPECT_NE(s.ObjBitmap(h1), a.get()); // the caller keeps its own picture

    // Copying a picture object shares its entry too.
    int32_t copy = s.AddObjectCopy(*s.GetObjectRecord(h1));
    EXPECT_EQ(s.BitmapPool()[shared].RefCount, 3);

    s.RemoveObject(h1);
    s.RemoveObject(copy);
    EXPECT_EQ(s.BitmapPool()[shared].RefCount, 1);
    ASSERT_NE(s.ObjBitmap(h2), nullptr);
    EXPECT_EQ(s.ObjBitmap(h2)->ScanLine(0)[0], 1);
    s.RemoveObject(h2);
    // The emptied entry stays in the pool as a free slot, so the indexes held by other records
    // remain valid.
    EXPECT_EQ(s.PoolBitmap(shared), nullptr); // the last reference frees it
    EXPECT_EQ(s.BitmapPool()[shared].RefCount, 0);

    // A freed entry is taken again first.
    int32_t h4 = AddBox(s, 0, 0, 1, 1);
    s.SetObjKind(h4, vlkBitmap);
    s.SetObjBitmap(h4, a.get());
    EXPECT_EQ(s.GetObjectRecord(h4)->BitmapIndex, shared);
}

// With sharing off, even the same bitmap assigned twice gives two entries, and copying an object
// duplicates its picture into an entry with a count of 1.
TEST(VectStore, PicturePoolWithoutSharingCopies) {
    TestStore s;
    s.SetShareBitmaps(false);
    auto a = Picture(1);
    int32_t h1 = AddBox(s, 0, 0, 5, 5), h2 = AddBox(s, 0, 0, 5, 5);
    for (int32_t h : {h1, h2}) {
        s.SetObjKind(h, vlkBitmap);
        s.SetObjBitmap(h, a.get());
    }
    EXPECT_NE(s.GetObjectRecord(h1)->BitmapIndex, s.GetObjectRecord(h2)->BitmapIndex);
    int32_t copy = s.AddObjectCopy(*s.GetObjectRecord(h1));
    EXPECT_NE(s.GetObjectRecord(copy)->BitmapIndex, s.GetObjectRecord(h1)->BitmapIndex);
    EXPECT_EQ(s.BitmapPool()[s.GetObjectRecord(copy)->BitmapIndex].RefCount, 1);
}

TEST(VectStore, PolylineMappingRoundsHalvesToEven) {
    TestStore s;
    TVLVObjectRecord r;
    r.Kind = vlkPolyline;
    r.PolylinePoints = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 2}};
    // The scale is the box size divided by the size of these bounds: (12 - 10) / 4 = 0.5 across
    // and (26 - 20) / 4 = 1.5 down.
    r.PolylineBounds = TRect(0, 0, 4, 4);
    r.X1 = 10;
    r.Y1 = 20;
    r.X2 = 12; // scale 0.5
    r.Y2 = 26; // scale 1.5
    struct Case {
        TPoint in, out;
    } cases[] = {
        {{0, 0}, {10, 20}}, {{1, 1}, {10, 22}}, // 0.5 -> 0, 1.5 -> 2
        {{3, 3}, {12, 24}},                     // 1.5 -> 2, 4.5 -> 4
        {{4, 4}, {12, 26}}, {{5, 2}, {12, 23}}, // 2.5 -> 2, 3 -> 3
    };
    // Each vertex becomes box origin + Round((vertex - bounds origin) x scale). For {5, 2} that is
    // 10 + Round(2.5) = 12 and 20 + 3 = 23; rounding halves up would give 13. Its x lies outside
    // the bounds and is still mapped, not clamped.
    for (const Case& c : cases) EXPECT_EQ(TVLVObjectStore::MapPolylinePoint(r, c.in), c.out);

    // A frame of one column maps with scale 1.0 horizontally.
    r.PolylineBounds = TRect(7, 0, 7, 4);
    // Bounds of zero width would mean dividing by zero, hence the fixed scale. Here x is 10 + (7 -
    // 7) = 10 and y is 20 + 2 x 1.5 = 23.
    EXPECT_EQ(TVLVObjectStore::MapPolylinePoint(r, {7, 2}), TPoint(10, 23));
}

TEST(VectStore, AddPolylinePointGrowsTheBox) {
    TestStore s;
    // The box starts as the single point that is added first, so its later size comes from the
    // vertices alone.
    int32_t h = AddBox(s, 10, 10, 10, 10);
    s.SetObjKind(h, vlkPolyline);
    s.AddPolylinePoint(h, 10, 10);
    s.AddPolylinePoint(h, 10, 10); // the same point again is not stored
    s.AddPolylinePoint(h, 30, 5);
    s.AddPolylinePoint(h, 0, 40);
    EXPECT_EQ(s.ObjPolylinePointsCount(h), 3);
    EXPECT_EQ(s.ObjRect(h), TRect(0, 5, 30, 40));
    EXPECT_EQ(s.GetObjectRecord(h)->PolylineBounds, TRect(0, 5, 30, 40));
    EXPECT_EQ(s.ObjPolylinePoints(h, 1), TPoint(30, 5));
    // An index out of range gives (-1, -1) and does not throw.
    EXPECT_EQ(s.ObjPolylinePoints(h, 3), TPoint(-1, -1));
    EXPECT_EQ(s.ObjPolylinePoints(h, -1), TPoint(-1, -1));
    EXPECT_GE(s.GetObjectRecord(h)->PolylineCapacity, 3);

    // Moving the box moves the mapped vertices; normalising stores the box
    // of the mapped vertices.
    s.SetObjLeft(h, 100);
    // The stored vertex is still (10, 10). The bounds start at 0 and the box now at 100 with the
    // same width, so x maps to 100 + 10 = 110.
    EXPECT_EQ(s.ObjPolylinePoints(h, 0), TPoint(110, 10));
    TVLVObjectStore::NormalizePolyline(*s.GetObjectRecord(h));
    // The mapped vertices already fill the box, so normalising leaves it as it was.
    EXPECT_EQ(s.ObjRect(h), TRect(100, 5, 130, 40));
    TVLVObjectStore::ClearPolylinePoints(*s.GetObjectRecord(h));
    EXPECT_EQ(s.ObjPolylinePointsCount(h), 0);
    EXPECT_EQ(s.GetObjectRecord(h)->PolylineBounds, TRect());
}

TEST(VectStore, ChangeEventsLatch) {
    TestStore s;
    int before = 0, after = 0;
    s.OnBeforeVectorialChanged = [&](TObject*) { ++before; };
    s.OnVectorialChanged = [&](TObject*) { ++after; };
    s.DoBeforeVectorialChanged();
    // The second call is swallowed: the "before" event fires once per change and is armed again by
    // DoVectorialChanged.
    s.DoBeforeVectorialChanged();
    EXPECT_EQ(before, 1);
    s.DoVectorialChanged();
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(s.ChangedMark());
    s.DoBeforeVectorialChanged();
    EXPECT_EQ(before, 2);
}

TEST(VectStore, RemovingASelectedGroupMemberDeselectsTheGroup) {
    TestStore s;
    int32_t a = AddBox(s, 0, 0, 1, 1), b = AddBox(s, 0, 0, 1, 1), c = AddBox(s, 0, 0, 1, 1);
    s.SetObjGroup(a, 7);
    s.SetObjGroup(b, 7);
    int selects = 0;
    s.OnSelectObject = [&](TObject*) { ++selects; };
    s.SelectObj(a);
    EXPECT_EQ(s.SelectedObjCount(), 2); // the group comes along
    s.SelectObj(c);
    // Removing a also deselects b, the other member of group 7, so that no part of a group stays
    // selected. Only c is left.
    s.RemoveObject(a);
    EXPECT_EQ(s.SelectedObjCount(), 1);
    EXPECT_EQ(s.SelectedObj(0), c);
    EXPECT_EQ(s.SelectedObj(1), -1);
    // One event each for selecting a with its group, selecting c and removing a. Members that come
    // along raise no event of their own.
    EXPECT_EQ(selects, 3);
    // The selection holds only c now, so b survives although it was selected earlier.
    s.RemoveObject(VLV_SELECTED_OBJECTS);
    EXPECT_EQ(s.ObjectsCount(), 1);
    EXPECT_EQ(s.GetObjFromIndex(0), b);
}

TEST(VectStore, DrawingOrderAndExtent) {
    TestStore s;
    EXPECT_EQ(s.ObjectsExtent(), TRect());
    int32_t a = AddBox(s, 0, 0, 9, 4), b = AddBox(s, 3, 3, 20, 30), c = AddBox(s, 1, 1, 2, 2);
    // Object corners are inclusive but the extent's right and bottom are exclusive, so the box
    // ending at 20, 30 gives 21, 31.
    EXPECT_EQ(s.ObjectsExtent(), TRect(0, 0, 21, 31));
    s.BringObjectToFront(a);
    // The list runs from back to front: the object brought to the front comes last, and
    // ObjectIndex is the position in this list.
    EXPECT_EQ(s.ObjectList(), (std::vector<int32_t>{b, c, a}));
    s.SendObjectToBack(c);
    EXPECT_EQ(s.ObjectList(), (std::vector<int32_t>{c, b, a}));
    EXPECT_EQ(s.ObjectIndex(a), 2);
}

TEST(VectStore, UnitSizes) {
    TestStore s;
    double x = 0, y = 0;
    s.UnitSizes(vluINCHES, x, y);
    // Sizes are units per pixel at 96 pixels per inch, so a pixel is 1/96 inch or 2.54/96
    // centimetres.
    EXPECT_DOUBLE_EQ(x, 1.0 / 96);
    s.UnitSizes(vluCENTIMETERS, x, y);
    EXPECT_DOUBLE_EQ(y, 2.54 / 96);
    s.SetUnitScale(2.0);
    s.UnitSizes(vluPIXELS, x, y);
    // The scale multiplies every unit, pixels included.
    EXPECT_DOUBLE_EQ(x, 2.0);
    s.SetMUnit(vluMILLIMETERS);
    // Changing the unit of the store also changes the unit that new rulers take from the template.
    EXPECT_EQ(s.TemplateObject().RulerUnit, vluMILLIMETERS);
    EXPECT_DOUBLE_EQ(s.UnitSizeX(), 2.0 * 25.4 / 96);
}

TEST(VectStore, OwnedUserDataIsCopiedIn) {
    TestStore s;
    int32_t h = AddBox(s, 0, 0, 1, 1);
    uint8_t bytes[3] = {9, 8, 7};
    // The length comes first: with a length set, the store copies that many bytes into a buffer of
    // its own, so the caller's array may go away afterwards.
    s.SetObjUserDataLength(h, 3);
    s.SetObjUserData(h, bytes);
    ASSERT_NE(s.ObjUserData(h), nullptr);
    EXPECT_NE(s.ObjUserData(h), static_cast<void*>(bytes));
    EXPECT_EQ(std::memcmp(s.ObjUserData(h), bytes, 3), 0);
    s.RemoveObject(h); // frees the owned buffer (LeakSanitizer checks)
}

TEST(VectStore, CharFormatLayout) {
    TVLCharFormat f;
    f.SetName("Tahoma");
    // The name is stored with its length in the first byte, 6 for "Tahoma". One byte counts to 255
    // at most, which is why the 300 characters below are cut to 255.
    EXPECT_EQ(f.FontName[0], 6);
    EXPECT_EQ(f.Name(), "Tahoma");
    f.SetName(std::string(300, 'x'));
    EXPECT_EQ(f.Name().size(), 255u);
    TVLVLogFont lf;
    lf.SetFace(std::u16string(40, u'a'));
    // A longer face name is cut to 31 characters without an error.
    EXPECT_EQ(lf.Face().size(), 31u);
}
