// 3x3 convolution of vl8g images with a table of preset kernels.
//
// Weight k of a Filter3x3 applies to the neighbour (x - 1 + k mod 3,
// y - 1 + k div 3); a divisor of 0 counts as 1. The result of a pixel is
// |sum| div divisor limited to 0..255, computed from the neighbours as they
// were before the call, with edge pixels replicated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TVLBitmap;

struct Filter3x3 {
    int32_t Weights[9] = {};
    int32_t Divisor = 0;
};

// The process-wide preset list, filled with nine presets on first use
// ("None", "Blur", "Edges", "Emboss", "High Pass 1", "High Pass 2",
// "High Pass 3", "Low Pass 1", "Low Pass 2").
class TVLFilterPresets {
  public:
    TVLFilterPresets();
    int Count() const { return static_cast<int>(filters_.size()); }
    const Filter3x3& operator[](int index) const { return filters_.at(static_cast<size_t>(index)); }
    const std::string& Name(int index) const { return names_.at(static_cast<size_t>(index)); }
    // Copies the filter into a new entry and returns its index.
    int Register(const Filter3x3& filter, const std::string& name);

  private:
    std::vector<Filter3x3> filters_;
    std::vector<std::string> names_;
};

TVLFilterPresets& FilterPresets();

// Convolves the rectangle x1 <= x < x2, y1 <= y < y2 of a vl8g bitmap; the
// rectangle is clamped to the image. Other formats do nothing.
void ApplyFilter3x3(TVLBitmap& bitmap, const Filter3x3& filter, int x1, int y1, int x2, int y2);

// The same on a plain 8-bit image (rowStride bytes between rows).
void VLApplyFilter3x3Plane(uint8_t* pixels, int width, int height, ptrdiff_t rowStride,
                           const Filter3x3& filter, int x1, int y1, int x2, int y2);
