// The drawing kit's palette, font kinds and colour helpers; the drawing operations themselves are
// methods of App (app.h, ui/kit.cpp), since they read its scale, faces, pointer and click regions.
#pragma once
#include <algorithm>

#include "app.h"
#include "colour.h"

namespace ostrin {

inline constexpr colour bg = rgb(0x10131A);    // window background
inline constexpr colour panel = rgb(0x1A1F2B); // cards, tracks, disabled buttons
inline constexpr colour edge = rgb(0x2A3142);  // secondary buttons, empty tick boxes
inline constexpr colour ink = rgb(0xE8EAF0);   // main text
inline constexpr colour dim = rgb(0x9AA3B5);   // secondary text, output lines
inline constexpr colour good = rgb(0x4CC38A);  // game found
inline constexpr colour warn = rgb(0xE5B450);  // game not found, message line
inline constexpr colour bad = rgb(0xFF6B6B);   // fail heading
inline constexpr colour white = rgb(0xFFFFFF); // labels and tick marks on a dark accent

// Font kinds: the index into App::srcs.
inline constexpr int regular = 0, bold = 1, mono = 2;

// R, G and B each plus d, clamped to 0…255; opaque.
constexpr colour lighten(colour c, int d) {
    auto ch = [d](int v) { return std::uint8_t(std::clamp(v + d, 0, 255)); };
    return {ch(c.r), ch(c.g), ch(c.b), 255};
}

// The colour of a label or mark on fill: white or the window's background, whichever stands out
// more (the greater contrast ratio of relative luminances, as accessibility guidelines measure it),
// so that a light accent still gets a legible label.
colour labelOn(colour fill);

// Whether the pointer, taken to logical pixels the way clicks are, lies in r.
bool pointerIn(const App& a, const rect& r);

} // namespace ostrin
