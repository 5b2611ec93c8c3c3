// The drawing kit: the palette the screens draw with.
#pragma once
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

} // namespace ostrin
