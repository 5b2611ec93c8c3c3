// How alike two pictures look, block by block: square blocks are compared by their mean colour,
// so a string set a few pixels wider (another system's type engine) changes a block's mean a
// little, and a panel, button or text of another colour or place changes it a lot. Small blocks
// (4 pixels) tell one wording from another; large ones (10) forgive more.
#pragma once
#include <algorithm>
#include <cstdlib>

#include "colour.h"

namespace testing_likeness {

struct likeness {
    double off = 0;    // share of blocks whose mean colour differs by more than the tolerance
    double offInk = 0; // the same share among the blocks that hold text or shapes in either picture
    int worst = 0;     // the largest difference of a block's mean, in one channel
    int inkBlocks = 0; // blocks holding text or shapes in both pictures: neither is flat
};

// Compares the w by h pixels from (x0, y0) of two pictures, read through a(x, y) and b(x, y), which
// give ostrin::colour, in blocks of block pixels a side; those at the right and bottom edges may be
// smaller.
template <class A, class B> likeness compare(int x0, int y0, int w, int h, A a, B b, int block, int tolerance) {
    likeness l;
    int blocks = 0, off = 0, inked = 0, offInked = 0;
    for (int by = y0; by < y0 + h; by += block)
        for (int bx = x0; bx < x0 + w; bx += block) {
            long sa[3] = {}, sb[3] = {};
            int lo[2] = {255, 255}, hi[2] = {0, 0}, n = 0;
            for (int y = by; y < std::min(by + block, y0 + h); ++y)
                for (int x = bx; x < std::min(bx + block, x0 + w); ++x, ++n) {
                    ostrin::colour ca = a(x, y), cb = b(x, y);
                    sa[0] += ca.r, sa[1] += ca.g, sa[2] += ca.b;
                    sb[0] += cb.r, sb[1] += cb.g, sb[2] += cb.b;
                    lo[0] = std::min<int>(lo[0], ca.g), hi[0] = std::max<int>(hi[0], ca.g);
                    lo[1] = std::min<int>(lo[1], cb.g), hi[1] = std::max<int>(hi[1], cb.g);
                }
            int d = 0;
            for (int i = 0; i < 3; ++i) d = std::max<int>(d, int(std::labs(sa[i] - sb[i]) / n));
            ++blocks;
            off += d > tolerance;
            l.worst = std::max(l.worst, d);
            bool inkA = hi[0] - lo[0] > 60, inkB = hi[1] - lo[1] > 60;
            l.inkBlocks += inkA && inkB;
            inked += inkA || inkB;
            offInked += (inkA || inkB) && d > tolerance;
        }
    l.off = blocks ? double(off) / blocks : 1;
    l.offInk = inked ? double(offInked) / inked : l.off;
    return l;
}

} // namespace testing_likeness
