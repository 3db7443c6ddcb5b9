/*
 * Passes a store of vector objects through its binary block and back, and then checks the undo
 * list that keeps earlier states of a store. Populate fills a store, Save turns it into bytes for
 * a chosen format version, Load reads those bytes into another store, and ExpectSame compares
 * records, allowing for fields an old version lacks. Other tests alter the saved bytes or build a
 * block by hand, so the reader also meets truncated, damaged and nested input. A foreign signature
 * or version makes the load return false, while a broken block behind a good header makes it
 * throw.
 */
#include <gtest/gtest.h>

#include "bitmap/vlbitmap.h"
#include "io/vlzlib.h"
#include "platform/forms/streams.h"
#include "vect/vlvect_stream.h"

namespace {

// ExpectSame compares the face and the height of a font. The weight and italic set here travel
// along but are not asserted.
TVLVLogFont Font(const char16_t* face, int height) {
    TVLVLogFont f;
    f.Height = height;
    f.Weight = 700;
    f.Italic = 1;
    f.SetFace(face);
    return f;
}

// The colour grows by 7 for each column and 1 for each row, so pixel (2, 1) is color + 15. Alpha
// is 40 * x + y, which makes column 2 of row 3 equal to 83. The round trip test relies on both
// numbers, and alpha stays below 256 only while x is at most 6 in these small pictures.
std::unique_ptr<TVLBitmap> Picture(int w, int h, uint32_t color, bool alpha) {
    auto b = std::make_unique<TVLBitmap>();
    b->SetLocation(vlMemory);
    b->Allocate(w, h, vl24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, color + uint32_t(x * 7 + y));
    if (alpha) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->AlphaChannel()->ScanLine(y)[x] = uint8_t(40 * x + y);
        b->AlphaChannel()->SyncFull();
    }
    return b;
}

// A store with one object of every kind, each with fields away from their
// defaults.
void Populate(TVLVObjectStore& s) {
    // One record serves all the kinds, so a field set for one object stays set for those added
    // after it. The font given to the text object is therefore also the font of the ruler and the
    // angle, and lists that later kinds must not carry are cleared by hand.
    TVLVObjectRecord r;
    auto add = [&](TVLVObjectKind k) {
        r.Kind = k;
        // Shifting the box, pen colour and pen width by the kind gives each object its own values,
        // so a record read back in the wrong place fails the comparison.
        r.X1 = 10 + k;
        r.Y1 = 20 + k;
        r.X2 = 110 + k;
        r.Y2 = 90 + k;
        r.PenColor = 0x123456 + k;
        r.PenStyle = 2;
        r.PenWidth = 3 + k;
        r.BrushColor = 0x654321;
        r.BrushStyle = 0;
        r.Transparency = 200;
        r.Highlight = k == vlkBox;
        r.KeepAspectRatio = true;
        r.BlendOperation = 4;
        r.Layer = 2;
        r.Group = 0;
        r.Name = "object " + std::to_string(k);
        r.SoftShadow.Enabled = true;
        r.SoftShadow.Radius = 4.5;
        r.SoftShadow.OffsetX = 3;
        r.SoftShadow.OffsetY = -2;
        r.SoftShadow.Intensity = 70;
        r.SoftShadow.ShadowColor[2] = 200;
        r.FontQuality = vlfqNonAntialiased;
        r.TextEditable = false;
        return s.AddObjectCopy(r);
    };
    add(vlkLine);
    s.SetObjLineEndShape(s.ObjectList().back(), 2);
    add(vlkBox);
    add(vlkEllipse);
    r.ArcStartAngle = 0.5;
    r.ArcEndAngle = 2.5;
    add(vlkArc);
    // The picture goes to the fifth object added, after line, box, ellipse and arc. The round trip
    // test looks for it at list position 4, so adding a kind before this one would break that
    // lookup.
    auto pic = Picture(5, 4, 0x102030, true);
    int32_t h = add(vlkBitmap);
    s.SetObjBitmap(h, pic.get());
    s.SetObjBitmapBorder(h, true);
    r.Text = u"Hello \u20AC";
    r.Font = Font(u"Tahoma", -13);
    r.TextAlign = 2;
    // Three points, so a count of 3 is expected from version 63 on and 0 before it.
    r.CurvePoints = {{0.0, 0.5}, {0.5, 0.0}, {1.0, 0.5}};
    r.CurveCharAngle = 30;
    r.TextMirror180 = true;
    add(vlkText);
    r.CurvePoints.clear();
    r.RulerUnit = vluCENTIMETERS;
    r.RulerType = 1;
    add(vlkRuler);
    r.PolylinePoints = {{0, 0}, {10, 5}, {3, 9}};
    // The bounds enclose the three points above exactly: x runs from 0 to 10 and y from 0 to 9.
    r.PolylineBounds = {0, 0, 10, 9};
    r.PolylineClosed = true;
    add(vlkPolyline);
    r.PolylinePoints.clear();
    r.AnglePoints[0] = {1, 2};
    r.AnglePoints[1] = {30, 4};
    r.AnglePoints[2] = {5, 60};
    add(vlkAngle);
    r.Text = u"ab";
    TVLCharFormat cf;
    // The count matches the two entries of MemoCharFormatIndex below, one for each character of
    // "ab", both pointing at format 0.
    cf.RefCount = 2;
    cf.SetName("Arial");
    cf.FontHeight = -11;
    cf.FontColor = 0xFF;
    r.MemoCharFormats = {cf};
    r.MemoCharFormatIndex = {0, 0};
    r.MemoLineSpacing = 3;
    r.MemoMarginLeft = 5;
    r.MemoBackgroundStyle = 1;
    add(vlkMemo);
    r.MemoCharFormats.clear();
    r.MemoCharFormatIndex.clear();
    r.Text = u"label";
    r.LabelBrushColor = 0x00FF00;
    r.LabelShape = 2;
    r.LabelPosition = 3;
    add(vlkLineLabel);
    // A scale with a fraction shows the one version that loses it: version 49 reads back 2.0,
    // later ones 2.5.
    s.SetUnitScale(2.5);
}

std::vector<uint8_t> Save(TVLVObjectStore& s, uint8_t version = VLV_STREAM_VERSION) {
    TMemoryStream m;
    VLVSaveObjectsToStream(s, m, VLV_ALL_OBJECTS, version);
    return m.Data();
}

bool Load(TVLVObjectStore& s, const std::vector<uint8_t>& bytes, bool merge = false) {
    TMemoryStream m(bytes);
    return VLVLoadObjectsFromStream(s, m, merge);
}

// Here a is the loaded record and b the one that was saved. Each version number in a condition is
// the first whose block keeps that field; below it the loaded record must hold the default. At
// version 60, for example, transparency reads 255 and the shadow radius 3.0, while at 61 they read
// 200 and 4.5, with the shadow intensity still at 100 until 79.
void ExpectSame(const TVLVObjectRecord& a, const TVLVObjectRecord& b, uint8_t v) {
    SCOPED_TRACE("kind " + std::to_string(a.Kind) + " version " + std::to_string(v));
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(TRect(a.X1, a.Y1, a.X2, a.Y2), TRect(b.X1, b.Y1, b.X2, b.Y2));
    EXPECT_EQ(a.PenColor, b.PenColor);
    EXPECT_EQ(a.PenWidth, b.PenWidth);
    EXPECT_EQ(a.BrushColor, b.BrushColor);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.KeepAspectRatio, v >= 77 && b.KeepAspectRatio);
    EXPECT_EQ(a.BlendOperation, v >= 82 ? b.BlendOperation : 0);
    EXPECT_EQ(a.Layer, v >= 83 ? b.Layer : 0);
    EXPECT_EQ(a.Transparency, v >= 61 ? b.Transparency : 255);
    EXPECT_EQ(a.SoftShadow.Intensity, v >= 79 ? b.SoftShadow.Intensity : 100);
    EXPECT_EQ(a.SoftShadow.Radius, v >= 61 ? b.SoftShadow.Radius : 3.0);
    EXPECT_EQ(a.SoftShadow.OffsetX, v >= 61 ? b.SoftShadow.OffsetX : 2);
    EXPECT_EQ(a.FontQuality, v >= 81 ? b.FontQuality : vlfqAntialiased);
    EXPECT_EQ(a.TextEditable, v >= 74 ? b.TextEditable : true);
    if (VLVKindHasText(a.Kind)) {
        EXPECT_EQ(a.Text, b.Text);
        // The assertion guards the dereferences below. A failed ASSERT leaves only this function,
        // so the calling test goes on with its next object.
        ASSERT_TRUE(a.Font.has_value());
        EXPECT_EQ(a.Font->Face(), b.Font->Face());
        EXPECT_EQ(a.Font->Height, b.Font->Height);
        EXPECT_EQ(a.TextAlign, v >= 52 ? b.TextAlign : 0);
        EXPECT_EQ(a.CurvePointCount(), v >= 63 ? b.CurvePointCount() : 0);
        EXPECT_EQ(a.TextMirror180, v >= 84 && b.TextMirror180);
    }
    if (a.Kind == vlkLineLabel) {
        EXPECT_EQ(a.LabelShape, v >= 80 ? b.LabelShape : 0);
    }
    if (a.Kind == vlkArc) {
        EXPECT_EQ(a.ArcEndAngle, b.ArcEndAngle);
    }
    if (a.Kind == vlkPolyline) {
        // Before version 56 the polyline object itself still comes back, but with no points.
        EXPECT_EQ(a.PolylinePoints, v >= 56 ? b.PolylinePoints : std::vector<TPoint>{});
        EXPECT_EQ(a.PolylineClosed, v >= 59 && b.PolylineClosed);
    }
    if (a.Kind == vlkAngle) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(a.AnglePoints[i], v >= 58 ? b.AnglePoints[i] : TPoint(0, 0));
        ASSERT_TRUE(a.Font.has_value());
        // The saved height is -13, left in the shared record by the text object. Blocks older than
        // 75 must give an angle the default of 10, and those older than 65 give a ruler 12.
        EXPECT_EQ(a.Font->Height, v >= 75 ? b.Font->Height : 10);
    }
    if (a.Kind == vlkRuler) {
        EXPECT_EQ(a.RulerUnit, v >= 53 ? b.RulerUnit : vluPIXELS);
        ASSERT_TRUE(a.Font.has_value());
        EXPECT_EQ(a.Font->Height, v >= 65 ? b.Font->Height : 12);
    }
    if (a.Kind == vlkMemo) {
        EXPECT_EQ(a.Text, b.Text);
        EXPECT_EQ(a.MemoCharFormatIndex, b.MemoCharFormatIndex);
        ASSERT_EQ(a.MemoCharFormats.size(), 1u);
        EXPECT_EQ(a.MemoCharFormats[0].Name(), "Arial");
        EXPECT_EQ(a.MemoMarginLeft, v >= 72 ? b.MemoMarginLeft : 0);
    }
}

} // namespace

TEST(ObjectBlock, EveryKindRoundTripsInEveryVersionTheWriterProduces) {
    for (int v = VLV_STREAM_OLDEST_VERSION; v <= VLV_STREAM_VERSION; ++v) {
        TVLVObjectStore a;
        Populate(a);
        std::vector<uint8_t> bytes = Save(a, static_cast<uint8_t>(v));
        // The version byte follows the three signature bytes.
        EXPECT_EQ(bytes[3], v);
        TVLVObjectStore b;
        ASSERT_TRUE(Load(b, bytes)) << v;
        ASSERT_EQ(b.ObjectsCount(), a.ObjectsCount()) << v;
        EXPECT_EQ(b.UnitScale(), v == 49 ? 2.0 : 2.5);
        // Objects are paired by their place in the list, and the handle found there indexes the
        // heap. This way the test does not depend on both stores giving out equal handles.
        for (int i = 0; i < a.ObjectsCount(); ++i)
            ExpectSame(*b.Heap()[size_t(b.ObjectList()[size_t(i)])],
                       *a.Heap()[size_t(a.ObjectList()[size_t(i)])], static_cast<uint8_t>(v));
        // The picture comes back with its pixels (and, from 55, its alpha).
        int32_t pictureObject = b.ObjectList()[4];
        TVLBitmap* pic = b.ObjBitmap(pictureObject);
        ASSERT_NE(pic, nullptr) << v;
        EXPECT_EQ(pic->Width(), 5);
        // Column 2 and row 1 add 2 * 7 + 1 = 15 to the base colour.
        EXPECT_EQ(VLRGBToInt(pic->PixelRGB(2, 1)), 0x102030u + 15);
        if (v >= 55) {
            ASSERT_TRUE(pic->HasAlphaChannel()) << v;
            EXPECT_EQ(pic->AlphaChannel()->ScanLine(3)[2], 83) << v;
        }
        EXPECT_EQ(b.ObjBitmapBorder(pictureObject), v >= 66);
    }
}

// A picture set on the template object occupies a pool entry although the layer has no objects.
// The test reads the block field by field to see that the entry is counted but written as empty,
// and that loading still yields an empty layer.
TEST(ObjectBlock, EmptyLayerAndTemplateOnlyPicture) {
    TVLVObjectStore a;
    auto pic = Picture(3, 3, 0x808080, false);
    a.SetObjBitmap(VLV_TEMPLATE_OBJECT, pic.get());
    std::vector<uint8_t> bytes = Save(a);
    TMemoryStream m(bytes);
    // Skips the three signature bytes and the version byte.
    m.SetPosition(4);
    EXPECT_EQ(m.ReadI32(), static_cast<int32_t>(bytes.size())) << "block length";
    // The double between the block length and the pool count is read only to step over it.
    m.ReadF64();
    ASSERT_EQ(m.ReadI32(), 1) << "one pool entry";
    EXPECT_EQ(m.ReadI32(), 0) << "the template's picture is not stored";
    std::vector<uint8_t> section = VLZlibDecompressFrom(m, 1 << 20);
    // The unpacked section holds nothing but the 32-bit object count, which is zero here.
    EXPECT_EQ(section.size(), 4u);
    TVLVObjectStore b;
    ASSERT_TRUE(Load(b, bytes));
    EXPECT_EQ(b.ObjectsCount(), 0);
}

TEST(ObjectBlock, SharedPicturesStayShared) {
    TVLVObjectStore a;
    auto pic = Picture(4, 4, 0x112233, false);
    TVLVObjectRecord r;
    r.Kind = vlkBitmap;
    int32_t h1 = a.AddObjectCopy(r), h2 = a.AddObjectCopy(r);
    a.SetObjBitmap(h1, pic.get());
    a.SetObjBitmap(h2, pic.get());
    // The rest of the test means something only if both objects already point at one pool entry
    // before the save.
    ASSERT_EQ(a.ObjRecord(h1).BitmapIndex, a.ObjRecord(h2).BitmapIndex);
    std::vector<uint8_t> bytes = Save(a);
    TVLVObjectStore b;
    ASSERT_TRUE(Load(b, bytes));
    const int32_t i1 = b.ObjRecord(b.ObjectList()[0]).BitmapIndex;
    EXPECT_EQ(i1, b.ObjRecord(b.ObjectList()[1]).BitmapIndex);
    EXPECT_EQ(b.BitmapPool()[size_t(i1)].RefCount, 2);
    // Merging into a layer that holds pictures shifts the loaded indexes.
    TVLVObjectStore c;
    auto other = Picture(2, 2, 0x445566, false);
    int32_t hc = c.AddObjectCopy(r);
    c.SetObjBitmap(hc, other.get());
    const int32_t own = c.ObjRecord(hc).BitmapIndex;
    const size_t before = c.BitmapPool().size();
    // Merging keeps the object already in the layer at list position 0 and appends the two loaded
    // ones at 1 and 2. Their picture indexes must start at the old pool size or above; unshifted
    // they could land on the picture of the first object.
    ASSERT_TRUE(Load(c, bytes, true));
    EXPECT_EQ(c.ObjectsCount(), 3);
    EXPECT_EQ(c.ObjRecord(hc).BitmapIndex, own);
    EXPECT_EQ(VLRGBToInt(c.ObjBitmap(hc)->PixelRGB(0, 0)), 0x445566u);
    EXPECT_GE(c.ObjRecord(c.ObjectList()[1]).BitmapIndex, static_cast<int32_t>(before));
    EXPECT_EQ(VLRGBToInt(c.ObjBitmap(c.ObjectList()[2])->PixelRGB(0, 0)), 0x112233u);
}

// Versions 48 and 87 lie on either side of the range the reader takes. Refusal here means a false
// result with the stream still at position 0, not an exception.
TEST(ObjectBlock, WrongSignatureOrVersionIsRefusedWithoutChange) {
    TVLVObjectStore a;
    Populate(a);
    std::vector<uint8_t> bytes = Save(a);
    TVLVObjectStore b;
    Populate(b);
    for (uint8_t version : {uint8_t(48), uint8_t(87)}) {
        std::vector<uint8_t> bad = bytes;
        bad[3] = version;
        TMemoryStream m(bad);
        EXPECT_FALSE(VLVIsObjectStream(m));
        EXPECT_FALSE(VLVLoadObjectsFromStream(b, m, false));
        EXPECT_EQ(m.Position(), 0);
    }
    std::vector<uint8_t> bad = bytes;
    bad[0] = 'X';
    EXPECT_FALSE(Load(b, bad));
    // Both stores were filled by Populate, so equal counts show that the refused loads removed and
    // added nothing.
    EXPECT_EQ(b.ObjectsCount(), a.ObjectsCount());
}

TEST(ObjectBlock, EveryTruncationAndDamageIsRefusedAndTheLayerKeepsItsObjects) {
    TVLVObjectStore a;
    Populate(a);
    const std::vector<uint8_t> bytes = Save(a);
    TVLVObjectStore b;
    TVLVObjectRecord r;
    r.Kind = vlkBox;
    b.AddObjectCopy(r);
    // The shortest cut keeps the signature and version, so the block is recognised and the failure
    // has to be an exception. Lengths below 200 are tried one by one to hit the header fields, and
    // longer ones in steps of 7 to save time.
    for (size_t n = 4; n < bytes.size(); n += (n < 200 ? 1 : 7)) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        TMemoryStream m(cut);
        EXPECT_THROW(VLVLoadObjectsFromStream(b, m, false), EVLException) << n;
        ASSERT_EQ(b.ObjectsCount(), 1) << n;
    }
    // Damage inside the compressed section and in the counts before it: the
    // block is either refused with the layer unchanged, or read whole.
    for (size_t at : {size_t(12), size_t(16), bytes.size() - 10, bytes.size() / 2}) {
        // The header has 4 bytes of signature and version, 4 of length and an 8-byte double, so
        // offset 12 falls inside the double and 16 on the pool count. The other two offsets depend
        // on the block size.
        std::vector<uint8_t> bad = bytes;
        bad[at] ^= 0xA5;
        // Each damaged block gets a fresh store, because a block that still reads whole replaces
        // the objects and would spoil the count for the next round.
        TVLVObjectStore d;
        d.AddObjectCopy(r);
        TMemoryStream m(bad);
        try {
            VLVLoadObjectsFromStream(d, m, false);
        } catch (const EVLException&) {
            EXPECT_EQ(d.ObjectsCount(), 1) << at;
        }
    }
}

namespace {
// Builds a block by hand: a given version, no pictures, a section of raw bytes.
std::vector<uint8_t> HandBlock(uint8_t v, const std::vector<uint8_t>& section) {
    TMemoryStream m;
    m.WriteBuffer("VLV", 3);
    m.WriteU8(v);
    // The block length stays 0, and the version 58 test below expects such a block to load all the
    // same.
    m.WriteI32(0);
    m.WriteF64(1.0);
    m.WriteI32(0);
    VLZlibCompressTo(m, section.data(), section.size());
    return m.Data();
}

void HandRecord(TMemoryStream& s, uint8_t kind, int x) {
    // Version 58 layout: box, kind, name, reserved, pen, brush and style; no
    // handle, shadow, transparency, user data or text editing flag yet.
    s.WriteI32(x);
    s.WriteI32(0);
    s.WriteI32(x + 10);
    s.WriteI32(10);
    s.WriteU8(kind);
    // A name of length 0, so no characters follow before the reserved bytes.
    s.WriteI32(0);
    // The size is given explicitly because the buffer consists of zero bytes. Fields carry no
    // tags, so one byte too few would shift all that follow.
    s.WriteBuffer("\0\0\0\0", 4);
    s.WriteI32(0xFF);
    s.WriteU8(0);
    s.WriteI32(1);
    s.WriteI32(0xFFFFFF);
    s.WriteU8(1);
    s.WriteU8(0x0F);
}
} // namespace

TEST(ObjectBlock, HandMadeVersion58GroupAddsItsMembers) {
    // Version 58 has no shadow, transparency, user data or text editing flag.
    TMemoryStream sec;
    // The count at the top level is 1 because a group counts as one record, whatever its number of
    // members. Only its two members become objects, so the layer ends with 2.
    sec.WriteI32(1);
    HandRecord(sec, vlkNone, 0); // a group record...
    sec.WriteI32(2);             // ...of two members
    HandRecord(sec, vlkBox, 5);
    HandRecord(sec, vlkEllipse, 7);
    TVLVObjectStore b;
    ASSERT_TRUE(Load(b, HandBlock(58, sec.Data())));
    ASSERT_EQ(b.ObjectsCount(), 2);
    EXPECT_EQ(b.ObjKind(b.ObjectList()[0]), vlkBox);
    EXPECT_EQ(b.ObjLeft(b.ObjectList()[1]), 7);
    EXPECT_EQ(b.ObjTransparency(b.ObjectList()[0]), 255);
    EXPECT_EQ(b.ObjSoftShadow(b.ObjectList()[0]).OffsetX, 2);
}

TEST(ObjectBlock, HandMadeGroupsNestedTooDeeplyAreRefused) {
    TMemoryStream sec;
    sec.WriteI32(1);
    // Each pass writes a group with a single member, and the next record is that member, so the
    // box ends up 40 levels deep. The load must throw and leave the store empty.
    for (int i = 0; i < 40; ++i) {
        HandRecord(sec, vlkNone, 0);
        sec.WriteI32(1);
    }
    HandRecord(sec, vlkBox, 1);
    TVLVObjectStore b;
    EXPECT_THROW(Load(b, HandBlock(58, sec.Data())), EVLException);
    EXPECT_EQ(b.ObjectsCount(), 0);
}

namespace {
// Its stored data is a single 32-bit number. ClassName is the key under which the factory is
// registered, so the two strings must stay equal, and Clone carries Value over so that a copied
// record saves the same number.
class TestExtension : public TVLVExtension {
  public:
    int32_t Value = 0;
    std::string ClassName() const override { return "TTestExtension"; }
    std::unique_ptr<TVLVExtension> Clone(TVLVObjectRecord*, int32_t) const override {
        auto e = std::make_unique<TestExtension>();
        e->Value = Value;
        return e;
    }
    void Draw(TVLBitmap*, TVLCanvas*, int, int, int, int, double, double, bool) override {}
    void SaveToStream(TStream& s) const override { s.WriteI32(Value); }
    void LoadFromStream(TStream& s) override { Value = s.ReadI32(); }
};
// A class nobody registered: its objects cannot be read back.
class UnregisteredExtension : public TestExtension {
  public:
    std::string ClassName() const override { return "TUnregisteredExtension"; }
    // Overriding Clone matters: the inherited one would return a TestExtension, whose class name
    // is registered, and the object would then load without trouble.
    std::unique_ptr<TVLVExtension> Clone(TVLVObjectRecord*, int32_t) const override {
        return std::make_unique<UnregisteredExtension>();
    }
};
std::unique_ptr<TVLVExtension> MakeTestExtension() {
    return std::make_unique<TestExtension>();
}
} // namespace

TEST(ObjectBlock, ExtensionsByRegisteredClassAndUnknownOnesSkippedOnlyWhenLast) {
    VLVRegisterExtensionClass("TTestExtension", MakeTestExtension);
    TVLVObjectStore a;
    TVLVObjectRecord r;
    r.Kind = vlkExtended;
    r.Text = u"x";
    auto ext = std::make_unique<TestExtension>();
    ext->Value = 1234;
    r.Extension = std::move(ext);
    a.AddObjectCopy(r);
    // A box after the extended object shows that reading the extension stops exactly where its
    // data ends.
    TVLVObjectRecord box;
    box.Kind = vlkBox;
    a.AddObjectCopy(box);
    TVLVObjectStore b;
    ASSERT_TRUE(Load(b, Save(a)));
    auto* e = dynamic_cast<TestExtension*>(b.ObjRecord(b.ObjectList()[0]).Extension.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Value, 1234);

    TVLVObjectStore u;
    r.Extension = std::make_unique<UnregisteredExtension>();
    u.AddObjectCopy(r);
    // The same unknown extension is saved twice, first as the last object and then with a box
    // behind it. The first block loads with the object kept and its extension null; the second
    // must throw and leave the earlier result in place.
    std::vector<uint8_t> last = Save(u);
    u.AddObjectCopy(box);
    std::vector<uint8_t> middle = Save(u);
    TVLVObjectStore c;
    ASSERT_TRUE(Load(c, last));
    EXPECT_EQ(c.ObjectsCount(), 1);
    EXPECT_EQ(c.ObjRecord(c.ObjectList()[0]).Extension, nullptr);
    EXPECT_THROW(Load(c, middle), EVLException);
    EXPECT_EQ(c.ObjectsCount(), 1);
}

TEST(ObjectUndo, LimitDropsTheOldestAndUndoRedoRestoreObjects) {
    TVLVObjectStore s;
    TVLVObjectUndoList undo;
    TVLVObjectRecord r;
    r.Kind = vlkBox;
    for (int i = 0; i < 5; ++i) {
        // The state is saved before each change. Five saves with a limit of 3 leave three states.
        undo.Save(s, 3);
        r.X1 = i;
        s.AddObjectCopy(r);
    }
    EXPECT_EQ(undo.Count(), 3);
    undo.Save(s, 0);
    EXPECT_EQ(undo.Count(), 3) << "a limit of 0 stores nothing";

    // Undo the last add, a move and a property change, then redo them.
    TVLVObjectUndoList u;
    u.Save(s, 10);
    int32_t h = s.ObjectList()[0];
    s.SetObjLeft(h, 500);
    u.Save(s, 10);
    s.SetObjPenColor(s.ObjectList()[1], 0x00FF00);
    u.Save(s, 10);
    s.RemoveObject(s.ObjectList()[2]);
    EXPECT_EQ(s.ObjectsCount(), 4);
    // Undo goes backwards through the changes: first the removed object returns, making 5 again,
    // then the old pen colour, then the left edge of 0. A fourth call finds nothing and returns
    // false.
    ASSERT_TRUE(u.Undo(s));
    EXPECT_EQ(s.ObjectsCount(), 5);
    ASSERT_TRUE(u.Undo(s));
    EXPECT_NE(s.ObjPenColor(s.ObjectList()[1]), 0x00FF00);
    ASSERT_TRUE(u.Undo(s));
    // The object is looked up through the list again instead of through h, so the check does not
    // assume that handles survive an undo. Its left edge is 0 because the first box was added with
    // X1 = 0.
    EXPECT_EQ(s.ObjLeft(s.ObjectList()[0]), 0);
    EXPECT_FALSE(u.Undo(s));
    ASSERT_TRUE(u.Redo(s));
    EXPECT_EQ(s.ObjLeft(s.ObjectList()[0]), 500);
    ASSERT_TRUE(u.Redo(s));
    ASSERT_TRUE(u.Redo(s));
    EXPECT_EQ(s.ObjectsCount(), 4);
    EXPECT_FALSE(u.Redo(s));
    // All three states are still counted after the redos, so dropping one leaves 2.
    u.DropLast();
    EXPECT_EQ(u.Count(), 2);
}
