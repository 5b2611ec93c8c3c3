// The base of the tests that watch the real program's window in a private Xvfb: what a screen must
// show is drawn with the program's own kit and fonts and compared with the window's pixels over the
// box it covers; a wait that fails leaves the window's picture, and each missing drawing alone,
// under ARTIFACTS.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "session.h"
#include "ui/canvas.h"
#include "ui/kit.h"

namespace testing_screen {

using namespace ostrin;
using testing_x::picture;

inline std::uint32_t word(colour c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; }

// Something a screen must show, and how to tell from a picture of the window.
struct sight {
    std::string what;
    std::function<bool(const picture&)> seen;
    std::shared_ptr<canvas> expected{}; // the drawing it is compared with; kept beside a failure's picture
};

struct windowTest : ::testing::Test {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    testing_x::session x;
    Window win = 0;
    App kit;                                // the program's drawing kit and fonts
    std::chrono::seconds patience{15};      // how long a wait lasts unless told
    virtual std::string errors() const = 0; // what the program (or the script around it) printed

    // The kit's fonts, for SetUp.
    bool loadFonts() {
        for (int kind = 0; kind < 3; ++kind) {
            auto src = newFontSource(fontData(kind));
            if (!src) return false;
            kit.srcs[kind] = *src;
        }
        return true;
    }

    // What draw puts on a plain background of colour under, compared over the box it changed.
    sight drawn(std::string what, const std::function<void(App&, canvas&)>& draw, colour under = bg) {
        auto ref = std::make_shared<canvas>(LW, LH);
        ref->fill(0, 0, LW, LH, under);
        draw(kit, *ref);
        const unsigned char* base = ref->pixels();
        auto at = [&](int px, int py) {
            return reinterpret_cast<const std::uint32_t*>(base + std::size_t(py) * ref->stride())[px] & 0xffffff;
        };
        int x0 = LW, y0 = LH, x1 = 0, y1 = 0;
        for (int py = 0; py < LH; ++py)
            for (int px = 0; px < LW; ++px)
                if (at(px, py) != word(under))
                    x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px + 1), y1 = std::max(y1, py + 1);
        std::vector<std::uint32_t> want;
        for (int py = y0; py < y1; ++py)
            for (int px = x0; px < x1; ++px) want.push_back(at(px, py));
        EXPECT_LT(x0, x1) << what << " draws nothing";
        auto seen = [=](const picture& p) {
            std::size_t i = 0;
            for (int py = y0; py < y1; ++py)
                for (int px = x0; px < x1; ++px)
                    if (p.at(px, py) != want[i++]) return false;
            return !want.empty();
        };
        return {std::move(what), seen, ref};
    }
    sight text(std::string s, double px, double py, double size, int kind, colour c, colour under = bg) {
        return drawn(
            s, [=](App& a, canvas& dst) { a.text(dst, s, px, py, size, kind, c); }, under);
    }
    sight button(std::string label, double px, double py, double w, double h, bool primary, colour under = bg) {
        return drawn(
            "the button " + label, [=](App& a, canvas& dst) { a.button(dst, px, py, w, h, label, primary, true, {}); },
            under);
    }

    // ---- waiting, with a picture of the window when the wait fails ----

    std::string artifact(const std::string& state, const std::string& suffix) {
        std::string slug = std::regex_replace(state, std::regex("[^A-Za-z0-9]+"), "-");
        return std::string(ARTIFACTS) + "/" + test + "-" + slug + suffix + ".png";
    }
    void failed(const std::string& state, std::chrono::seconds limit, const std::string& why) {
        std::string shot = artifact(state, "");
        bool kept = x.photograph(win, shot);
        ADD_FAILURE() << state << ": not there after " << limit.count() << " s: " << why
                      << "\n  the window: " << (kept ? shot : "(no picture: the window is gone)")
                      << "\n  the program's errors: " << errors();
    }
    bool waitFor(const std::string& state, const std::vector<sight>& sights) {
        return waitFor(state, sights, patience);
    }
    bool waitFor(const std::string& state, const std::vector<sight>& sights, std::chrono::seconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        std::vector<const sight*> missing;
        for (;;) {
            picture p = x.grab(win);
            missing.clear();
            for (const sight& s : sights)
                if (p.px.empty() || !s.seen(p)) missing.push_back(&s);
            if (missing.empty()) return true;
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string why = "missing";
        for (std::size_t i = 0; i < missing.size(); ++i) {
            why += (i ? ", " : " ") + missing[i]->what;
            if (std::string want = artifact(state, "-expected-" + std::to_string(i));
                missing[i]->expected && missing[i]->expected->writePNG(want))
                why += " (drawn alone: " + want + ")";
        }
        failed(state, limit, why);
        return false;
    }
    bool waitUntil(const std::string& state, const std::function<bool()>& done) {
        return waitUntil(state, done, patience);
    }
    bool waitUntil(const std::string& state, const std::function<bool()>& done, std::chrono::seconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                failed(state, limit, "the condition never held");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
};

} // namespace testing_screen
