// The program's icon, drawn by code so that every form of it (the Linux window's icon, the icon
// file compiled into the Windows program) comes from this one source.
#pragma once
#include <cstdint>
#include <vector>

namespace ostrin {

// The icon at size by size pixels, row by row from the top, each pixel a native-endian 32-bit
// ARGB word, not premultiplied.
std::vector<std::uint32_t> iconPixels(int size);

} // namespace ostrin
