// The frame loop that both window layers share: the fixed 30 Hz update clock, the input gathered
// between ticks, drawing into the image, which rows of it changed since the last presented frame,
// and the run without a window. A window layer is only its system calls: it reports what the player
// did, calls step once per display frame and presents the rows it returns.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app.h"
#include "error.h"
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
    void close() { closeAsked = true; }
    // The window lost what it showed (new, uncovered, resized): the next frame presents every row.
    void invalidate() { stale = true; }

    // One display frame: the update ticks due by now, then a draw into an image of the window's
    // size (logical units) at scale (device pixels per logical one), unless nothing has happened
    // since the last one (no tick, the pointer where it was). Returns nullopt when the loop must
    // end; otherwise the rows that differ from the last presented frame, which the window presents
    // from image(). After a long stall the clock skips ahead instead of racing to catch up.
    std::optional<rows> step(int width, int height, double scale, pointer p);

    canvas* image() const { return img.get(); }
    // The image was made anew by the last step (first frame, new size): textures must follow.
    bool resized() const { return fresh; }
    // What the window should show, set by the ticks; each is reported once per change.
    std::optional<bool> handCursor();
    std::optional<std::string> newTitle();
    // The pixels of the last presented frame, for a window asked to repaint what it shows.
    const std::vector<unsigned char>& shownPixels() const { return shown; }

private:
    App& a;
    frameClock::time_point nextTick = frameClock::now();
    bool pressed = false;
    int pressX = 0, pressY = 0;
    double wheelSum = 0;
    bool closeAsked = false;
    bool stale = true, fresh = false;
    bool hand = false, handShown = false;
    std::string shownTitle;
    bool titleShown = false;
    std::unique_ptr<canvas> img;
    pointer drawnFor; // where the pointer was for the last drawn frame
    std::vector<unsigned char> shown;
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
