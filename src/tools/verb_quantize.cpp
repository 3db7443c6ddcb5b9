// vltool quantize IN OUT.png --colors N [--method auto|neuquant|boxcut]

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "proc/quantize.h"
#include "tools/vltool.h"

namespace {

int RunQuantize(TVLToolArgs& args) {
    args.Describe("IN OUT.png --colors N [--method auto|neuquant|boxcut] [--quality Q]");
    const std::string in = args.Positional(0, "IN");
    const std::string out = args.Positional(1, "OUT");
    // An explicit count must fit a palette; it is refused rather than clamped.
    const int colors = args.IntOption("--colors", 256, 1, 256);
    const std::string method = args.Option("--method", "auto");
    // -1 is both the default and the lowest accepted value, so the choice by image size can also
    // be asked for explicitly.
    const int quality = args.IntOption("--quality", -1, -1, 100);
    args.Finish();
    // VLQuantizeToPalette is passed no quality; the value travels through the shared settings, so
    // it must be stored before the timed call.
    VLSettings().ColorReductionQuality = quality;
    int m;
    // -1 leaves the choice to the quantizer: by the help text below, 100 colours then means box
    // cutting and 200 the NeuQuant network, unless the image has few enough colours to keep them
    // exactly.
    if (method == "auto") m = -1;
    else if (method == "neuquant") m = vlqmNeuQuant;
    else if (method == "boxcut") m = vlqmBoxCut;
    else throw EVLToolUsage("unknown --method '" + method + "' (auto, neuquant or boxcut)");

    TVLBitmap src;
    VLToolReadImage(in, src);
    // Other pixel formats are brought to 24-bit colour before the timing starts, so the timed part
    // covers the quantizing alone.
    if (src.PixelFormat() != vl24RGB) src.SetPixelFormat(vl24RGB);
    TVLBitmap dest;
    dest.SetLocation(vlMemory);
    VLToolTimeWork(args, [] {}, [&] { VLQuantizeToPalette(src, dest, colors, m); });
    VLToolWriteImage(out, dest);
    return 0;
}

const TVLToolVerbRegistration kQuantize{
    "quantize", "IN OUT.png --colors N [--method auto|neuquant|boxcut] [--quality Q]",
    "Reduces an image to a palette of N colours (1..256) and writes a palette image. The "
    "automatic method keeps the exact colours when there are few enough, else uses box cutting "
    "below 128 colours and the NeuQuant network from 128 on. --quality 0..100 sets how many "
    "pixels NeuQuant learns from (100: every pixel); -1, the default, chooses by image size.",
    RunQuantize};

} // namespace
