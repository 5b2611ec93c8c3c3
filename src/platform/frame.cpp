// The shared frame loop. Updates run on a fixed-step clock (30 a second, whatever the frame rate);
// drawing happens once per display frame. Only the rows of a frame that differ from the last
// presented one are handed to the window, and a frame equal to it not at all.
#include "platform/frame.h"

#include <cstring>

#include "fatal.h"
#include "ui/screens.h"

namespace ostrin {

namespace {

constexpr auto tickInterval = std::chrono::duration_cast<frameClock::duration>(std::chrono::duration<double>(1.0 / 30));

} // namespace

void frameLoop::press(int x, int y) {
    if (pressed) return; // the first press of a tick is the click
    pressed = true;
    pressX = x, pressY = y;
}

std::optional<rows> frameLoop::step(int width, int height, double scale, pointer p) {
    auto now = frameClock::now();
    if (now - nextTick > 4 * tickInterval) nextTick = now;
    bool ticked = false, acted = false;
    while (now >= nextTick) {
        nextTick += tickInterval;
        ticked = true;
        input in;
        in.left = pressed || p.down;
        in.cx = pressed ? pressX : p.x, in.cy = pressed ? pressY : p.y;
        in.wheel = wheelSum;
        in.close = closeAsked, in.quit = quitAsked;
        closeAsked = false; // one request, one tick: a close may be answered with a question
        in.keys.swap(keys);
        in.acts.swap(acts);
        in.typed.swap(typed);
        in.focused = focused;
        acted = acted || pressed || wheelSum != 0 || !in.keys.empty() || !in.acts.empty() || !in.typed.empty();
        pressed = false, wheelSum = 0;

        bool go = true;
        guard([&] { go = a.Update(in); });
        if (!go) return std::nullopt;
        hand = a.hover;
    }

    fresh = false;
    auto [w, h] = a.Layout(width, height, scale);
    if (w <= 0 || h <= 0) return rows{}; // minimised
    if (!img || img->width() != w || img->height() != h) {
        img = std::make_unique<canvas>(w, h);
        fresh = stale = true;
    }
    // The pointer changes the picture only by entering or leaving a region (hover). The screenshot
    // mode's pictures show no hover, wherever the pointer happens to rest on the desktop.
    if (!a.shots.empty()) p.over = false;
    int over = -1;
    if (p.over)
        for (std::size_t i = 0; i < a.hits.size() && over < 0; ++i)
            if (a.hits[i].r.contains(int(p.x / scale), int(p.y / scale))) over = int(i);
    bool draw = stale || over != drawnOver || (ticked && (acted || a.animated()));
    if (a.dirty.exchange(false)) draw = true;
    if (!draw) return rows{};
    drawnOver = over;
    a.mx = p.over ? p.x : noPointer, a.my = p.over ? p.y : noPointer;
    guard([&] { Draw(a, *img); });

    const unsigned char* px = img->pixels();
    int stride = img->stride();
    std::size_t bytes = std::size_t(stride) * h;
    auto [first, last] = stale || shown.size() != bytes ? std::pair{0, h} : changedRows(px, shown.data(), stride, h);
    if (first < last) {
        shown.resize(bytes);
        std::memcpy(shown.data() + std::size_t(first) * stride, px + std::size_t(first) * stride,
                    std::size_t(last - first) * stride);
    }
    stale = false;
    return rows{first, last};
}

const access::scene* frameLoop::newScene(std::vector<access::event>& events) {
    events.clear();
    if (a.scene == told) return nullptr;
    events = access::compare(told, a.scene);
    told = a.scene;
    return &told;
}

std::optional<bool> frameLoop::handCursor() {
    if (hand == handShown) return std::nullopt;
    handShown = hand;
    return hand;
}

std::optional<std::string> frameLoop::newTitle() {
    if (titleShown && a.title == shownTitle) return std::nullopt;
    titleShown = true;
    shownTitle = a.title;
    return shownTitle;
}

std::optional<taskbarState> frameLoop::newTaskbar() {
    taskbarState now;
    {
        std::lock_guard lock(a.mu);
        now = a.taskbar();
    }
    if (now == shownBar) return std::nullopt;
    return shownBar = now;
}

std::optional<std::string> frameLoop::attention() {
    if (a.attention.empty()) return std::nullopt;
    return std::exchange(a.attention, {});
}

frameClock::time_point nextFrame(frameClock::time_point start, int hz) {
    return start +
           std::chrono::duration_cast<frameClock::duration>(std::chrono::duration<double>(1.0 / (hz > 0 ? hz : 60)));
}

Result<void> runHeadless(App& a) {
    canvas image(LW, LH);
    for (;;) {
        bool go = true;
        guard([&] { go = a.Update(input{}); });
        if (!go) return {};
        a.Layout(LW, LH, 1);
        guard([&] { Draw(a, image); });
    }
}

std::pair<int, int> changedRows(const unsigned char* now, const unsigned char* before, int stride, int h) {
    int first = 0, last = h;
    auto same = [&](int row) {
        return std::memcmp(now + std::size_t(row) * stride, before + std::size_t(row) * stride, stride) == 0;
    };
    while (first < h && same(first)) ++first;
    while (last > first && same(last - 1)) --last;
    return {first, last};
}

} // namespace ostrin
