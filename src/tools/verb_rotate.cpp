// vltool rotate IN OUT --angle A --quality plain|shear|bilinear|bicubic [--background COLOR]

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "proc/rotate.h"
#include "tools/vltool.h"

namespace {

// "#RRGGBB", "RRGGBB", "0xRRGGBB" or a basic colour name, as a framework colour.
TColor ParseColor(const std::string& text) {
    struct Named { const char* name; TColor color; };
    static const Named kNames[] = {{"black", clBlack}, {"white", clWhite}, {"red", clRed},
                                   {"green", clGreen}, {"lime", clLime}, {"blue", clBlue},
                                   {"yellow", clYellow}, {"gray", clGray}, {"silver", clSilver}};
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (const Named& n : kNames)
        if (lower == n.name) return n.color;
    std::string hex = lower;
    if (hex.rfind("#", 0) == 0) hex.erase(0, 1);
    else if (hex.rfind("0x", 0) == 0) hex.erase(0, 2);
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw EVLToolUsage("bad --background '" + text + "' (use #RRGGBB or a colour name)");
    unsigned long v = std::strtoul(hex.c_str(), nullptr, 16);
    return RGBColor(int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255));
}

int RunRotate(TVLToolArgs& args) {
    args.Describe("IN OUT --angle A --quality plain|shear|bilinear|bicubic [--background COLOR] [--threads N]");
    const std::string in = args.Positional(0, "IN");
    const std::string out = args.Positional(1, "OUT");
    if (!args.HasOption("--angle")) throw EVLToolUsage("--angle is required");
    const double angle = args.DoubleOption("--angle", 0);
    const std::string q = args.Option("--quality", "bilinear");
    const TColor background = ParseColor(args.Option("--background", "black"));
    const int threads = args.IntOption("--threads", VLSettings().MaxResampleThreads, 1, 256);
    args.Finish();
    VLSettings().MaxResampleThreads = threads;
    int quality;
    if (q == "plain") quality = 0;
    else if (q == "shear") quality = 1;
    else if (q == "bilinear") quality = 2;
    else if (q == "bicubic") quality = 3;
    else throw EVLToolUsage("unknown --quality '" + q + "' (plain, shear, bilinear or bicubic)");

    TVLBitmap src;
    VLToolReadImage(in, src);
    TVLBitmap bmp;
    // The shearing and interpolating qualities work on 24-bit colour (and
    // one-bit pictures shear by nearest pixel); any other format would be
    // turned the plain way whatever was asked. It is turned as 24-bit colour
    // instead, as the other verbs convert, and gray comes back as gray.
    const TVLPixelFormat original = src.PixelFormat();
    const bool quarter = std::fmod(angle, 90.0) == 0.0;
    const bool convert = quality >= 1 && !quarter && original != vl24RGB && original != vl1g;
    if (convert) {
        // Turned in place as 24-bit colour: every timed call starts from a
        // fresh copy of the input, made outside the timing.
        VLToolTimeWork(
            args, [&] { VLToolCopyPixels(src, bmp); },
            [&] {
                bmp.SetPixelFormat(vl24RGB);
                VLRotateBitmap(bmp, angle, quality, background);
                if (original == vl8g || original == vl16g) bmp.SetPixelFormat(original);
            });
    } else {
        // Into a result whose storage the warm calls reuse.
        VLToolTimeWork(args, [] {}, [&] { VLRotateBitmapTo(src, bmp, angle, quality, background); });
    }
    VLToolWriteImage(out, bmp);
    return 0;
}

const TVLToolVerbRegistration kRotate{
    "rotate", "IN OUT --angle A --quality plain|shear|bilinear|bicubic [--background COLOR] [--threads N]",
    "Rotates an image counter-clockwise by A degrees. Multiples of 90 are exact; other angles "
    "enlarge the image, the uncovered corners taking the background colour. Pictures other than "
    "24-bit colour are turned as 24-bit colour by the shear, bilinear and bicubic qualities (gray "
    "stays gray; palette pictures come out as 24-bit colour). --threads limits the "
    "worker threads of the bilinear and bicubic qualities.",
    RunRotate};

} // namespace
