// vltool resample IN OUT --size WxH [--filter F] [--threads N]
#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "common/settings.h"
#include "tools/vltool.h"

namespace {

int RunResample(TVLToolArgs& args) {
    const std::string in = args.Positional(0, "IN");
    const std::string out = args.Positional(1, "OUT");
    int w = 0, h = 0;
    args.SizeOption("--size", w, h, true);
    const TResampleFilter filter = VLToolParseFilter(args.Option("--filter", "lanczos3"));
    const int threads = args.IntOption("--threads", VLSettings().MaxResampleThreads, 1, 256);
    args.Finish();

    TVLBitmap src;
    VLToolReadImage(in, src);
    TVLBitmap dst;
    // The kernel filters choose the result's format themselves; bilinear and
    // bicubic interpolate into a result of the source's own format when they
    // can (24-bit, 8-bit and 16-bit gray, 48-bit), so gray stays gray.
    const TVLPixelFormat sf = src.PixelFormat();
    const bool sameFormat = sf == vl24RGB || sf == vl8g || sf == vlRGB48 || sf == vl16g;
    dst.Allocate(w, h, filter == rfNone || sameFormat ? sf : vl24RGB);
    VLSettings().MaxResampleThreads = threads;
    VLToolTimeWork(args, [] {}, [&] {
        if (filter == rfNone)
            VLBmpStretchEx(&src, &dst, VLToolProgress);
        else
            ResampleEx(&src, &dst, filter, VLToolProgress);
    });
    if (dst.IsEmpty()) throw EVLToolImage("resampling failed");
    VLToolWriteImage(out, dst);
    return 0;
}

const TVLToolVerbRegistration kResample{
    "resample", "IN OUT --size WxH [--filter F] [--threads N]",
    "Resamples the whole image to WxH. Filters: none, triangle, hermite, bell, bspline, "
    "lanczos3 (default), mitchell, nearest, linear, fastlinear, bilinear, bicubic, projectbw, "
    "projectwb. --threads limits the worker threads of the kernel filters.",
    RunResample};

} // namespace
