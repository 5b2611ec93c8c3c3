// The colours every screen is drawn in, as a value that can change while the program runs: the
// normal palette, or, on Windows with the system's high-contrast mode on, one made of the colours
// the player chose for the whole system, so that every screen stays readable in them. App::pal
// holds the one in use; the screenshot mode always draws the normal one.
#pragma once
#include <optional>

#include "colour.h"

namespace ostrin {

struct palette {
    colour bg = rgb(0x10131A);       // window background
    colour panel = rgb(0x1A1F2B);    // cards, tracks, disabled buttons
    colour edge = rgb(0x2A3142);     // secondary buttons, empty tick boxes
    colour ink = rgb(0xE8EAF0);      // main text
    colour dim = rgb(0x9AA3B5);      // secondary text, output lines
    colour off = rgb(0x9AA3B5);      // labels of disabled buttons
    colour good = rgb(0x4CC38A);     // game found
    colour warn = rgb(0xE5B450);     // game not found, message line
    colour bad = rgb(0xFF6B6B);      // fail heading
    colour white = rgb(0xFFFFFF);    // labels and tick marks on a dark accent
    colour band = rgb(0x0B0E14);     // header band
    colour logPanel = rgb(0x0A0C11); // output panels of the work and fail screens
    // Set in high contrast only: the system's highlight in place of the game's accent and the text
    // drawn on it; and the edge drawn around shapes filled with the background's or the buttons'
    // colour, which would not be seen without it.
    std::optional<colour> highlight, onHighlight, outline;

    // The game's accent, or the highlight in its place.
    colour accent(colour game) const { return highlight.value_or(game); }
    // The colour of a label or mark on fill: on the highlight, its text colour; else white or the
    // background, whichever stands out more (the greater contrast ratio of relative luminances, as
    // accessibility guidelines measure it), so that a light accent still gets a legible label.
    colour labelOn(colour fill) const;
    // Whether a shape filled with c gets the outline.
    bool outlined(colour c) const { return outline && (c == bg || c == edge); }
    bool operator==(const palette&) const = default;
};

// The system's colours that a high-contrast palette is made of (GetSysColor's COLOR_ names).
struct systemColours {
    colour window, windowText, highlight, highlightText, btnFace, btnText, grayText;
};
// The palette of those colours: text in the window text colour on the window colour everywhere
// (secondary text too: the grey text colour is for what is disabled), the highlight as the accent,
// buttons in the button colours with an edge in the button text colour.
palette highContrast(const systemColours& c);

// The palette the system asks for now: on Windows in high-contrast mode (SPI_GETHIGHCONTRAST),
// highContrast of the system's colours; nothing otherwise, and never on other systems.
std::optional<palette> systemPalette();
// What the window layer reads it with; a test puts its own in its place.
inline std::optional<palette> (*readSystemPalette)() = systemPalette;

} // namespace ostrin
