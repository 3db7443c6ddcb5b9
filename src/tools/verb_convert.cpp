// vltool convert IN OUT [--format F] [--quality Q] [--threads N]
#include "bitmap/vlbitmap.h"
#include "bitmap/vlpixels.h"
#include "common/settings.h"
#include "tools/vltool.h"

namespace {

TVLPixelFormat ParseFormat(const std::string& name) {
    // Counts from 1, so the name of format 0 is not accepted; names must match exactly, case
    // included.
    for (int f = 1; f < VLPixelFormatCount; ++f)
        if (name == VLPixelFormatName(static_cast<TVLPixelFormat>(f)))
            return static_cast<TVLPixelFormat>(f);
    // The names in this message are typed by hand while the loop follows the enumeration, so a new
    // format must be added to this text too.
    throw EVLToolUsage(
        "unknown format '" + name +
        "' (vl1g, vl8p, vl8g, vl16g, vl24RGB, vl32f, vlCMYK, vlRGB48, vlCIELab, vl32RGB)");
}

int RunConvert(TVLToolArgs& args) {
    const std::string in = args.Positional(0, "IN");
    const std::string out = args.Positional(1, "OUT");
    const bool hasFormat = args.HasOption("--format");
    // Parsed before the input is read, so a misspelt name fails early; vlNone is a filler that
    // hasFormat keeps from being used.
    const TVLPixelFormat f = hasFormat ? ParseFormat(args.Option("--format")) : vlNone;
    const int quality = args.IntOption("--quality", 90, 1, 100);
    const int threads = args.IntOption("--threads", VLSettings().MaxResampleThreads, 1, 256);
    args.Finish();
    VLSettings().MaxResampleThreads = threads;

    TVLBitmap src;
    VLToolReadImage(in, src);
    // The result is converted into storage allocated once, before the
    // timing, as a program converting frame after frame would keep it.
    TVLBitmap bmp;
    // A format equal to the source's needs no conversion: vl8g input with --format vl8g takes the
    // else branch.
    if (hasFormat && f != src.PixelFormat()) {
        bmp.Allocate(src.Width(), src.Height(), f);
        VLToolTimeWork(args, [] {}, [&] { VLConvertPixels(src, bmp); });
    } else {
        VLToolTimeWork(args, [] {}, [] {});
        // Hands the image over instead of converting it; src must not be relied on after this.
        src.MoveTo(&bmp);
    }
    if (bmp.IsEmpty()) throw EVLToolImage("conversion failed");
    VLToolWriteImage(out, bmp, quality);
    return 0;
}

const TVLToolVerbRegistration kConvert{
    "convert", "IN OUT [--format F] [--quality Q] [--threads N]",
    "Converts an image to another pixel format and/or file format (by OUT's extension: .png, "
    ".jpg, .vlraw). Q is the JPEG quality, 1..100 (90). --threads limits the worker threads.",
    RunConvert};

} // namespace
