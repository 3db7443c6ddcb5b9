// Writes a small seed corpus for every fuzz target: valid streams of each
// reader, made by the pack's own writers. Usage: make_seeds DIR
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "bitmap/vlbitmap.h"
#include "platform/forms/streams.h"
#include "vect/vlvect_stream.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"

namespace {

void Write(const std::string& dir, const std::string& name, TMemoryStream& m) {
    ::mkdir(dir.c_str(), 0755);
    m.SaveToFile(dir + "/" + name);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    ::mkdir(root.c_str(), 0755);
    {
        TVLVObjectStore s;
        TVLVObjectRecord r;
        for (TVLVObjectKind k : {vlkLine, vlkBox, vlkText, vlkRuler, vlkPolyline, vlkAngle, vlkMemo}) {
            r.Kind = k;
            if (k == vlkText) r.Text = u"seed";
            if (k == vlkPolyline) r.PolylinePoints = {{0, 0}, {5, 5}};
            s.AddObjectCopy(r);
        }
        for (uint8_t v : {uint8_t(49), uint8_t(60), uint8_t(84), uint8_t(86)}) {
            TMemoryStream m;
            VLVSaveObjectsToStream(s, m, VLV_ALL_OBJECTS, v);
            Write(root + "/fuzz_object_block", "v" + std::to_string(v), m);
        }
    }
    {
        TVLHeadless::Use();
        TForm form(nullptr);
        auto* v = new TVelloraVect(&form);
        v->SetParent(&form);
        v->VLBitmap()->Allocate(6, 4, vl24RGB);
        v->AddLayerSized(3, 2, vl8g, 1, 1);
        v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkBox);
        v->AddNewObject(false);
        {
            // A selection of two rectangles, in each load mode.
            v->SelectionBase = vlsbBitmap;
            v->Select(1, 1, 4, 3, 0);
            v->Select(2, 0, 6, 2, 1);
            TMemoryStream sel;
            v->SaveSelectionToStream(&sel);
            for (uint8_t mode = 0; mode < 3; ++mode) {
                TMemoryStream seed;
                seed.WriteU8(mode);
                seed.CopyFrom(sel, 0);
                Write(root + "/fuzz_selection_stream", "mode" + std::to_string(mode), seed);
            }
        }
        for (int codec : {-1, -2}) {
            TMemoryStream layers;
            v->LayersSaveToStream(&layers, codec);
            Write(root + "/fuzz_layers_stream", "codec" + std::to_string(-codec), layers);
            TMemoryStream all;
            v->SaveAllToStream(&all, codec);
            Write(root + "/fuzz_all_stream", "codec" + std::to_string(-codec), all);
        }
    }
    for (TVLPixelFormat f : {vl1g, vl8p, vl8g, vl24RGB, vlRGB48}) {
        TVLBitmap b(5, 3, f);
        TMemoryStream m;
        b.SaveRawToStream(m);
        Write(root + "/fuzz_raw_bitmap", VLPixelFormatName(f), m);
    }
    return 0;
}
