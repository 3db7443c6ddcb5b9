// vltool blur IN OUT --radius R [--reference]

#include <cmath>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "proc/blur.h"
#include "tools/vltool.h"

namespace {

int RunBlur(TVLToolArgs& args) {
    args.Describe("IN OUT --radius R [--reference]");
    const std::string in = args.Positional(0, "IN");
    const std::string out = args.Positional(1, "OUT");
    if (!args.HasOption("--radius")) throw EVLToolUsage("--radius is required");
    const double radius = args.DoubleOption("--radius", 0);
    const bool reference = args.Flag("--reference");
    args.Finish();
    if (!(radius > 0) || !std::isfinite(radius))
        throw EVLToolUsage("--radius must be a number above 0");

    TVLBitmap bmp;
    VLToolReadImage(in, bmp);
    // The blur works on gray and 24-bit colour; anything else is blurred as
    // 24-bit colour rather than silently passed through.
    if (bmp.PixelFormat() != vl8g && bmp.PixelFormat() != vl24RGB) bmp.SetPixelFormat(vl24RGB);
    const bool saved = VLFastPathsDisabled();
    if (reference) VLSetFastPathsDisabled(true);
    {
        TVLToolTimer timer(args);
        GaussianBlur(bmp, radius, nullptr, [](void*, int pct) { VLToolProgress(pct); });
    }
    VLSetFastPathsDisabled(saved);
    VLToolWriteImage(out, bmp);
    return 0;
}

const TVLToolVerbRegistration kBlur{
    "blur", "IN OUT --radius R [--reference]",
    "Gaussian blur with a standard deviation of R pixels (rows, then columns; edges "
    "replicated). Gray images stay gray, everything else is blurred as 24-bit colour; the "
    "alpha channel is kept as it is. --reference uses the plain path (same bytes, slower).",
    RunBlur};

} // namespace
