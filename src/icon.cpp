// The icon's picture, anti-aliased by sampling each pixel on an 8 by 8 grid. It uses nothing but
// the standard library, so the tool that writes the Windows icon file can be built with it on the
// build machine.
#include "icon.h"

#include <algorithm>
#include <cmath>

namespace ostrin {

namespace {

// The design, in units of the icon's side (0 to 1): a dark rounded square; on it a ring in the
// default accent colour around an arrow pointing down, for what the program does: fetch and build.
constexpr double margin = 1.0 / 32, radius = 0.22;
constexpr double ringIn = 0.255, ringOut = 0.35;
constexpr std::uint32_t dark = 0x24282e, accent = 0xd0342c, light = 0xfff4ec;

bool inSquare(double x, double y) {
    double lo = margin + radius, hi = 1 - margin - radius;
    double dx = std::max({lo - x, 0.0, x - hi}), dy = std::max({lo - y, 0.0, y - hi});
    return x >= margin && x <= 1 - margin && y >= margin && y <= 1 - margin && dx * dx + dy * dy <= radius * radius;
}

bool inRing(double x, double y) {
    double d = std::hypot(x - 0.5, y - 0.5);
    return d >= ringIn && d <= ringOut;
}

// A shaft and, below it, a head whose tip is at y 0.67.
bool inArrow(double x, double y) {
    if (std::abs(x - 0.5) <= 0.045 && y >= 0.33 && y <= 0.52) return true;
    return y >= 0.49 && y <= 0.67 && std::abs(x - 0.5) <= (0.67 - y) * 0.75;
}

// The colour of the design at a point; 0 alpha outside the square.
std::uint32_t at(double x, double y) {
    if (!inSquare(x, y)) return 0;
    if (inArrow(x, y)) return light;
    return inRing(x, y) ? accent : dark;
}

} // namespace

std::vector<std::uint32_t> iconPixels(int size) {
    constexpr int grid = 8;
    std::vector<std::uint32_t> out(std::size_t(size) * size);
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            int covered = 0;
            unsigned sum[3] = {};
            for (int sy = 0; sy < grid; ++sy)
                for (int sx = 0; sx < grid; ++sx) {
                    double x = (px + (sx + 0.5) / grid) / size, y = (py + (sy + 0.5) / grid) / size;
                    if (!inSquare(x, y)) continue;
                    std::uint32_t c = at(x, y);
                    ++covered;
                    for (int i = 0; i < 3; ++i) sum[i] += c >> (16 - 8 * i) & 0xff;
                }
            if (!covered) continue;
            std::uint32_t v = std::uint32_t((covered * 255 + grid * grid / 2) / (grid * grid)) << 24;
            for (int i = 0; i < 3; ++i) v |= (sum[i] + covered / 2) / covered << (16 - 8 * i);
            out[std::size_t(py) * size + px] = v;
        }
    return out;
}

} // namespace ostrin
