// The system's high-contrast mode and its colours.
#include <windows.h>

#include "ui/palette.h"

namespace ostrin {

namespace {

colour sysColour(int index) {
    COLORREF c = GetSysColor(index); // 0x00BBGGRR
    return {GetRValue(c), GetGValue(c), GetBValue(c), 255};
}

} // namespace

std::optional<palette> systemPalette() {
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc; // SystemParametersInfoW requires it set, and uiParam to be the same size
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) || !(hc.dwFlags & HCF_HIGHCONTRASTON))
        return std::nullopt;
    return highContrast({sysColour(COLOR_WINDOW), sysColour(COLOR_WINDOWTEXT), sysColour(COLOR_HIGHLIGHT),
                         sysColour(COLOR_HIGHLIGHTTEXT), sysColour(COLOR_BTNFACE), sysColour(COLOR_BTNTEXT),
                         sysColour(COLOR_GRAYTEXT)});
}

} // namespace ostrin
