// vltool blur IN OUT --radius R [--reference] [--threads N]

#include <cmath>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "proc/blur.h"
#include "tools/vltool.h"

namespace {

int RunBlur(TVLToolArgs& args) {
    args.Describe("IN OUT --radius R [--reference] [--threads N]");
    const std::string in = args.Positional(0, "IN");
    const std::string out = args.Positional(1, "OUT");
    if (!args.HasOption("--radius")) throw EVLToolUsage("--radius is required");
    const double radius = args.DoubleOption("--radius", 0);
    const bool reference = args.Flag("--reference");
    const int threads = args.IntOption("--threads", VLSettings().MaxResampleThreads, 1, 256);
    args.Finish();
    VLSettings().MaxResampleThreads = threads;
    if (!(radius > 0) || !std::isfinite(radius))
        throw EVLToolUsage("--radius must be a number above 0");

    TVLBitmap src;
    VLToolReadImage(in, src);
    // The blur works on gray and 24-bit colour; anything else is blurred as
    // 24-bit colour rather than silently passed through.
    if (src.PixelFormat() != vl8g && src.PixelFormat() != vl24RGB) src.SetPixelFormat(vl24RGB);
    const bool saved = VLFastPathsDisabled();
    if (reference) VLSetFastPathsDisabled(true);
    // The blur works in place: every timed call starts from a fresh copy of
    // the input, made into the same storage outside the timing.
    TVLBitmap bmp;
    VLToolTimeWork(
        args, [&] { VLToolCopyPixels(src, bmp); },
        [&] { GaussianBlur(bmp, radius, nullptr, [](void*, int pct) { VLToolProgress(pct); }); });
    VLSetFastPathsDisabled(saved);
    VLToolWriteImage(out, bmp);
    return 0;
}

const TVLToolVerbRegistration kBlur{
    "blur", "IN OUT --radius R [--reference] [--threads N]",
    "Gaussian blur with a standard deviation of R pixels (rows, then columns; edges "
    "replicated). Gray images stay gray, everything else is blurred as 24-bit colour; the "
    "alpha channel is kept as it is. --reference uses the plain path (same bytes, slower). --threads limits the worker "
    "threads.",
    RunBlur};

} // namespace
