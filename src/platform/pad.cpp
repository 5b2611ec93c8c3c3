// The game controller's keys: each input is held or not at each step; a newly held one gives its
// key at once, a held one again after holdDelay and then every repeatEvery. The stick is read as
// one direction at a time, along the axis it is pushed further on.
#include "platform/pad.h"

#include <cmath>

namespace ostrin {

padState& padState::operator|=(const padState& o) {
    a |= o.a, b |= o.b;
    up |= o.up, down |= o.down, left |= o.left, right |= o.right;
    lb |= o.lb, rb |= o.rb;
    if (std::hypot(o.x, o.y) > std::hypot(x, y)) x = o.x, y = o.y;
    lt = std::max(lt, o.lt), rt = std::max(rt, o.rt);
    return *this;
}

std::vector<keyPress> padKeys::step(const padState& s, clock::time_point now, bool list) {
    // The stick: pushed past `pushed` it points along its longer axis; it keeps pointing there
    // until that axis falls below `letGo`, so a stick turned from right to down passes through
    // one change, not a flicker of both.
    auto along = [&](int dir) {
        switch (dir) {
        case up: return -s.y;
        case down: return s.y;
        case left: return -s.x;
        default: return s.x;
        }
    };
    double ax = std::abs(s.x), ay = std::abs(s.y);
    if (std::max(ax, ay) >= pushed && (stick < 0 || along(stick) < pushed))
        stick = ax > ay ? (s.x > 0 ? right : left) : (s.y > 0 ? down : up);
    else if (stick >= 0 && along(stick) < letGo)
        stick = -1;
    ltOn = s.lt >= (ltOn ? letGo : pushed);
    rtOn = s.rt >= (rtOn ? letGo : pushed);

    const std::array<bool, inputs> holding{
        s.up || stick == up,
        s.down || stick == down,
        s.left || stick == left,
        s.right || stick == right,
        s.a,
        s.b,
        s.lb,
        s.rb,
        ltOn,
        rtOn,
    };
    const keyPress tab{key::tab}, backTab{key::tab, true};
    const std::array<keyPress, inputs> keys{
        list ? keyPress{key::up} : backTab,
        list ? keyPress{key::down} : tab,
        list ? keyPress{key::left} : backTab,
        list ? keyPress{key::right} : tab,
        keyPress{key::enter},
        keyPress{key::escape},
        backTab,
        tab,
        keyPress{key::pageUp},
        keyPress{key::pageDown},
    };

    std::vector<keyPress> out;
    for (int i = 0; i < inputs; ++i) {
        held& h = was[std::size_t(i)];
        bool repeats = i != a && i != b; // Enter and Escape act once per press
        if (!holding[std::size_t(i)]) {
            h.on = h.muted = false;
            continue;
        }
        if (h.muted) continue;
        if (!h.on) {
            h.on = true;
            h.next = now + holdDelay;
        } else if (repeats && now >= h.next) {
            // late steps (a stalled frame) give one key, not a burst of those missed
            h.next += repeatEvery;
            if (h.next <= now) h.next = now + repeatEvery;
        } else {
            continue;
        }
        out.push_back(keys[std::size_t(i)]);
    }
    return out;
}

void padKeys::mute() {
    for (held& h : was) h.on = false, h.muted = true;
}

} // namespace ostrin
