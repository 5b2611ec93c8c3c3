// The palette's label colour and the high-contrast palette made of the system's colours.
#include "ui/palette.h"

#include <algorithm>
#include <cmath>

namespace ostrin {

// Fallback labels come from comparing contrast against white and bg; in a highContrast palette
// those two hold the system's text and window colours.
colour palette::labelOn(colour fill) const {
    if (highlight && onHighlight && fill == *highlight) return *onHighlight;
    auto luminance = [](colour c) {
        auto lin = [](std::uint8_t v) {
            double s = v / 255.0;
            // Undoes sRGB gamma, since luminance weights apply to linear light.
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
    };
    auto ratio = [](double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); };
    double f = luminance(fill);
    // Ties go to white. A fill of luminance 0.5 gives white 1.05/0.55, about 1.9, and the normal
    // bg about 9.7, so bg wins.
    return ratio(f, luminance(white)) >= ratio(f, luminance(bg)) ? white : bg;
}

palette highContrast(const systemColours& c) {
    palette p;
    // Panels now equal bg, so outlined() holds for them.
    p.bg = p.band = p.logPanel = p.panel = c.window;
    p.ink = p.dim = p.good = p.warn = p.bad = p.white = c.windowText;
    p.edge = c.btnFace;
    p.off = c.grayText;
    p.highlight = c.highlight, p.onHighlight = c.highlightText;
    p.outline = c.btnText;
    return p;
}

} // namespace ostrin
