// TVLQuantizer: a palette of at most 256 colours for an image, and the
// mapping of any colour to its palette index.
//
// A quantizer lives for one conversion. The constructor reads the image once
// (and the process-wide settings once) and fills the caller's palette;
// MapColor is then a pure function of the colour. Four ways to a palette, in
// the order the constructor tries them:
//   - the image's own palette (vl8p) or a gray ramp (gray images);
//   - the exact list of the image's colours, in order of first appearance,
//     when there are no more of them than palette entries;
//   - the NeuQuant self-organising network (integer arithmetic, colours
//     scaled by 16), chosen for large palettes;
//   - variance-based box cutting of a 32 x 32 x 32 histogram, chosen for
//     small palettes; it maps colours by one table lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bitmap/vlbitmap.h"

enum TVLQuantizeMethod : int {
    vlqmOwnPalette = -3, // the source's palette or a gray ramp
    vlqmExact = -2,
    vlqmNone = -1,
    vlqmNeuQuant = 0,
    vlqmBoxCut = 1,
};

// A palette entry: red, green, blue.
struct TVLPaletteEntry {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const TVLPaletteEntry&) const = default;
};

class TVLQuantizer {
public:
    // Builds the palette of `colors` entries into palette[0 .. colors - 1].
    // A count outside 1..256 is clamped into that range (ValidColorCount).
    // `method` overrides the ColorReductionAlgorithm setting when not -1.
    TVLQuantizer(TVLBitmap& source, int colors, TVLPaletteEntry* palette, int method = -1);
    ~TVLQuantizer();
    TVLQuantizer(const TVLQuantizer&) = delete;
    TVLQuantizer& operator=(const TVLQuantizer&) = delete;

    // The palette index of a colour; -1 for a colour missing from an exact
    // palette (never a pixel of the image the palette was built from).
    int MapColor(TVLPaletteEntry c) const;

    int Colors() const { return colors_; }
    TVLQuantizeMethod Method() const { return method_; }
    // The NeuQuant sampling factor used (1 when NeuQuant did not run).
    int SamplingFactor() const { return samplingFactor_; }

    // The palette size the quantizer will use for a requested count.
    static int ValidColorCount(int requested) { return requested < 1 ? 1 : (requested > 256 ? 256 : requested); }
    // The NeuQuant sampling factor for an image of `pixels` pixels at
    // `quality` (-1 automatic, else 0..100).
    static int NeuQuantSamplingFactor(int64_t pixels, int quality);

    struct NeuQuant;
    struct BoxCut;

private:
    int colors_;
    TVLQuantizeMethod method_ = vlqmNone;
    bool gray_ = false;
    int samplingFactor_ = 1;
    std::vector<TVLPaletteEntry> palette_;
    // Exact palettes: an open-addressed table from colour to first index.
    std::vector<int32_t> exactKeys_;
    std::vector<int16_t> exactIndex_;
    std::unique_ptr<NeuQuant> neu_;
    std::unique_ptr<BoxCut> box_;
};

// Converts a vl24RGB (or other) image into a vl8p bitmap of `colors` entries
// through a quantizer: the palette is copied, every pixel mapped row by row,
// a missing colour stored as 255. Installed as the container's quantizer
// hook by VLInstallQuantizer().
void VLQuantizeToPalette(TVLBitmap& src, TVLBitmap& dest, int colors, int method = -1);

// Installs VLQuantizeToPalette as the hook that pixel-format conversion to
// vl8p uses. Idempotent.
void VLInstallQuantizer();
