// vltool magicwand IN OUT-MASK --x X --y Y --tolerance T [--global] [--maxfilter] [--outline]

#include <cstdio>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "proc/magicwand.h"
#include "tools/vltool.h"

namespace {

int RunMagicWand(TVLToolArgs& args) {
    args.Describe("IN OUT-MASK --x X --y Y --tolerance T [--global] [--maxfilter] [--outline]");
    const std::string in = args.Positional(0, "IN");
    const std::string out = args.Positional(1, "OUT-MASK");
    if (!args.HasOption("--x") || !args.HasOption("--y"))
        throw EVLToolUsage("--x and --y are required");
    // Only the lower bound and the int range are checked here; the image's size is known only
    // after reading, where x and y are tested against it.
    const int x = args.IntOption("--x", 0, 0, 2147483647);
    const int y = args.IntOption("--y", 0, 0, 2147483647);
    const int tolerance = args.IntOption("--tolerance", 15, 0, 255);
    const bool global = args.Flag("--global");
    const bool maxFilter = args.Flag("--maxfilter");
    const bool outline = args.Flag("--outline");
    args.Finish();
    // MagicWandColor is given no such parameter, so the combination is refused instead of being
    // dropped silently.
    if (global && maxFilter) throw EVLToolUsage("--maxfilter applies to the connected search only");

    TVLBitmap bmp;
    VLToolReadImage(in, bmp);
    // Coordinates count from 0: in an image 100 pixels wide x = 99 is the last column and x = 100
    // is refused.
    if (x >= bmp.Width() || y >= bmp.Height())
        throw EVLToolUsage("the point lies outside the " + std::to_string(bmp.Width()) + " x " +
                           std::to_string(bmp.Height()) + " image");
    TVLMask mask(bmp.Width(), bmp.Height(), 1);
    // The mask's storage exists before the search, as the view's does.
    mask.Bits();
    std::vector<TPoint> polygon;
    // The first function clears the mask ahead of the search, so that a repeated run does not keep
    // the selection of the one before.
    VLToolTimeWork(args, [&] { mask.Clear(); }, [&] {
        if (global)
            MagicWandColor(bmp, x, y, 1, mask, tolerance);
        else
            MagicWandFill(bmp, x, y, 1, mask, tolerance, maxFilter);
        // The outline is worked out from the image and the point, not from the mask, so it must
        // get the same tolerance and maxFilter as the fill to describe the same area.
        if (outline && !global) {
            int count = 0;
            polygon = MagicWandOutline(bmp, x, y, tolerance, maxFilter, count);
        }
    });

    // The mask as a gray image: 255 selected, 0 not.
    TVLBitmap image(bmp.Width(), bmp.Height(), vl8g);
    // Counted in 64 bits because the total can pass the int range: 50000 x 50000 selected pixels
    // make 2500000000, above 2147483647.
    int64_t selected = 0;
    for (int row = 0; row < bmp.Height(); ++row) {
        uint8_t* p = image.ScanLine(row);
        for (int col = 0; col < bmp.Width(); ++col) {
            const bool on = mask.IsSelected(col, row);
            p[col] = on ? 255 : 0;
            selected += on;
        }
    }
    VLToolWriteImage(out, image);
    // int64_t is long on some platforms and long long on others; the cast makes the argument match
    // %lld on both.
    std::printf("selected=%lld\n", static_cast<long long>(selected));
    if (outline && !global) {
        std::printf("outline=%zu\n", polygon.size());
        for (const TPoint& p : polygon) std::printf("%d %d\n", p.X, p.Y);
    }
    return 0;
}

const TVLToolVerbRegistration kMagicWand{
    "magicwand", "IN OUT-MASK --x X --y Y --tolerance T [--global] [--maxfilter] [--outline]",
    "Selects the pixels whose red, green and blue each differ from the pixel at (X, Y) by at "
    "most T: the 4-connected area around the point, or with --global every such pixel. "
    "--maxfilter grows the area by one pixel. Writes the selection as a gray mask (255 "
    "selected) and prints the number of selected pixels; --outline also prints the outline "
    "polygon, one corner per line.",
    RunMagicWand};

} // namespace
