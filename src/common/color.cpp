#include "common/color.h"

namespace {

// The classic desktop scheme at 96 pixels per inch. Written down once so the
// pack's pixels never depend on the desktop it runs on.
constexpr TColor kSysColors[COLOR_ENDCOLORS] = {
    RGBColor(212, 208, 200), // COLOR_SCROLLBAR
    RGBColor(58, 110, 165),  // COLOR_BACKGROUND
    RGBColor(10, 36, 106),   // COLOR_ACTIVECAPTION
    RGBColor(128, 128, 128), // COLOR_INACTIVECAPTION
    RGBColor(212, 208, 200), // COLOR_MENU
    RGBColor(255, 255, 255), // COLOR_WINDOW
    RGBColor(0, 0, 0),       // COLOR_WINDOWFRAME
    RGBColor(0, 0, 0),       // COLOR_MENUTEXT
    RGBColor(0, 0, 0),       // COLOR_WINDOWTEXT
    RGBColor(255, 255, 255), // COLOR_CAPTIONTEXT
    RGBColor(212, 208, 200), // COLOR_ACTIVEBORDER
    RGBColor(212, 208, 200), // COLOR_INACTIVEBORDER
    RGBColor(128, 128, 128), // COLOR_APPWORKSPACE
    RGBColor(10, 36, 106),   // COLOR_HIGHLIGHT
    RGBColor(255, 255, 255), // COLOR_HIGHLIGHTTEXT
    RGBColor(212, 208, 200), // COLOR_BTNFACE
    RGBColor(128, 128, 128), // COLOR_BTNSHADOW
    RGBColor(128, 128, 128), // COLOR_GRAYTEXT
    RGBColor(0, 0, 0),       // COLOR_BTNTEXT
    RGBColor(212, 208, 200), // COLOR_INACTIVECAPTIONTEXT
    RGBColor(255, 255, 255), // COLOR_BTNHIGHLIGHT
    RGBColor(64, 64, 64),    // COLOR_3DDKSHADOW
    RGBColor(212, 208, 200), // COLOR_3DLIGHT
    RGBColor(0, 0, 0),       // COLOR_INFOTEXT
    RGBColor(255, 255, 225), // COLOR_INFOBK
    RGBColor(181, 181, 181), // 25, unused
    RGBColor(0, 0, 128),     // COLOR_HOTLIGHT
    RGBColor(166, 202, 240), // COLOR_GRADIENTACTIVECAPTION
    RGBColor(192, 192, 192), // COLOR_GRADIENTINACTIVECAPTION
    RGBColor(10, 36, 106),   // COLOR_MENUHILIGHT
    RGBColor(212, 208, 200), // COLOR_MENUBAR
};

} // namespace

TColor GetSysColor(int index) {
    if (index < 0 || index >= COLOR_ENDCOLORS) return 0;
    return kSysColors[index];
}

TColor ColorToRGB(TColor c) {
    if (c == clNone || c == clDefault) return c;
    if ((static_cast<uint32_t>(c) & 0x80000000u) != 0)
        return GetSysColor(static_cast<int>(static_cast<uint32_t>(c) & 0xFFu));
    return static_cast<TColor>(static_cast<uint32_t>(c) & 0x00FFFFFFu);
}
