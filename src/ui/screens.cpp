// The window's drawing: header, start, choose, work, done and fail screens. Each screen is a fixed
// sequence of kit calls in the 900 by 580 design; buttons register their click regions as they are
// drawn, so what a click can reach is exactly what the last frame showed.
#include "ui/screens.h"
#include "ui/shots.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "build.h"
#include "launchers.h"
#include "ui/kit.h"

namespace ostrin {

namespace {

std::string format(const char* f, auto... v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, v...);
    return buf;
}

} // namespace

// ---- header and frame ---------------------------------------------------------------------------

void Draw(App& a, canvas& dst) {
    a.nextHits = {};
    a.hover = false;
    ++a.draws;
    a.nextFocusAt = -1, a.focusRank = 0;
    a.scene = {};
    a.scene.title = a.title, a.scene.screen = a.scr;
    dst.fill(0, 0, dst.width(), dst.height(), a.pal.bg);

    a.rect(dst, 0, 0, 900, 96, a.pal.band);
    a.rect(dst, 0, 92, 900, 4, a.pal.accent(a.accent));
    a.text(dst, a.m.Title.empty() ? "tamberlyx recomps" : a.m.Title, 36, 20, 28, bold, a.pal.ink,
           access::role::heading);
    a.text(dst, "Recompiled for your computer, from your own copy of the game", 36, 58, 15, regular, a.pal.dim);
    a.text(dst, version, 864 - a.width(version, 13, mono), 26, 13, mono, a.pal.dim);

    {
        std::lock_guard lock(a.mu);
        if (!a.newTag.empty()) {
            std::string label = a.newTag + " is out: download";
            double lw = a.width(label, 15, regular);
            // the address is read when clicked: the release check may still replace it
            a.button(dst, 864 - (lw + 32), 50, lw + 32, 30, label, false, true, [&a] {
                 std::string url;
                 {
                     std::lock_guard lock(a.mu);
                     url = a.newURL;
                 }
                 openWeb(a, url);
             }).role = access::role::link;
        }
        if (a.games && a.scr != scPick && a.scr != scWork)
            a.button(dst, 734, 50, 130, 30, "All games", false, true, [&a] { a.toPicker(); });

        switch (a.scr) {
        case scStart: drawStart(a, dst); break;
        case scWork: drawWork(a, dst); break;
        case scDone: drawDone(a, dst); break;
        case scFail: drawFail(a, dst); break;
        case scChoose: drawChoose(a, dst); break;
        case scPick: drawPick(a, dst); break;
        }
    }
    if (a.asking) drawCloseQuestion(a, dst);

    // a port that cannot build here says so on the screens that would start a build
    std::string line = a.msg.empty() && (a.scr == scStart || a.scr == scChoose) ? a.m.buildsElsewhere() : a.msg;
    if (!line.empty())
        a.text(dst, a.fit(line, 14, regular, 828), 36, 548, 14, regular, a.pal.warn, access::role::status);
    else // always there, so that a message that comes is a change a screen reader announces
        a.describe(access::role::status, "", {36, 548, 864, 566});
    a.focusRing(dst);
    if (a.nextFocusAt >= 0)
        for (std::size_t i = 0; i < a.scene.nodes.size(); ++i)
            if (a.scene.nodes[i].hit == a.nextFocusAt) a.scene.focus = int(i);
    if (!a.shots.empty() && a.frame % 8 == 7) saveShot(a, dst);
}

// ---- the close question -------------------------------------------------------------------------

// Over the screen, whose buttons it takes the place of: only its own answer a click or a key.
void drawCloseQuestion(App& a, canvas& dst) {
    a.nextHits.clear();
    a.nextFocusAt = -1, a.focusRank = 0;
    a.scene.nodes.clear(), a.scene.asked = true; // the question is all there is to read
    a.round(dst, 208, 188, 484, 184, 10, a.pal.accent(a.accent));
    a.round(dst, 210, 190, 480, 180, 8, a.pal.panel);
    a.text(dst, "A build is running. Stop it and close?", 242, 222, 18, bold, a.pal.ink, access::role::heading);
    a.text(dst, "Finished steps are kept: building again carries on.", 242, 258, 14, regular, a.pal.dim);
    // the safe answer first, where Tab arrives first
    a.button(dst, 242, 302, 200, 44, "Keep building", true, true, [&a] { a.asking = false; });
    a.button(dst, 458, 302, 200, 44, "Stop and close", false, true, [&a] { a.closeConfirmed = true; });
}

// ---- start --------------------------------------------------------------------------------------

void drawStart(App& a, canvas& dst) {
    bool found = a.m.isGame(a.st.Game);

    a.card(dst, 120, 120, "YOUR GAME");
    if (found) {
        a.dot(dst, 62, 167, a.pal.good);
        a.text(dst, a.found, 76, 156, 17, bold, a.pal.ink);
        a.text(dst, a.fit(a.st.Game, 13, mono, 600), 56, 190, 13, mono, a.pal.dim);
    } else {
        a.dot(dst, 62, 167, a.pal.warn);
        a.text(dst, a.m.Game.Name + " was not found yet", 76, 156, 17, bold, a.pal.ink);
        a.text(dst, "Choose the folder it is installed in: the one with " + a.m.filesText() + ".", 56, 190, 14, regular,
               a.pal.dim);
    }
    const std::string& get = a.m.Game.Get;
    if (!found && get.size() >= 8 && get.starts_with("https://")) {
        a.button(dst, 674, 136, 170, 40, "Choose folder…", false, true, [&a] { a.chooseGame(); });
        // the address as drawn; openWeb checks it again before anything is started
        a.button(dst, 674, 184, 170, 40, "Where to get it…", false, true, [&a, get] {
             openWeb(a, get);
         }).role = access::role::link;
    } else {
        a.button(dst, 674, 162, 170, 40, "Choose folder…", false, true, [&a] { a.chooseGame(); });
    }

    a.card(dst, 256, 100, "WHERE TO BUILD IT");
    a.text(dst, a.fit(a.repoDir(), 13, mono, 600), 56, 296, 13, mono, a.pal.ink);
    a.text(dst, "The build stays here; your game folder is not changed.", 56, 320, 14, regular, a.pal.dim);
    a.button(dst, 674, 288, 170, 40, "Change…", false, true, [&a] { a.chooseRoot(); });

    std::vector<std::string> note = a.wrap(perOS(a.m.Note), 15, regular, 828);
    for (std::size_t i = 0; i < note.size(); ++i) a.text(dst, note[i], 36, 376 + 22.0 * i, 15, regular, a.pal.dim);

    a.text(dst, "Nothing from the game is downloaded or shared.", 36, 506, 13, regular, a.pal.dim);
    // come from "Rebuild" or "Update to this version": the build there is still there to play
    if (!a.launchers.empty()) a.button(dst, 474, 484, 140, 42, "Back", false, true, [&a] { a.scr = scDone; });

    // off where this system has no setup, and while another program builds this game into the
    // same folder
    bool can = found && a.m.buildsElsewhere().empty() && !a.builtElsewhere();
    if (a.m.Choices.empty())
        a.button(dst, 634, 478, 230, 54, "Build my recomp", true, can, [&a] { a.build(); });
    else
        a.button(dst, 634, 478, 230, 54, "Choose what to build", true, can, [&a] { a.scr = scChoose; });
}

// ---- choose -------------------------------------------------------------------------------------

void toggle(App& a, const std::string& id) {
    auto& picked = a.st.Picked.emplace(a.st.Picked.value_or(std::vector<std::string>{}));
    if (auto it = std::ranges::find(picked, id); it != picked.end())
        picked.erase(it);
    else
        picked.push_back(id);
}

void drawChoose(App& a, canvas& dst) {
    a.text(dst, "What to build", 36, 116, 24, bold, a.pal.ink, access::role::heading);
    a.text(dst, "Tick what you want. Each downloads its own toolchain the first time, so fewer is faster.", 36, 150, 14,
           regular, a.pal.dim);

    const auto& picked = a.st.Picked ? *a.st.Picked : std::vector<std::string>{};
    for (std::size_t i = 0; i < a.m.Choices.size(); ++i) {
        const choice& ch = a.m.Choices[i];
        double x = 36 + 277.0 * (i % 3), y = 180 + 64.0 * (i / 3);
        rect r{int(x), int(y), int(x) + 266, int(y) + 56};
        colour fill = a.pal.panel;
        if (pointerIn(a, r)) {
            a.hover = true;
            fill = lighten(a.pal.panel, 12);
        }
        a.round(dst, x, y, 266, 56, 8, fill);

        double bx = x + 14, by = y + 17;
        bool on = std::ranges::find(picked, ch.ID) != picked.end();
        if (on) {
            a.round(dst, bx, by, 22, 22, 5, a.pal.accent(a.accent));
            double k = a.k;
            dst.stroke({{(bx + 5) * k, (by + 11) * k}, {(bx + 10) * k, (by + 16) * k}, {(bx + 17) * k, (by + 6) * k}},
                       2.5 * k, a.pal.labelOn(a.pal.accent(a.accent)));
        } else {
            a.round(dst, bx, by, 22, 22, 5, a.pal.edge);
        }

        ++a.quiet; // the card's node carries its words whole
        a.text(dst, a.fit(ch.Label, 16, bold, 206), x + 48, ch.Note.empty() ? y + 18 : y + 10, 16, bold, a.pal.ink);
        if (!ch.Note.empty()) a.text(dst, a.fit(ch.Note, 12, regular, 206), x + 48, y + 32, 12, regular, a.pal.dim);
        --a.quiet;
        // cards are always enabled and the picker's clip does not apply to them
        access::node& n = a.describe(access::role::checkBox, ch.Label, r);
        n.description = ch.Note, n.checked = on;
        a.bind(n, a.region(r, ch.ID, [&a, id = ch.ID] { toggle(a, id); }, x, y, 266, 56, 8));
    }

    std::size_t n = a.m.picked(picked).size();
    a.button(dst, 36, 518, 160, 40, "Back", false, true, [&a] { a.scr = scStart; });
    bool selectAll = n != a.m.Choices.size();
    a.button(dst, 208, 518, 160, 40, selectAll ? "Select all" : "Select none", false, true, [&a, selectAll] {
        // ids of other manifests go either way
        auto& ids = a.st.Picked.emplace();
        if (selectAll)
            for (const choice& ch : a.m.Choices) ids.push_back(ch.ID);
    });
    a.button(dst, 664, 510, 200, 54, n > 0 ? format("Build %zu", n) : "Build", true, n > 0 && !a.builtElsewhere(),
             [&a] { a.build(); });
}

// ---- work ---------------------------------------------------------------------------------------

void drawWork(App& a, canvas& dst) {
    a.text(dst, "Building your recomp", 36, 120, 24, bold, a.pal.ink, access::role::heading);
    std::string step = a.steps > 0 ? format("Step %d of %d:  ", a.step, a.steps) + a.stepText : a.stepText;
    a.text(dst, a.fit(step, 16, regular, 828), 36, 162, 16, regular, a.pal.ink);

    double frac = a.steps > 0 ? std::min(std::max(double(a.step - 1) / a.steps, 0.02), 1.0) : 0.02;
    if (!a.fetching.empty() && a.fetchShare) frac = std::clamp(*a.fetchShare, 0.02, 1.0); // a download's own part
    a.round(dst, 36, 196, 828, 14, 7, a.pal.panel);
    double bw = 828 * frac;
    a.round(dst, 36, 196, bw, 14, 7, a.pal.accent(a.accent));
    // a highlight crossing the filled part once every 90 ticks (3 seconds), then jumping back
    double sw = std::min(60.0, bw);
    double sx = 36 + (bw - sw) * (double(a.frame % 90) / 90);
    a.round(dst, sx, 196, sw, 14, 7, lighten(a.pal.accent(a.accent), 50));
    access::node& bar = a.describe(access::role::progressBar, "Building your recomp", {36, 196, 864, 210});
    bar.value = frac, bar.valueText = step;

    auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - a.start);
    a.text(dst, elapsedText(since.count()) + " so far. The first build is long; you can leave it running.", 36, 222, 14,
           regular, a.pal.dim);
    // while a source downloads, what has come and how fast, or the retry that waits; while the setup
    // runs, how long it has been silent once that passes a minute
    std::string below = a.fetching.empty() ? a.stallNotice() : a.fetching;
    if (!below.empty()) a.text(dst, a.fit(below, 13, regular, 828), 36, 240, 13, regular, a.pal.dim);

    if (a.details) {
        a.round(dst, 36, 256, 828, 250, 8, a.pal.logPanel);
        std::size_t first = a.lines.size() > 14 ? a.lines.size() - 14 : 0;
        // read whole, not shortened in the middle as drawn
        access::node& out = a.describe(access::role::output, "Details", {36, 256, 864, 506});
        out.lines.assign(a.lines.begin() + long(first), a.lines.end());
        out.firstLine = a.linesGone + long(first);
        ++a.quiet;
        for (std::size_t i = first; i < a.lines.size(); ++i)
            a.text(dst, a.fit(a.lines[i], logSize, mono, logWidth), 52, 268 + 16.5 * double(i - first), logSize, mono,
                   a.pal.dim);
        --a.quiet;
    }

    a.button(dst, 36, 518, 160, 40, a.details ? "Hide details" : "Show details", false, true,
             [&a] { a.details = !a.details; });
    a.button(dst, 704, 518, 160, 40, "Cancel", false, true, [&a] { a.cancel(); });
}

// ---- done ---------------------------------------------------------------------------------------

std::string playLabel(const std::string& path) {
    std::size_t sep = path.find_last_of(windows ? "/\\" : "/");
    std::string name = sep == path.npos ? path : path.substr(sep + 1);
    // the extension: from the last "." to the end, unless a separator comes after that dot
    std::size_t dot = path.find_last_of(".\\/");
    if (dot != path.npos && path[dot] == '.') {
        std::string ext = path.substr(dot);
        if (name.ends_with(ext)) name.resize(name.size() - ext.size());
    }
    if (name.ends_with("(recomp)")) name.resize(name.size() - 8);
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = name.size();
    while (b < e && isSpace(name[b])) ++b;
    while (e > b && isSpace(name[e - 1])) --e;
    return "Play " + name.substr(b, e - b);
}

void drawDone(App& a, canvas& dst) {
    a.text(dst, "Ready to play", 36, 120, 24, bold, a.pal.ink, access::role::heading);
    a.text(dst, a.fit("Built in " + a.repoDir(), 14, regular, 828), 36, 156, 14, regular, a.pal.dim);
    for (std::size_t i = 0; i < a.launchers.size(); ++i) {
        const std::string& p = a.launchers[i];
        a.button(dst, 36, 196 + 72.0 * i, 420, 58, playLabel(p), true, true, [&a, p] { a.play(p); });
    }
    a.button(dst, 614, 196, 250, 42, "Add shortcuts to the desktop", false, true, [&a] { a.desktop(); });
    // the folder as it is when clicked
    a.button(dst, 614, 250, 250, 42, "Open the build folder", false, true,
             [&a] { open(a, a.repoDir(), "the build folder"); });
    bool newer = !a.st.Built.empty() && a.st.Built != a.commit; // a pick replaces the build-time value
    a.button(dst, 614, 304, 250, 42, newer ? "Update to this version" : "Rebuild", false, true,
             [&a] { a.scr = scStart; });
    a.text(dst, "In the game: F11 is fullscreen, F12 changes the scaling.", 36, 506, 14, regular, a.pal.dim);
}

// ---- fail ---------------------------------------------------------------------------------------

void drawFail(App& a, canvas& dst) {
    a.text(dst, "The build stopped", 36, 120, 24, bold, a.pal.bad, access::role::heading);
    std::vector<std::string> reason = a.wrap(a.reason, 16, regular, 828);
    for (std::size_t i = 0; i < reason.size(); ++i) a.text(dst, reason[i], 36, 160 + 24.0 * i, 16, regular, a.pal.ink);
    double yEnd = 160 + 24.0 * double(reason.size());

    // the last 12 lines that hold something, trailing spaces cut, oldest first
    std::vector<std::string_view> tail;
    for (auto it = a.lines.rbegin(); it != a.lines.rend() && tail.size() < 12; ++it) {
        std::string_view l = *it;
        l = l.substr(0, l.find_last_not_of(' ') + 1);
        if (l.find_first_not_of(" \t\r\n\v\f") != l.npos) tail.push_back(l);
    }
    std::ranges::reverse(tail);

    double top = std::max(yEnd + 8, 220.0);
    a.round(dst, 36, top, 828, 506 - top, 8, a.pal.logPanel);
    access::node& out = a.describe(access::role::output, "Details", {36, int(top), 864, 506});
    ++a.quiet;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        double ly = top + 12 + 16.5 * double(i);
        if (ly >= 490) break; // a long reason leaves room for fewer lines
        a.text(dst, a.fit(tail[i], logSize, mono, logWidth), 52, ly, logSize, mono, a.pal.dim);
        out.lines.emplace_back(tail[i]);
    }
    --a.quiet;

    a.button(dst, 36, 518, 160, 40, "Back", false, true, [&a] { a.scr = scStart; });
    a.button(dst, 208, 518, 160, 40, "Open the log", false, !a.logPath.empty(),
             [&a, p = a.logPath] { open(a, p, "the log"); });
    a.button(dst, 664, 518, 200, 40, "Try again", true, !a.builtElsewhere(), [&a] { a.build(); });
}

} // namespace ostrin
