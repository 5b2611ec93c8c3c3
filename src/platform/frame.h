// The frame loop that both window layers share: the fixed 30 Hz update clock, the input gathered
// between ticks, drawing into the image, which rows of it changed since the last presented frame,
// and the run without a window. A window layer is only its system calls: it reports what the player
// did, calls step once per display frame and presents the rows it returns.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.h"
#include "error.h"
#include "platform/pad.h"
#include "ui/canvas.h"

namespace ostrin {

using frameClock = std::chrono::steady_clock;

// Where the pointer is, in device pixels of the window's drawing area.
struct pointer {
    int x = noPointer, y = noPointer;
    bool over = false; // the pointer is over the window
    bool down = false; // the left button is held
};

// The rows [first, last) of the image to present; first == last: nothing changed.
struct rows {
    int first = 0, last = 0;
    bool empty() const { return first >= last; }
};

class frameLoop {
public:
    explicit frameLoop(App& a) : a(a) {}

    // What the player did since the last tick. A press is latched until the next tick, so a click
    // shorter than a tick is not lost; wheel notches add up.
    void press(int x, int y);
    void wheel(double notches) { wheelSum += notches; }
    void key(keyPress k) { keys.push_back(k); }
    void type(std::string_view text) { typed += text; }
    // What assistive technology asked (a press, the focus), run at the next tick as a key would be.
    void act(access::action ac) { acts.push_back(std::move(ac)); }
    // The controllers as the window layer read them this frame pass (platform/pad.h); their keys
    // join the keyboard's. Read only while the window has the focus: the game being played in
    // front uses them. On the all-games list their directions are the arrow keys.
    void pad(const padState& s, frameClock::time_point now = frameClock::now()) {
        for (const keyPress& k : padIn.step(s, now, a.scr == scPick)) key(k);
    }
    // The window gained or lost the keyboard focus.
    void focus(bool has) {
        focused = has;
        if (!has) padIn.mute();
    }
    // The player asked to close the window; the system asked the program to end.
    void close() { closeAsked = true; }
    void quit() { quitAsked = true; }
    // The window lost what it showed (new, uncovered, resized): the next frame presents every row.
    void invalidate() { stale = true; }

    // One pass of the loop: the update ticks due by now, then a draw into an image of the window's
    // size (logical units) at scale (device pixels per logical one), but only when something can
    // have changed the picture: the player's input, a task's hand-off or other change (App::dirty),
    // a tick of a screen that moves by itself, the pointer onto another region, a new or uncovered
    // window. Returns nullopt when the loop must end; otherwise the rows that differ from the last
    // presented frame, which the window presents from image(). After a long stall the clock skips
    // ahead instead of racing to catch up.
    std::optional<rows> step(int width, int height, double scale, pointer p);
    // When the next tick is due: a window with nothing to do waits for it or for the player.
    frameClock::time_point due() const { return nextTick; }

    canvas* image() const { return img.get(); }
    // The image was made anew by the last step (first frame, new size): textures must follow.
    bool resized() const { return fresh; }
    // What the window should show, set by the ticks; each is reported once per change.
    std::optional<bool> handCursor();
    std::optional<std::string> newTitle();
    std::optional<taskbarState> newTaskbar();
    // What to tell a player who was away when a build ended; reported once.
    std::optional<std::string> attention();
    // The scene of the last frame drawn when it differs from the one reported before, with the
    // events that lead there (ui/access.h); null when nothing changed.
    const access::scene* newScene(std::vector<access::event>& events);
    // A second start of the program asked the window to come to the front; reported once.
    bool raise() { return a.raise.exchange(false); }
    // The pixels of the last presented frame, for a window asked to repaint what it shows.
    const std::vector<unsigned char>& shownPixels() const { return shown; }

private:
    App& a;
    frameClock::time_point nextTick = frameClock::now();
    bool pressed = false;
    int pressX = 0, pressY = 0;
    double wheelSum = 0;
    std::vector<keyPress> keys;
    padKeys padIn;
    std::vector<access::action> acts;
    std::string typed;
    bool focused = true;
    bool closeAsked = false, quitAsked = false;
    bool stale = true, fresh = false;
    bool hand = false, handShown = false;
    std::string shownTitle;
    bool titleShown = false;
    taskbarState shownBar;
    std::unique_ptr<canvas> img;
    int drawnOver = -1; // the region under the pointer (index in hits) when the last frame was drawn
    std::vector<unsigned char> shown;
    access::scene told; // the scene assistive technology was last given
};

// When the next display frame is due after one that started at `start`, at hz frames a second
// (60 when unknown), so that an idle window on a display without vsync does not spin a core.
frameClock::time_point nextFrame(frameClock::time_point start, int hz);

// The loop without a window, for the screenshot mode where there is no display: the same ticks and
// draws, as fast as they go, at scale 1.
Result<void> runHeadless(App& a);

// The rows [first, last) in which two images of the same layout differ; first == last when none.
// The frame loop presents only these; the frame benchmark measures the same test.
std::pair<int, int> changedRows(const unsigned char* now, const unsigned char* before, int stride, int h);

} // namespace ostrin
