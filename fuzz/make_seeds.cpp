// Writes a small seed corpus for every fuzz target: valid inputs of each
// reader, made by the pack's own writers. Usage: make_seeds DIR
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "bitmap/vlbitmap.h"
#include "io/vlbmp.h"
#include "io/vljpeg.h"
#include "io/vlpng.h"
#include "platform/forms/clipbrd.h"
#include "platform/forms/forms.h"
#include "platform/forms/streams.h"
#include "platform/window/headless/headless.h"
#include "proc/vlundo.h"
#include "textedit/vltextc.h"
#include "vect/vlvect.h"
#include "vect/vlvect_stream.h"

namespace {

std::string g_root;

// Puts one seed at root/target/name, replacing a file already there. The directory is requested on
// every call; for a target's second seed mkdir merely fails because it exists, so the result is
// not looked at.
void WriteBytes(const std::string& target, const std::string& name, const std::vector<uint8_t>& b) {
    const std::string dir = g_root + "/" + target;
    ::mkdir(dir.c_str(), 0755);
    if (FILE* f = std::fopen((dir + "/" + name).c_str(), "wb")) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
}

// Every seed of a stream reader is also a seed of content detection.
void Write(const std::string& target, const std::string& name, const std::vector<uint8_t>& b) {
    WriteBytes(target, name, b);
    // The target's name goes in front because seeds of different targets meet in this one
    // directory: two seeds called "v49" become fuzz_object_block-v49 and fuzz_draw_objects-v49
    // instead of one overwriting the other.
    WriteBytes("fuzz_detect", target + "-" + name, b);
}

// Paints in 24-bit colour first and converts afterwards, so every format starts from the same
// gradient. The pixel at (2, 1), for instance, is set to 0x503280.
std::unique_ptr<TVLBitmap> Picture(int w, int h, TVLPixelFormat f, bool alpha) {
    auto b = std::make_unique<TVLBitmap>(w, h, vl24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8 | 0x80);
    if (f != vl24RGB) b->SetPixelFormat(f);
    // Alpha rises by 60 per column and wraps at 256: column 4 holds 240 plus y, column 5 holds 44
    // plus y.
    if (alpha) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->AlphaChannel()->ScanLine(y)[x] = uint8_t(x * 60 + y);
        b->AlphaChannel()->SyncFull();
    }
    return b;
}

// One object of every kind, with shadows, texts, fonts, memo formats, curve
// and polyline points and a picture.
void Populate(TVLVObjectStore& s) {
    auto pic = Picture(4, 3, vl24RGB, true);
    TVLVObjectRecord r;
    TVLVLogFont font;
    font.Height = -13;
    font.SetFace(u"Arial");
    // The kind's number also varies the settings: kind 6 gets a pen of 1, a shadow and
    // transparency 128, while kind 7 gets a pen of 2, no shadow and 255.
    for (int k = vlkNone + 1; k <= vlkExtended; ++k) {
        if (k == vlkExtended) continue; // no extension class is registered
        // A fresh record each time keeps the curve points, polyline points and memo formats of one
        // kind out of the next.
        r = TVLVObjectRecord{};
        r.Kind = static_cast<TVLVObjectKind>(k);
        r.X1 = 2 + k;
        r.Y1 = 3;
        r.X2 = 30 + k;
        r.Y2 = 20;
        r.PenWidth = 1 + k % 3;
        r.SoftShadow.Enabled = k % 2 == 0;
        r.SoftShadow.Radius = 2.5;
        r.SoftShadow.OffsetX = 2;
        r.SoftShadow.OffsetY = 1;
        r.Transparency = k % 3 == 0 ? 128 : 255;
        r.Font = font;
        r.Text = u"seed \u20AC";
        r.ArcStartAngle = 0.3;
        r.ArcEndAngle = 2.0;
        if (k == vlkText) r.CurvePoints = {{0, 0.5}, {0.5, 0}, {1, 0.5}};
        if (k == vlkPolyline) r.PolylinePoints = {{0, 0}, {5, 5}, {9, 1}};
        if (k == vlkMemo) {
            TVLCharFormat c;
            c.SetName("Arial");
            c.FontHeight = -12;
            // The text has six UTF-16 units and the index below has seven entries, one more, all
            // naming format 0; this count equals those seven uses.
            c.RefCount = 7;
            r.MemoCharFormats = {c};
            r.MemoCharFormatIndex = std::vector<int32_t>(7, 0);
        }
        const int32_t h = s.AddObjectCopy(r);
        // The picture is attached by handle, so the object has to be in the store first.
        if (k == vlkBitmap) s.SetObjBitmap(h, pic.get());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    g_root = argv[1];
    ::mkdir(g_root.c_str(), 0755);
    // Chosen before the form below is created, so that no display is needed.
    TVLHeadless::Use();
    {
        TVLVObjectStore s;
        Populate(s);
        // One store is saved once per version number. Both targets take the same block: one only
        // loads it, the other also draws it.
        for (uint8_t v : {uint8_t(49), uint8_t(51), uint8_t(56), uint8_t(60), uint8_t(67),
                          uint8_t(73), uint8_t(80), uint8_t(84), uint8_t(86)}) {
            TMemoryStream m;
            VLVSaveObjectsToStream(s, m, VLV_ALL_OBJECTS, v);
            Write("fuzz_object_block", "v" + std::to_string(v), m.Data());
            Write("fuzz_draw_objects", "v" + std::to_string(v), m.Data());
        }
    }
    {
        // The form owns the view. The steps in this block share that view, and each builds on the
        // state the previous one left.
        TForm form(nullptr);
        auto* v = new TVelloraVect(&form);
        v->SetParent(&form);
        v->VLBitmap()->Allocate(6, 4, vl24RGB);
        {
            // A selection of two rectangles, in each load mode (the first
            // byte of an input picks the mode).
            v->Update(); // the mask takes the image size
            v->SelectionBase = vlsbBitmap;
            v->Select(1, 1, 4, 3, 0);
            v->Select(2, 0, 6, 2, 1);
            TMemoryStream sel;
            v->SaveSelectionToStream(&sel);
            for (uint8_t mode = 0; mode < 3; ++mode) {
                TMemoryStream seed;
                // The target takes the first byte modulo 3 as the mode and reads the rest as the
                // stream, so the mode is written ahead of the saved selection.
                seed.WriteU8(mode);
                seed.CopyFrom(sel, 0);
                Write("fuzz_selection_stream", "mode" + std::to_string(mode), seed.Data());
            }
            // The selection was needed only for the seeds above and is dropped before the layers
            // and objects are added and saved.
            v->Deselect();
            v->SelectionBase = vlsbClientArea;
        }
        v->AddLayerSized(3, 2, vl8g, 1, 1);
        v->AddLayerSized(2, 2, vl24RGB, 2, 0);
        // The view is passed as an object store, so it receives the same objects as the store
        // above, in time for the combined streams.
        Populate(*v);
        for (int codec : {-1, -2, 8}) {
            TMemoryStream layers;
            v->LayersSaveToStream(&layers, codec);
            Write("fuzz_layers_stream", "codec" + std::to_string(codec), layers.Data());
            TMemoryStream all;
            v->SaveAllToStream(&all, codec);
            Write("fuzz_all_stream", "codec" + std::to_string(codec), all.Data());
        }
        TMemoryStream old;
        v->LayersSaveToStreamVersion(&old, -2, 2);
        Write("fuzz_layers_stream", "version2", old.Data());
        // Undo layer records, the layers named as the fuzz target names its own.
        for (int i = 0; i < v->LayerCount(); ++i) v->Layer(i)->UniqueId.Bytes.fill(uint8_t(i + 1));
        // The same layers are written twice, without pixels as "states" and with them as "full".
        // The identities must be set by now, since the records name their layers by them.
        for (bool pixels : {false, true}) {
            TMemoryStream records;
            VLWriteLayerRecords(*static_cast<TVLUndoTarget*>(v), records, pixels);
            Write("fuzz_undo_records", pixels ? "full" : "states", records.Data());
        }
    }
    // The raw stream also gets a CMYK seed, a format the PNG, JPEG and BMP loops below leave out.
    for (TVLPixelFormat f : {vl1g, vl8p, vl8g, vl16g, vl24RGB, vlRGB48, vlCMYK}) {
        auto b = Picture(5, 3, f, false);
        TMemoryStream m;
        b->SaveRawToStream(m);
        Write("fuzz_raw_bitmap", VLPixelFormatName(f), m.Data());
    }
    for (TVLPixelFormat f : {vl1g, vl8p, vl8g, vl16g, vl24RGB, vlRGB48}) {
        for (bool alpha : {false, true}) {
            // Only gray and 24-bit pictures get a second, alpha version, which makes eight
            // pictures to encode: six plain and two with alpha.
            if (alpha && f != vl8g && f != vl24RGB) continue;
            std::vector<uint8_t> png;
            if (VLWritePNG(*Picture(7, 5, f, alpha), png))
                Write("fuzz_png_reader", std::string(VLPixelFormatName(f)) + (alpha ? "-alpha" : ""), png);
        }
    }
    for (TVLPixelFormat f : {vl8g, vl24RGB}) {
        std::vector<uint8_t> jpg;
        // Neither 17 nor 9 is a multiple of JPEG's 8-pixel block, so the picture ends in partly
        // filled blocks on the right and at the bottom.
        if (VLWriteJPEG(*Picture(17, 9, f, false), jpg, 80))
            Write("fuzz_jpeg_reader", VLPixelFormatName(f), jpg);
    }
    for (TVLPixelFormat f : {vl1g, vl8p, vl24RGB}) {
        std::vector<uint8_t> bmp;
        // BMP rows are padded to four bytes, and a width of seven makes that padding necessary: 21
        // bytes become 24 at 24 bits per pixel, 7 become 8 at 8 bits.
        if (VLWriteBMP(*Picture(7, 5, f, false), bmp))
            Write("fuzz_bmp_reader", VLPixelFormatName(f), bmp);
    }
    {
        // The memo editor's own clipboard block, and plain text.
        TVLTextControl c{nullptr};
        c.TControl::Font()->SetName(std::string("Arial"));
        c.TControl::Font()->SetHeight(-12);
        c.Text = u"ab\ncd";
        c.Prepare();
        // The range 0 to 5 spans all of "ab\ncd", line break included, so the style change and the
        // copy cover both lines.
        c.SelStart = 0;
        c.SelEnd = 5;
        c.ToggleStyle(1);
        c.Copy();
        Clipboard()->Open();
        std::vector<uint8_t> block = Clipboard()->GetBuffer(VLTextMemoClipboardFormat());
        Clipboard()->Close();
        // The target looks at the lowest bit of the first byte: 1 selects the memo's own format, 0
        // selects text.
        block.insert(block.begin(), 1);
        WriteBytes("fuzz_memo_paste", "own", block);
        // After the leading 0 come UTF-16 units, low byte first, which the target joins into "hi",
        // a line break and "!". WriteBytes is used because a clipboard block is no stream for
        // content detection.
        WriteBytes("fuzz_memo_paste", "text", {0, 'h', 0, 'i', 0, '\r', 0, '\n', 0, '!', 0});
    }
    return 0;
}
