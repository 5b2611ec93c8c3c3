// A game controller as the keys the launcher acts on, for a player at a television or a handheld
// with no keyboard. The window layers read the controllers (SDL's game-controller API, XInput) into
// one padState per frame pass; padKeys turns the changes into key presses, a held direction
// repeating as a held key does. Knows no device and no clock of its own, so it is tested without
// either.
//
// The mapping (the same on both systems):
//   D-pad or left stick   on the all-games list: the arrow keys (the list's grid);
//                         elsewhere: down and right = Tab, up and left = Shift+Tab
//   A (bottom face)       Enter: presses the focused button
//   B (right face)        Escape: Back, Hide details, Keep building
//   LB / RB (shoulders)   Shift+Tab / Tab on every screen: the all-games list's tabs and the
//                         buttons beside the list, which its arrows never reach
//   LT / RT (triggers)    Page Up / Page Down (the all-games list)
// Directions, shoulders and triggers repeat after holdDelay, then every repeatEvery; A and B act
// once per press, as Enter and Escape do.
#pragma once
#include <array>
#include <chrono>
#include <vector>

#include "app.h"

namespace ostrin {

// What the controllers hold at one look, all of them together.
struct padState {
    bool a = false, b = false;                                  // the bottom and right face buttons
    bool up = false, down = false, left = false, right = false; // the D-pad
    bool lb = false, rb = false;                                // the shoulder buttons
    double x = 0, y = 0;   // the left stick, -1 to 1 on each axis, y positive downwards
    double lt = 0, rt = 0; // the triggers, 0 (free) to 1 (pulled)

    // Adds another controller's state: a button held on either is held; of the sticks and of each
    // trigger, the one pushed further counts.
    padState& operator|=(const padState& o);
};

class padKeys {
public:
    using clock = std::chrono::steady_clock;
    static constexpr auto holdDelay = std::chrono::milliseconds(400);
    static constexpr auto repeatEvery = std::chrono::milliseconds(120);
    // A stick or trigger counts as pushed past pushed and as let go below letGo: the gap keeps
    // one resting near a single value from acting again and again; below letGo is the dead zone.
    static constexpr double pushed = 0.5, letGo = 0.3;

    // The keys for the state s seen at now: one for each input newly held, and one for each held
    // one whose repeat is due (at most one a call, however late the call comes). list: the
    // all-games list is on screen, where directions are the arrow keys.
    std::vector<keyPress> step(const padState& s, clock::time_point now, bool list);
    // The window lost the focus: whatever is held when it comes back acts only once let go and
    // pressed again, so the button that switched from the game does not also act here. The same
    // holds from the start: the press that started the program (a library's Play) is not a key.
    void mute();

private:
    enum input { up, down, left, right, a, b, lb, rb, lt, rt, inputs };
    struct held {
        bool on = false;        // held at the last step
        bool muted = true;      // held since mute() or the first look; acts once let go
        clock::time_point next; // when it repeats
    };
    std::array<held, inputs> was{};
    int stick = -1;                  // where the stick points (up, down, left or right); -1: nowhere
    bool ltOn = false, rtOn = false; // the triggers are pulled
};

} // namespace ostrin
