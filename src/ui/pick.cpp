// The all-games list screen: platform tabs, three columns of game buttons clipped to the visible
// area and scrolled by the wheel, the built marks and the scroll bar's thumb.
#include <algorithm>
#include <cmath>

#include "picker.h"
#include "ui/kit.h"
#include "ui/screens.h"

namespace ostrin {

namespace {

constexpr int listBottom = 540;

// The tabs, "All games" and the platforms: from x 36 in rows of 40 from y 110, a tab that would
// pass the list's right edge starting the next row.
struct tab {
    std::string value, label;
    double x, y, w;
};
std::vector<tab> tabs(App& a) {
    std::vector<tab> out;
    double x = 36, y = 110;
    std::vector<std::string> values{""};
    for (std::string& p : platforms(*a.games)) values.push_back(std::move(p));
    for (std::string& value : values) {
        std::string label = value.empty() ? "All games" : value;
        double w = a.width(label, 15, regular) + 28;
        if (x > 36 && x + w > 864) x = 36, y += 40;
        out.push_back({std::move(value), std::move(label), x, y, w});
        x += w + 8;
    }
    return out;
}

// The list's top, below the last row of tabs (158 for one row), and its height.
int listTop(const std::vector<tab>& laid) { return int(laid.back().y) + 48; }
int listTop(App& a) { return listTop(tabs(a)); }
int listHeight(App& a) { return listBottom - listTop(a); }

// The n-th game's button, three to a row: its left edge, and its top before the list scrolls.
double cellLeft(std::size_t n) { return 36 + 280.0 * double(n % 3); }
double cellTop(std::size_t n) { return 38.0 * double(n / 3); }

// The catalogue's positions of the games on the current tab, in the list's order.
std::vector<std::size_t> shownGames(const App& a) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < a.games->size(); ++i)
        if (a.plat.empty() || (*a.games)[i].Platform == a.plat) shown.push_back(i);
    return shown;
}

// Where in shown the focused game is; -1 when the focus is on none of them.
long focusedGame(const App& a, const std::vector<std::size_t>& shown) {
    if (!a.focus) return -1;
    for (std::size_t n = 0; n < shown.size(); ++n)
        if ((*a.games)[shown[n]].Title == a.focus->name) return long(n);
    return -1;
}

// Focuses the n-th game shown, scrolled into view; the next draw pass finds it by its title.
void focusGame(App& a, const std::vector<std::size_t>& shown, long n) {
    double top = cellTop(std::size_t(n));
    a.scroll = std::min(a.scroll, top);
    a.scroll = std::max(a.scroll, top + 32 - listHeight(a));
    int x = int(cellLeft(std::size_t(n))), y = int(listTop(a) + top - a.scroll);
    a.focus = App::focusMark{{x, y, x + 268, y + 32}, (*a.games)[shown[std::size_t(n)]].Title};
}

// ASCII letters folded to lower case; other bytes as they are.
std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

} // namespace

void listKey(App& a, key k) {
    std::vector<std::size_t> shown = shownGames(a);
    if (shown.empty()) return;
    long last = long(shown.size()) - 1, page = 3 * (listHeight(a) / 38), n = focusedGame(a, shown);
    if (n < 0) {
        n = k == key::up || k == key::left || k == key::pageUp || k == key::end ? last : 0;
    } else {
        switch (k) {
        case key::left: n -= 1; break;
        case key::right: n += 1; break;
        case key::up: n -= 3; break;
        case key::down: n += 3; break;
        case key::pageUp: n -= page; break;
        case key::pageDown: n += page; break;
        case key::home: n = 0; break;
        case key::end: n = last; break;
        default: return;
        }
        n = std::clamp(n, 0L, last);
    }
    focusGame(a, shown, n);
}

void typeAhead(App& a, std::string_view text) {
    std::string add;
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ' && c != 0x7F) add += c; // no spaces or controls
    if (add.empty()) return;
    auto now = a.clock();
    if (now - a.aheadAt > std::chrono::seconds(1)) a.ahead.clear();
    a.aheadAt = now;
    a.ahead += folded(add);

    std::vector<std::size_t> shown = shownGames(a);
    if (shown.empty()) return;
    // one letter, or the same one again: the next game with it; more: the first from here on
    std::string want = a.ahead;
    bool same =
        std::ranges::all_of(want, [&](char c) { return c == want[0]; }) && static_cast<unsigned char>(want[0]) < 0x80;
    if (same) want.resize(1);
    long n = focusedGame(a, shown), count = long(shown.size());
    long from = same ? n + 1 : std::max(n, 0L);
    for (long i = 0; i < count; ++i) {
        long at = (from + i) % count;
        if (folded((*a.games)[shown[std::size_t(at)]].Title).starts_with(want)) return focusGame(a, shown, at);
    }
}

void drawPick(App& a, canvas& dst) {
    const std::vector<entry>& games = *a.games;

    const std::vector<tab> laid = tabs(a); // measured once a frame
    for (const tab& t : laid)
        a.button(dst, t.x, t.y, t.w, 32, t.label, t.value == a.plat, true, [&a, value = t.value] {
            a.plat = value;
            a.scroll = 0;
        });
    const int listY = listTop(laid), listH = listBottom - listY;

    std::vector<std::size_t> shown = shownGames(a);
    long rows = long(shown.size() + 2) / 3;
    double overflow = rows * 38.0 - 6 - listH;
    a.scroll = std::max(0.0, std::min(a.scroll, overflow));

    // the list, drawn and clickable only inside its area
    dst.clip(0, int(listY * a.k), dst.width(), int(listBottom * a.k) - int(listY * a.k));
    a.clip = {0, listY, LW, listBottom};
    // named by its tab, the games in view within it
    a.inList = int(a.scene.nodes.size());
    a.describe(access::role::list, a.plat.empty() ? "All games" : a.plat, {36, listY, 864, listBottom});
    for (std::size_t n = 0; n < shown.size(); ++n) {
        const entry& e = games[shown[n]];
        double bx = cellLeft(n), by = listY + cellTop(n) - a.scroll;
        if (by + 32 < listY || by > listBottom) continue; // wholly out of view: nothing to draw or click
        access::node& b = a.button(
            dst, bx, by, 268, 32, a.fit(e.Title, 15, regular, 228), false, true, [&a, e] { a.pick(e); }, e.Title);
        b.name = e.Title; // whole, as a reader reads it
        if (shown[n] < a.isBuilt.size() && a.isBuilt[shown[n]]) {
            a.dot(dst, bx + 14, by + 16, a.pal.good);
            b.description = "Built before";
        }
    }
    a.clip = {}, a.inList = -1;
    dst.unclip();

    if (overflow > 0) {
        double h = listH * double(listH) / (overflow + listH);
        double top = listY + a.scroll * listH / (overflow + listH);
        a.round(dst, 872, top, 4, h, 2, a.pal.edge);
    }
}

} // namespace ostrin
