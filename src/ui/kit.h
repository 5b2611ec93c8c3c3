// The drawing kit's palette, font kinds and colour helpers; the drawing operations themselves are
// methods of App (app.h, ui/kit.cpp), since they read its scale, faces, pointer and click regions.
#pragma once
#include <algorithm>

#include "app.h"
#include "colour.h"
#include "ui/palette.h"

namespace ostrin {

// The normal palette's colours by name, for what draws outside the screens (tests, benchmarks);
// the screens draw in App::pal, which high contrast changes.
inline constexpr palette normalPalette{};
inline constexpr colour bg = normalPalette.bg, panel = normalPalette.panel, edge = normalPalette.edge,
                        ink = normalPalette.ink, dim = normalPalette.dim, good = normalPalette.good,
                        warn = normalPalette.warn, bad = normalPalette.bad, white = normalPalette.white;

// Font kinds: the index into App::srcs.
inline constexpr int regular = 0, bold = 1, mono = 2;

// R, G and B each plus d, clamped to 0…255; opaque.
constexpr colour lighten(colour c, int d) {
    auto ch = [d](int v) { return std::uint8_t(std::clamp(v + d, 0, 255)); };
    return {ch(c.r), ch(c.g), ch(c.b), 255};
}

// The colour of a label or mark on fill in the normal palette (palette::labelOn).
inline colour labelOn(colour fill) { return normalPalette.labelOn(fill); }

// Whether the pointer, taken to logical pixels the way clicks are, lies in r.
bool pointerIn(const App& a, const rect& r);

} // namespace ostrin
