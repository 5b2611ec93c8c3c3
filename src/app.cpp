// The application record's making and the update half of the frame loop.
#include "app.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "build.h"
#include "fatal.h"
#include "platform/env.h"
#include "term/term.h"
#include "ui/canvas.h"
#include "ui/screens.h"
#include "ui/shots.h"

namespace ostrin {

void App::windDown(std::string_view why) {
    std::shared_ptr<term::Proc> p;
    std::function<void()> s;
    {
        std::lock_guard lock(mu);
        p = proc, s = stop;
        if (running) cancelled = true, stopWhy = why;
    }
    if (s) s(); // a download stops, and its archive goes
    // outside the lock: the process has a lock of its own, never taken under mu
    if (p) p->Kill();
    // The build's task ends with its log's last line once the setup is gone: a moment for that, no
    // more, since a session that ends waits for no one.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        std::lock_guard lock(mu);
        if (!running) return;
    }
}

bool App::Update(const input& in) {
    ++frame;
    if (in.quit || quitting) {
        windDown(endedWhy);
        return false;
    }
    // A close during a build asks first; a second request while the question shows closes.
    if (closeConfirmed || (in.close && (asking || !building()))) {
        windDown(closedWhy);
        return false;
    }
    if (in.close) asking = true, focus.reset(), changed();
    if (asking && !building()) asking = false, changed(); // the build ended meanwhile

    std::vector<std::function<void()>> run;
    {
        std::lock_guard lock(mu);
        run.swap(later);
    }
    // Without the lock: an action may queue another, which then waits for the next tick.
    for (auto& fn : run) fn();
    if (!run.empty()) changed();

    if (!shots.empty()) shotScene(*this);
    probeLock();

    // one line in the launcher log once a setup has been silent for five minutes
    bool longSilence = false;
    {
        std::lock_guard lock(mu);
        if (heard && !stallNoted && clock() - *heard >= std::chrono::minutes(5)) longSilence = stallNoted = true;
    }
    if (longSilence) note("setup silent for 5 minutes; it may still be working");

    if (scr == scPick) scroll -= in.wheel * 38;

    // The regions of the latest draw pass; the next pass starts a fresh nextHits.
    hits = nextHits;
    if (draws != drawsSeen) {
        drawsSeen = draws;
        // the region the focus found, as it is now; when a key, a controller or a screen reader
        // led to another screen, that screen's first region, so the player lands in it (and a
        // screen reader says where); gone when the screen stayed and the region went
        if (nextFocusAt >= 0)
            focusOn(nextFocusAt);
        else if (focus && focusScreen != scr && !hits.empty())
            focusOn(0), changed();
        else
            focus.reset(), focusAt = -1;
    }
    windowFocused = in.focused;

    bool pressed = in.left && !wasDown;
    wasDown = in.left;
    if (pressed) {
        int px = int(in.cx / k), py = int(in.cy / k);
        focus.reset(); // a player with the mouse sees no ring
        for (const hit& h : hits)
            if (h.r.contains(px, py)) {
                h.fn();
                return true;
            }
    }
    // One action a tick, as one click: after it the regions are those of a screen that may be gone.
    for (const access::action& ac : in.acts)
        if (act(ac)) return true;
    for (const keyPress& kp : in.keys)
        if (press(kp)) return true;
    if (!in.typed.empty()) type(in.typed);
    return true;
}

void App::focusOn(int i) {
    focus = focusMark{hits[i].r, hits[i].name};
    focusAt = i;
    focusScreen = scr;
}

bool App::act(const access::action& ac) {
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (hits[i].r == ac.r && hits[i].name == ac.name) {
            // the ring goes where the screen reader is, as with Tab
            focusOn(int(i));
            changed();
            if (ac.what != access::action::press) return false;
            hits[i].fn();
            return true;
        }
    return false;
}

bool App::press(const keyPress& kp) {
    int n = int(hits.size());
    switch (kp.k) {
    case key::tab:
        if (n == 0) return false;
        if (focusAt < 0)
            focusOn(kp.shift ? n - 1 : 0);
        else
            focusOn((focusAt + (kp.shift ? n - 1 : 1)) % n);
        return false;
    case key::enter:
    case key::space:
        if (focusAt < 0 || focusAt >= n) return false;
        hits[focusAt].fn();
        return true;
    case key::escape:
        // back where the screen has a way back; never a cancel
        for (const hit& h : hits)
            if (h.name == "Back" || h.name == "Hide details" || h.name == "Keep building") {
                h.fn();
                return true;
            }
        return false;
    default:
        if (scr == scPick) listKey(*this, kp.k);
        return false;
    }
}

void App::type(std::string_view text) {
    if (scr == scPick) typeAhead(*this, text);
}

std::pair<int, int> App::Layout(int ow, int oh, double scale) {
    k = scale;
    return {int(ow * k), int(oh * k)};
}

void App::ui(std::function<void()> fn) {
    std::lock_guard lock(mu);
    later.push_back(std::move(fn));
}

Result<std::unique_ptr<App>> newApp(bool allGames) {
    auto a = std::make_unique<App>();
    for (int kind = 0; kind < 3; ++kind) {
        auto src = newFontSource(fontData(kind));
        if (!src) return std::unexpected(src.error());
        a->srcs[kind] = std::move(*src);
    }
    // Everything started from here on (setup, dialogs, the game) inherits it.
    setEnv("OSTRIN_LAUNCHER", "1");

    if (allGames) {
        auto games = loadCatalog();
        if (!games) return std::unexpected(Error::wrap("catalog.json", games.error()));
        a->games = std::move(*games);
        a->toPicker();
        return a;
    }
    auto m = loadManifest(launcherJSON());
    if (!m) return std::unexpected(Error::wrap("launcher.json", m.error()));
    a->load(std::move(*m));
    return a;
}

} // namespace ostrin
