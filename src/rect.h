// An integer rectangle in logical pixels: click regions, and the boxes assistive technology is told.
#pragma once

namespace ostrin {

// Half-open: min x <= px < max x and min y <= py < max y.
struct rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool contains(int px, int py) const { return x0 <= px && px < x1 && y0 <= py && py < y1; }
    bool operator==(const rect&) const = default;
};

} // namespace ostrin
