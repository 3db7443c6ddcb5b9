// Layers: the list, coordinates, compositing paths, and the layers stream
// with its versions and damaged forms.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/vl_exception.h"
#include "platform/forms/streams.h"
#include "view_fixture.h"

namespace {

// VLFillValue turns the TColor into the value Fill expects; a TColor keeps red in its low byte,
// unlike the 0xRRGGBB numbers given to SetPixelRGB.
void FillLayer(TVLLayer* l, TColor c) {
    l->Bitmap()->Fill(VLFillValue(c));
}

// Three layers with every stored field set to something other than its
// default.
void BuildThreeLayers(TVelloraView* v) {
    // Run Setup first: layer 0 must exist and be at least 4 x 5, because the pixel at (3, 4)
    // becomes the mark by which the stream tests recognise layer 0's image after loading.
    FillLayer(v->Layer(0), clWhite);
    v->Layer(0)->Bitmap()->SetPixelRGB(3, 4, 0x123456);
    int i = v->AddLayerSized(6, 5, vl24RGB, 7, 2);
    TVLLayer* a = v->Layer(i);
    FillLayer(a, clRed);
    a->Name = "first";
    a->UserData = {1, 2, 3, 250};
    a->Opacity = 0.25;
    a->Alpha = 200;
    a->ClipToBackground = true;
    a->Magnifier.Enabled = true;
    // 3.5, like the 0.25 and 0.75 used below, is exact in binary, so the round trip can be
    // compared with EXPECT_EQ.
    a->Magnifier.Rate = 3.5;
    a->Magnifier.Shape = 1;
    // A new layer has Source 1, which is also what streams of versions 1 and 2 load back, so 0
    // shows that the field was really stored.
    a->Magnifier.Source = 0;
    a->BlendOperation = 4;
    a->DisplayWidth = 12;
    a->DisplayHeight = 10;
    a->ResampleFilter = rfLanczos3;
    a->UseOwnFilter = true;
    a->Selectable = false;
    a->DimOutside = true;
    a->EdgeSoftening = 3;
    // The two centre values differ from each other and from the default 0.5, so swapped or dropped
    // coordinates are noticed.
    a->RotationCenterX = 0.25;
    a->RotationCenterY = 0.75;
    a->SetRotation(30);
    a->Visible = false;
    a->Locked = true;
    TVLBitmap* al = a->Bitmap()->AlphaChannel();
    al->Fill(90);
    // The channel now holds 90 throughout, so the full mark is cleared to match its content.
    al->SetFull(false);
    // A gray layer at a negative x checks that the pixel format survives and that positions are
    // stored signed.
    i = v->AddLayerSized(3, 3, vl8g, -4, 9);
    TVLLayer* b = v->Layer(i);
    b->Bitmap()->Fill(77);
    b->IsMask = true;
    // 300 characters do not fit a length of one byte, so the name needs the wider length field.
    b->Name = std::string(300, 'n');
}

} // namespace

TEST_F(ViewTest, AddLayerIsFilledWithTheBackground) {
    Setup(50, 50, 20, 20);
    view_->SetBackground(clLime);
    const int i = view_->AddLayer();
    EXPECT_EQ(i, 1);
    EXPECT_EQ(view_->CurrentLayerIndex(), 1);
    // VLBitmap() follows the current layer. Since AddLayer makes the new layer current, the view's
    // bitmap changes with it.
    EXPECT_EQ(view_->VLBitmap(), view_->Layer(1)->Bitmap());
    EXPECT_EQ(view_->Layer(1)->Bitmap()->Width(), 20);
    EXPECT_EQ(view_->Layer(1)->Bitmap()->PixelRGB(5, 5), VLTColorToRGB(clLime));
    EXPECT_TRUE(view_->Layer(1)->Selected);
    EXPECT_FALSE(view_->Layer(0)->Selected);
}

TEST_F(ViewTest, RemovingTheCurrentTopLayerMakesTheNewTopCurrent) {
    Setup(50, 50, 20, 20);
    view_->AddLayer();
    view_->AddLayer();
    ASSERT_EQ(view_->CurrentLayerIndex(), 2);
    // The current index 2 no longer exists after this, so it drops to 1, the new top.
    view_->RemoveLayer(2);
    EXPECT_EQ(view_->LayerCount(), 2);
    EXPECT_EQ(view_->CurrentLayerIndex(), 1);
    view_->SetCurrentLayerIndex(1);
    view_->RemoveLayer(0); // below the current one: the index follows
    EXPECT_EQ(view_->LayerCount(), 1);
    EXPECT_EQ(view_->CurrentLayerIndex(), 0);
    view_->RemoveLayer(0); // layer 0 always stays
    EXPECT_EQ(view_->LayerCount(), 1);
}

// SetRotation reduces whole turns to exactly 0: 720 and -360 both read back as 0, while 45 is kept
// as given.
TEST_F(ViewTest, RotationOfWholeTurnsIsNone) {
    Setup(50, 50, 20, 20);
    TVLLayer* l = view_->Layer(0);
    l->SetRotation(720);
    EXPECT_EQ(l->Rotation(), 0);
    l->SetRotation(-360);
    EXPECT_EQ(l->Rotation(), 0);
    l->SetRotation(45);
    EXPECT_EQ(l->Rotation(), 45);
}

// Layer coordinates: a 20 x 10 bitmap at (10, 5) shown at 40 x 20.
TEST_F(ViewTest, LayerCoordinatesWithPositionAndDisplaySize) {
    Setup(100, 100, 100, 100);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(20, 10, vl24RGB, 10, 5);
    TVLLayer* l = view_->Layer(i);
    l->DisplayWidth = 40;
    l->DisplayHeight = 20;
    view_->Update();
    // With numbers: 30 - 10 = 20 window pixels, times 20 / 40 gives layer pixel 10. The way back
    // doubles 10 to 20 and adds the position 10, which gives 30.
    EXPECT_EQ(l->WindowToLayerX(30), 10); // Trunc(W2B(30 - 10) * 20 / 40)
    EXPECT_EQ(l->LayerToWindowX(10), 30); // B2W(Trunc(40 * 10 / 20)) + 10
    EXPECT_EQ(l->WindowToLayerY(15), 5);
    EXPECT_EQ(l->LayerToWindowY(5), 15);
    view_->SetZoom(200);
    // Zooming may move the view, so the offsets are put back to 0 before window coordinates are
    // compared.
    view_->SetViewOffsets(0, 0);
    // At 200 % the position 10 lies 20 window pixels in. The remaining 40 are 20 bitmap pixels,
    // and half of that is layer pixel 10.
    EXPECT_EQ(l->WindowToLayerX(60), 10); // Trunc(W2B(60 - 20) * 0.5)
    EXPECT_EQ(l->LayerToWindowX(10), 60); // B2W(20) + 20
    // A layer without a view has no zoom or offsets to convert with, so the conversion answers 0.
    TVLLayer orphan(nullptr, std::make_unique<TVLBitmap>());
    EXPECT_EQ(orphan.WindowToLayerX(30), 0);
}

TEST_F(ViewTest, RotatedLayerHitTestUsesItsCorners) {
    Setup(100, 100, 100, 100);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(40, 10, vl24RGB, 30, 45);
    TVLLayer* l = view_->Layer(i);
    FillLayer(l, clRed);
    // Unrotated, the layer covers x 30 to 70 and y 45 to 55. After the quarter turn it covers x 45
    // to 55 and y 30 to 70, so (50, 35) moves inside and (35, 50) moves outside.
    l->SetRotation(90);
    view_->Update();
    // The repaint asked for by Update is carried out while messages are processed; without this
    // step the pixel checks would read the earlier picture.
    TVLHeadless::ProcessMessages();
    // Turned a quarter around its centre (50, 50): it now stands upright.
    EXPECT_TRUE(view_->PointInLayer(50, 35, i));
    EXPECT_FALSE(view_->PointInLayer(35, 50, i));
    // And it is drawn upright: red above the centre, the image beside it.
    EXPECT_EQ(Pixel(50, 35), clRed);
    EXPECT_EQ(Pixel(50, 65), clRed);
    EXPECT_EQ(Pixel(35, 50), clWhite);
    EXPECT_EQ(Pixel(65, 50), clWhite);
    l->SetRotation(0);
    view_->Update();
    TVLHeadless::ProcessMessages();
    // Without the rotation the same point is back inside the box of 30 to 70 by 45 to 55.
    EXPECT_TRUE(view_->PointInLayer(35, 50, i));
}

// Layer 0 at (0, 0) uses the view's plain geometry; a position of (1, 0)
// switches it to the layer path, which places it one pixel to the right.
TEST_F(ViewTest, Layer0PathByPosition) {
    Setup(20, 10, 20, 10, clWhite);
    view_->SetCenter(false);
    // 0xFF0000 is red in the RGB order of SetPixelRGB and shows up in the window as clRed.
    view_->VLBitmap()->SetPixelRGB(0, 0, 0xFF0000);
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(0, 0), clRed);
    view_->Layer(0)->PositionX = 1;
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(1, 0), clRed);
    // Right and bottom are exclusive: the left edge 1 plus the width 20 gives 21.
    EXPECT_EQ(view_->Layer(0)->WindowFrame, TRect(1, 0, 21, 10));
}

TEST_F(ViewTest, FindLayerAtSkipsTransparentPixels) {
    Setup(60, 60, 60, 60);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(10, 10, vl24RGB, 20, 20);
    TVLBitmap* a = view_->Layer(i)->Bitmap()->AlphaChannel();
    // The channel starts opaque and gets a single hole at the layer's pixel (0, 0), which is
    // window point (20, 20). SetFull(false) records that it is no longer opaque throughout.
    a->Fill(255);
    a->SetPixel8(0, 0, 0);
    a->SetFull(false);
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(view_->FindLayerAt(25, 25, true), i);
    // The layer is hit but transparent here, so the search goes on down to layer 0. At (25, 25)
    // the alpha is 255 and the layer itself is found.
    EXPECT_EQ(view_->FindLayerAt(20, 20, true), 0);
    // With this option transparent pixels count as hits too, but a point outside the layer's box,
    // such as (5, 5), still falls through to layer 0.
    view_->SelectionOptions += vlsoSelectTranspLayers;
    EXPECT_EQ(view_->FindLayerAt(20, 20, true), i);
    EXPECT_EQ(view_->FindLayerAt(5, 5, true), 0);
}

// A mask layer right above limits the layer's alpha to the mask's gray.
TEST_F(ViewTest, MaskLayerLimitsAlpha) {
    Setup(10, 10, 10, 10, clWhite);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(4, 4, vl24RGB, 0, 0);
    FillLayer(view_->Layer(i), clBlack);
    const int m = view_->AddLayerSized(4, 4, vl24RGB, 0, 0);
    TVLLayer* mask = view_->Layer(m);
    FillLayer(mask, clBlack);
    mask->Bitmap()->SetPixelRGB(1, 0, 0xFFFFFF);
    mask->IsMask = true;
    // Hiding the mask keeps its own pixels out of the picture, yet it goes on limiting the layer
    // below it.
    mask->Visible = false;
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(0, 0), clWhite); // mask black: layer invisible
    EXPECT_EQ(Pixel(1, 0), clBlack); // mask white: layer opaque
}

TEST_F(ViewTest, FlattenLayers) {
    Setup(20, 20, 20, 20, clWhite);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(4, 4, vl24RGB, 2, 2);
    FillLayer(view_->Layer(i), clRed);
    view_->FlattenLayers();
    EXPECT_EQ(view_->LayerCount(), 1);
    // The red layer covers 2 to 5 in both directions, so (3, 3) takes its colour and (10, 10)
    // keeps the image's white.
    EXPECT_EQ(view_->VLBitmap()->PixelRGB(3, 3), VLTColorToRGB(clRed));
    EXPECT_EQ(view_->VLBitmap()->PixelRGB(10, 10), VLTColorToRGB(clWhite));
}

// ---------------------------------------------------------------------------
// The layers stream

TEST_F(ViewTest, LayersStreamRoundTripEveryVersion) {
    Setup(40, 40, 12, 9);
    BuildThreeLayers(view_);
    for (int version = 1; version <= 10; ++version) {
        SCOPED_TRACE(version);
        TMemoryStream s;
        view_->LayersSaveToStreamVersion(&s, -1, version);
        // The writer must finish at the end of its data, so that a caller can go on writing after
        // it, as LayersStreamInsideAnotherStream does.
        EXPECT_EQ(s.Position(), s.Size());
        s.SetPosition(0);
        ASSERT_TRUE(view_->IsLayersStream(&s));
        // The check only looks: it puts the position back, so a load can follow at once.
        EXPECT_EQ(s.Position(), 0);

        // A fresh view for each version keeps values of an earlier load from hiding a field that
        // was not read.
        TVelloraView other(form_);
        s.SetPosition(0);
        ASSERT_TRUE(other.LayersLoadFromStream(&s));
        // The reader must consume exactly what was written, or data following the layers would be
        // read from the wrong place.
        EXPECT_EQ(s.Position(), s.Size());
        ASSERT_EQ(other.LayerCount(), 3);
        EXPECT_EQ(other.Layer(0)->Bitmap()->PixelRGB(3, 4), VLIntToRGB(0x123456));
        const TVLLayer* a = other.Layer(1);
        const TVLLayer* o = view_->Layer(1);
        EXPECT_EQ(a->Bitmap()->Width(), 6);
        EXPECT_EQ(a->Bitmap()->PixelRGB(2, 2), VLTColorToRGB(clRed));
        ASSERT_TRUE(a->Bitmap()->HasAlphaChannel());
        EXPECT_EQ(a->Bitmap()->AlphaChannel()->Pixel8(1, 1), 90);
        EXPECT_EQ(a->PositionX, 7);
        EXPECT_EQ(a->PositionY, 2);
        EXPECT_EQ(a->Alpha, 200);
        EXPECT_EQ(a->Visible, false);
        EXPECT_EQ(a->Locked, true);
        EXPECT_EQ(a->ClipToBackground, true);
        EXPECT_EQ(a->Magnifier.Enabled, true);
        EXPECT_EQ(a->Magnifier.Rate, 3.5);
        EXPECT_EQ(a->Magnifier.Shape, 1);
        EXPECT_EQ(a->BlendOperation, 4);
        EXPECT_EQ(a->DisplayWidth, 12);
        EXPECT_EQ(a->DisplayHeight, 10);
        // Fields by the version that introduced them.
        EXPECT_EQ(a->Opacity, version > 6 ? o->Opacity : 1.0);
        // Fields that a version lacks come back as the defaults of a new layer. Version 2 gives an
        // empty name and Source 1; version 3 gives "first" and 0. Versions 2, 5 and 10 change none
        // of the expectations in this list.
        EXPECT_EQ(a->Magnifier.Source, version > 2 ? 0 : 1);
        EXPECT_EQ(a->Name, version > 2 ? "first" : "");
        EXPECT_EQ(a->UserData, version > 2 ? o->UserData : std::vector<uint8_t>{});
        EXPECT_EQ(a->UseOwnFilter, version > 2);
        EXPECT_EQ(a->ResampleFilter, version > 2 ? rfLanczos3 : rfNone);
        EXPECT_EQ(other.Layer(2)->IsMask, version > 2);
        // The test is reversed because the default is true: the stored false first comes back with
        // version 4.
        EXPECT_EQ(a->Selectable, version <= 3);
        EXPECT_EQ(a->DimOutside, version > 5);
        EXPECT_EQ(a->EdgeSoftening, version > 7 ? 3 : 0);
        EXPECT_EQ(a->Rotation(), version > 8 ? 30 : 0);
        // Older streams turn about the middle, 0.5 in both directions.
        EXPECT_EQ(a->RotationCenterX, version > 8 ? 0.25 : 0.5);
        EXPECT_EQ(a->RotationCenterY, version > 8 ? 0.75 : 0.5);
        EXPECT_EQ(other.Layer(2)->Name, version > 2 ? std::string(300, 'n') : "");
        EXPECT_EQ(other.Layer(2)->Bitmap()->PixelFormat(), vl8g);
        EXPECT_EQ(other.Layer(2)->PositionX, -4);
    }
}

TEST_F(ViewTest, LayersStreamUncompressedAndGroupFields) {
    Setup(40, 40, 12, 9);
    BuildThreeLayers(view_);
    view_->Layer(2)->SetGroupIndex(5);
    TMemoryStream s;
    // Codec -2 stores the images uncompressed; no version is given here, so the stream gets the
    // default one.
    view_->LayersSaveToStream(&s, -2);
    TVelloraView other(form_);
    s.SetPosition(0);
    ASSERT_TRUE(other.LayersLoadFromStream(&s));
    EXPECT_EQ(other.Layer(2)->GroupIndex(), 5);
    EXPECT_EQ(other.Layer(2)->Selected, view_->Layer(2)->Selected);
    // An unsupported codec raises an error instead of falling back to another one.
    EXPECT_THROW(view_->LayersSaveToStream(&s, 3), EVLException); // only -1, -2 and PNG
}

// Saving changes neither the current layer nor the selection.
TEST_F(ViewTest, SavingLayersHasNoSideEffects) {
    Setup(40, 40, 12, 9);
    BuildThreeLayers(view_);
    view_->SetCurrentLayerIndex(1);
    const int cur = view_->CurrentLayerIndex();
    std::vector<bool> sel;
    // The flags are copied before saving, since the save has to go through all layers and could
    // disturb them.
    for (int i = 0; i < view_->LayerCount(); ++i) sel.push_back(view_->Layer(i)->Selected);
    view_->SelectionPolygon() = {TPoint(1, 1), TPoint(5, 1), TPoint(5, 5)};
    TMemoryStream s;
    view_->LayersSaveToStream(&s);
    EXPECT_EQ(view_->CurrentLayerIndex(), cur);
    for (int i = 0; i < view_->LayerCount(); ++i)
        EXPECT_EQ(view_->Layer(i)->Selected, sel[size_t(i)]);
    EXPECT_EQ(view_->SelectionPolygon().size(), 3u);
}

// A layers stream written inside another stream, and one copied to another
// offset of another stream, both read back whole.
TEST_F(ViewTest, LayersStreamInsideAnotherStream) {
    Setup(40, 40, 12, 9);
    BuildThreeLayers(view_);
    TMemoryStream outer;
    outer.WriteU32(0xDEADBEEF);
    outer.WriteU32(7);
    // The layers start at offset 8 here, so positions kept in the stream cannot be taken as
    // offsets from the start of the outer stream.
    const int64_t start = outer.Position();
    view_->LayersSaveToStream(&outer);
    // This marker directly follows the layers; reading it back below proves that the load stopped
    // at the right byte.
    outer.WriteU32(0xCAFEF00D);
    {
        TVelloraView other(form_);
        outer.SetPosition(start);
        ASSERT_TRUE(other.LayersLoadFromStream(&outer));
        EXPECT_EQ(other.LayerCount(), 3);
        EXPECT_EQ(outer.ReadU32(), 0xCAFEF00Du);
    }
    // Copied 5 bytes further into a new stream.
    TMemoryStream moved;
    for (int k = 0; k < 13; ++k) moved.WriteU8(uint8_t(k));
    // The bytes written at offset 8 are copied unchanged to offset 13, so the load works only if
    // image positions are resolved from where the layers begin.
    moved.WriteBuffer(outer.Memory() + start, outer.Size() - start);
    TVelloraView other(form_);
    moved.SetPosition(13);
    ASSERT_TRUE(other.LayersLoadFromStream(&moved));
    EXPECT_EQ(other.LayerCount(), 3);
    EXPECT_EQ(other.Layer(1)->Bitmap()->PixelRGB(2, 2), VLTColorToRGB(clRed));
}

// Damaged streams are refused and the layers stay as they were.
TEST_F(ViewTest, DamagedLayersStreamsAreRefusedWithoutChange) {
    Setup(40, 40, 12, 9);
    BuildThreeLayers(view_);
    TMemoryStream good;
    view_->LayersSaveToStream(&good);
    const std::vector<uint8_t> bytes = good.Data();
    // Offsets into the first property block (version 10): header 25 bytes.
    const size_t block0 = 25;
    // The sum walks the fields before the name length, 46 bytes in all, which puts it at 71. A
    // change to the block layout must be followed here, or the cases damage other fields than
    // their labels say.
    const size_t nameLen0 =
        block0 + 1 + 1 + 4 + 8 + 4 + 4 + 1 + 1 + 1 + 8 + 1 + 1 + 1 + 4 + 4 + 1 + 1;
    const size_t userLen0 = nameLen0 + 4; // layer 0's name is empty
    // Layer 0 has no user data either, so only its 4-byte length at 75 is skipped; with the fields
    // after it, the image position lands at 115.
    const size_t pos0 = userLen0 + 4 + 1 + 1 + 1 + 4 + 8 + 8 + 8 + 4 + 1;
    // memcpy is used because the offsets need not be aligned; the version, for instance, sits at
    // 13.
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        // When this is false, either an error or a false result will do.
        bool falseOnly; // refused by a false result rather than an error
    };
    const std::vector<Case> cases = {
        {"magic", [](auto& b) { b[0] = 'X'; }, true},
        {"version 0", [&](auto& b) { put32(b, 13, 0); }, true},
        {"layer count", [&](auto& b) { put32(b, 21, 0x7FFFFFFF); }, false},
        {"negative count", [&](auto& b) { put32(b, 21, 0xFFFFFFFF); }, false},
        {"codec", [&](auto& b) { put32(b, 17, 99); }, false},
        {"name length", [&](auto& b) { put32(b, nameLen0, 0xFFFFFFF0); }, false},
        {"user data length", [&](auto& b) { put32(b, userLen0, 0x7FFFFFF0); }, false},
        {"image position", [&](auto& b) { put32(b, pos0, 0x7FFFFFF0); }, false},
        {"image data length",
         [&](auto& b) {
             // The field at pos0 says where layer 0's image data begins, and its first 4 bytes are
             // the length to be damaged.
             uint32_t p;
             std::memcpy(&p, &b[pos0], 4);
             put32(b, p, 0x7FFFFFF0);
         },
         false},
        {"compressed data",
         [&](auto& b) {
             uint32_t p;
             std::memcpy(&p, &b[pos0], 4);
             // Starting at p + 6 leaves the length intact, so the damage reaches the decoder. Xor
             // with a nonzero value is certain to change each of the up to 24 bytes.
             for (size_t k = p + 6; k < p + 30 && k < b.size(); ++k) b[k] ^= 0x5A;
         },
         false},
        {"display width",
         [&](auto& b) {
             // This offset comes to 61, inside the first property block.
             put32(b, block0 + 1 + 1 + 4 + 8 + 4 + 4 + 1 + 1 + 1 + 8 + 1 + 1 + 1, 0x7FFFFFFF);
         },
         false},
        {"opacity",
         [&](auto& b) {
             // A NaN makes ordered comparisons false, so a range check that only looks for values
             // too small or too large would let it pass.
             const uint64_t nan = 0x7FF8000000000001ull;
             std::memcpy(&b[block0 + 1 + 1 + 4], &nan, 8);
         },
         false},
        {"truncated in the blocks", [&](auto& b) { b.resize(60); }, false},
        {"truncated in the data", [&](auto& b) { b.resize(b.size() - 10); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy; the view is shared, so a case that altered the layers
        // would also upset the ones after it.
        std::vector<uint8_t> bad = bytes;
        c.damage(bad);
        TMemoryStream s(bad);
        const int countBefore = view_->LayerCount();
        const TRGB pixBefore = view_->Layer(0)->Bitmap()->PixelRGB(3, 4);
        // A throw leaves result at true, so the two flags tell an error from a false return.
        bool result = true;
        bool threw = false;
        try {
            result = view_->LayersLoadFromStream(&s);
        } catch (const EVLException&) {
            threw = true;
        }
        EXPECT_TRUE(threw || !result);
        if (c.falseOnly) {
            EXPECT_FALSE(threw);
        }
        // Count, pixel and name together show that the old layers are still in place and were not
        // partly replaced before the damage was found.
        EXPECT_EQ(view_->LayerCount(), countBefore);
        EXPECT_EQ(view_->Layer(0)->Bitmap()->PixelRGB(3, 4), pixBefore);
        EXPECT_EQ(view_->Layer(1)->Name, "first");
    }
}

// Every truncation of a good stream is refused without change.
TEST_F(ViewTest, TruncatedLayersStreamsAreRefused) {
    Setup(40, 40, 12, 9);
    BuildThreeLayers(view_);
    for (int codec : {-2, -1, 8}) {
        SCOPED_TRACE(codec);
        TMemoryStream good;
        view_->LayersSaveToStream(&good, codec);
        const std::vector<uint8_t>& bytes = good.Data();
        // Lengths up to 400 are tried one by one, starting with the empty stream, which covers the
        // header and the first property block closely; after that, steps of 37 keep the run short.
        // The full length is left out, as it would load.
        for (size_t n = 0; n < bytes.size(); n += (n < 400 ? 1 : 37)) {
            TMemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
            bool ok = true;
            try {
                ok = view_->LayersLoadFromStream(&s);
            } catch (const EVLException&) {
                ok = false;
            }
            // ASSERT stops at the first length that loads, because the view would then hold other
            // layers and later results would mean nothing.
            ASSERT_FALSE(ok) << n;
            ASSERT_EQ(view_->LayerCount(), 3) << n;
        }
    }
}

// With LayersOutsideMode 1 a layer reaching past the image is shown there at
// LayersOutsideValue.
TEST_F(ViewTest, LayerOutsideTheImageIsFaded) {
    Setup(40, 20, 20, 20, clWhite);
    view_->SetCenter(false);
    view_->SetBackground(clWhite);
    // The layer spans x 15 to 25 while the image ends at 20, so x = 16 is inside the image and x =
    // 22 outside.
    const int i = view_->AddLayerSized(10, 10, vl24RGB, 15, 5);
    view_->Layer(i)->Bitmap()->Fill(VLFillValue(clBlack));
    view_->LayersOutsideMode = 1;
    view_->LayersOutsideValue = 60;
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(16, 8), clBlack);
    // Black at 60 of 255 over white leaves 255 - 60 = 195; the tolerance of 2 allows for rounding
    // in the blend.
    EXPECT_NEAR(int(Pixel(22, 8) & 0xFF), 255 - 60, 2);
    // The fading belongs to drawing alone and must not leave an alpha channel behind in the
    // layer's bitmap.
    EXPECT_FALSE(view_->Layer(i)->Bitmap()->HasAlphaChannel());
}

// Resizing with the left-side grip and keepAspect: the grip is treated as
// the bottom-left corner, so the top edge stays and the height grows below.
TEST_F(ViewTest, LeftGripWithKeepAspectResizesFromTheTop) {
    Setup(100, 100, 100, 100);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(20, 20, vl24RGB, 40, 40);
    view_->KeepAspectOption = true;
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers, miResizeLayers});
    TVLHeadless::ProcessMessages();
    // Left side grip at (40, 50); drag it 20 pixels to the left.
    TVLHeadless::MouseDown(view_, mbLeft, 40, 50);
    // The width grows from 20 to 40 and the aspect takes the height to 40 as well. The right edge
    // stays at 60, so x becomes 20.
    TVLHeadless::MouseMove(view_, 20, 50);
    TVLHeadless::MouseUp(view_, mbLeft, 20, 50);
    TVLLayer* l = view_->Layer(i);
    EXPECT_EQ(l->DisplayWidthInt(), 40);
    EXPECT_EQ(l->DisplayHeightInt(), 40);
    EXPECT_EQ(l->PositionX, 20);
    // Growing evenly about the middle would have given 30 here.
    EXPECT_EQ(l->PositionY, 40);
}

TEST_F(ViewTest, AssignCopiesEveryLayer) {
    Setup(40, 40, 12, 9);
    BuildThreeLayers(view_);
    TVelloraView other(form_);
    other.AssignFrom(view_);
    ASSERT_EQ(other.LayerCount(), 3);
    EXPECT_EQ(other.Layer(1)->Name, "first");
    EXPECT_EQ(other.Layer(1)->Bitmap()->PixelRGB(1, 1), VLTColorToRGB(clRed));
    EXPECT_EQ(other.Layer(0)->Bitmap()->PixelRGB(3, 4), VLIntToRGB(0x123456));
    // The copy owns bitmaps of its own, so drawing in one view cannot change the other.
    EXPECT_NE(other.Layer(1)->Bitmap(), view_->Layer(1)->Bitmap());
    EXPECT_EQ(other.CurrentLayerIndex(), view_->CurrentLayerIndex());
    // VLBitmap() follows the current layer, so layer 0 is chosen before a null source is assigned;
    // that call is accepted and leaves the background colour at (0, 0).
    other.SetCurrentLayerIndex(0);
    other.AssignFrom(nullptr);
    EXPECT_EQ(other.VLBitmap()->PixelRGB(0, 0), VLTColorToRGB(other.Background()));
}

// The image codec stores each layer as a PNG file; the raw fields and the
// pixels (alpha included) come back.
TEST_F(ViewTest, LayersStreamWithThePngCodec) {
    Setup(40, 40, 12, 9);
    BuildThreeLayers(view_);
    TMemoryStream s;
    view_->LayersSaveToStream(&s, 1);
    // Offset 17 is the header's codec field, after the version at 13. The argument 1 is stored as
    // 8, the value TruncatedLayersStreamsAreRefused passes directly.
    s.SetPosition(17);
    EXPECT_EQ(s.ReadI32(), 8); // written as the PNG format
    TVelloraView other(form_);
    s.SetPosition(0);
    ASSERT_TRUE(other.LayersLoadFromStream(&s));
    ASSERT_EQ(other.LayerCount(), 3);
    EXPECT_EQ(other.Layer(0)->Bitmap()->PixelRGB(3, 4), VLIntToRGB(0x123456));
    EXPECT_EQ(other.Layer(1)->Bitmap()->PixelRGB(2, 2), VLTColorToRGB(clRed));
    ASSERT_TRUE(other.Layer(1)->Bitmap()->HasAlphaChannel());
    EXPECT_EQ(other.Layer(1)->Bitmap()->AlphaChannel()->Pixel8(1, 1), 90);
    // The gray layer must come back as gray rather than be widened to 24 bits by the image file.
    EXPECT_EQ(other.Layer(2)->Bitmap()->PixelFormat(), vl8g);
    EXPECT_EQ(other.Layer(2)->Bitmap()->Pixel8(1, 1), 77);
}

TEST_F(ViewTest, ApplyLayerSizesResizesTheBitmap) {
    Setup(40, 40, 20, 20);
    const int i = view_->AddLayerSized(4, 2, vl24RGB, 0, 0);
    TVLLayer* l = view_->Layer(i);
    l->Bitmap()->Fill(VLFillValue(clRed));
    l->Bitmap()->SetPixelRGB(0, 0, 0x0000FF);
    TVLBitmap* a = l->Bitmap()->AlphaChannel();
    a->Fill(200);
    a->SetFull(false);
    l->DisplayWidth = 8;
    l->DisplayHeight = 6;
    view_->ApplyLayerSizes(i);
    // The stretch is now part of the bitmap, so the display size is cleared.
    EXPECT_EQ(l->DisplayWidth, 0);
    ASSERT_EQ(l->Bitmap()->Width(), 8);
    ASSERT_EQ(l->Bitmap()->Height(), 6);
    // Width doubles and height triples: (1, 2) comes from source pixel (0, 0), the blue one, and
    // (7, 5) from (3, 1), which is red.
    EXPECT_EQ(l->Bitmap()->PixelRGB(1, 2), VLIntToRGB(0x0000FF)); // rfNone: whole pixels
    EXPECT_EQ(l->Bitmap()->PixelRGB(7, 5), VLTColorToRGB(clRed));
    ASSERT_TRUE(l->Bitmap()->HasAlphaChannel());
    // The alpha channel has to be resized along with the pixels, or the two would no longer line
    // up.
    EXPECT_EQ(l->Bitmap()->AlphaChannel()->Width(), 8);
    EXPECT_EQ(l->Bitmap()->AlphaChannel()->Pixel8(5, 5), 200);
}

TEST_F(ViewTest, ApplyLayerRotationsTurnsTheBitmap) {
    Setup(60, 60, 60, 60);
    const int i = view_->AddLayerSized(20, 10, vl24RGB, 10, 20);
    TVLLayer* l = view_->Layer(i);
    l->Bitmap()->Fill(VLFillValue(clRed));
    l->SetRotation(90);
    view_->ApplyLayerRotations(-1);
    // The turn is now in the pixels, so the angle returns to 0; otherwise it would be applied
    // again when drawing.
    EXPECT_EQ(l->Rotation(), 0);
    EXPECT_EQ(l->Bitmap()->Width(), 10);
    EXPECT_EQ(l->Bitmap()->Height(), 20);
    // Turned around its centre (20, 25): the upright box starts at (15, 15).
    EXPECT_NEAR(l->PositionX, 15, 1);
    EXPECT_NEAR(l->PositionY, 15, 1);
}

// A layer whose bitmap was freed is saved and read back as an empty layer,
// with the layers around it intact.
TEST_F(ViewTest, LayersStreamWithAFreedLayerReadsBack) {
    Setup(40, 40, 12, 9);
    BuildThreeLayers(view_);
    // Only the image is freed, the bitmap object stays. The empty layer sits between two full
    // ones, so a wrong length or position for it would show in layer 2.
    view_->Layer(1)->Bitmap()->FreeImage();
    for (int codec : {-1, -2}) {
        TMemoryStream s;
        view_->LayersSaveToStream(&s, codec);
        TVelloraView other(form_);
        s.SetPosition(0);
        ASSERT_TRUE(other.LayersLoadFromStream(&s)) << codec;
        ASSERT_EQ(other.LayerCount(), 3);
        EXPECT_TRUE(other.Layer(1)->Bitmap()->IsEmpty());
        EXPECT_EQ(other.Layer(0)->Bitmap()->PixelRGB(3, 4), VLIntToRGB(0x123456));
        EXPECT_EQ(other.Layer(2)->Bitmap()->Pixel8(1, 1), 77);
    }
}
