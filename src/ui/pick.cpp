// The all-games list screen: platform tabs, three columns of game buttons clipped to the visible
// area and scrolled by the wheel, the built marks and the scroll bar's thumb.
#include <cmath>

#include "picker.h"
#include "ui/kit.h"
#include "ui/screens.h"

namespace ostrin {

namespace {
constexpr int listTop = 158, listBottom = 540, listHeight = listBottom - listTop; // 382
}

void drawPick(App& a, canvas& dst) {
    const std::vector<entry>& games = *a.games;

    // tabs: "All games" and the platforms, from x 36, never wrapped
    std::vector<std::string> tabs{""};
    for (std::string& p : platforms(games)) tabs.push_back(std::move(p));
    double x = 36;
    for (const std::string& value : tabs) {
        std::string label = value.empty() ? "All games" : value;
        double w = a.width(label, 15, regular) + 28;
        a.button(dst, x, 110, w, 32, label, value == a.plat, true, [&a, value] {
            a.plat = value;
            a.scroll = 0;
        });
        x += w + 8;
    }

    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < games.size(); ++i)
        if (a.plat.empty() || games[i].Platform == a.plat) shown.push_back(i);
    long rows = long(shown.size() + 2) / 3;
    double overflow = rows * 38.0 - 6 - listHeight;
    a.scroll = std::max(0.0, std::min(a.scroll, overflow));

    // the list, drawn and clickable only inside its area
    dst.clip(0, int(listTop * a.k), dst.width(), int(listBottom * a.k) - int(listTop * a.k));
    a.clip = {0, listTop, LW, listBottom};
    for (std::size_t n = 0; n < shown.size(); ++n) {
        const entry& e = games[shown[n]];
        double bx = 36 + 280.0 * double(n % 3), by = listTop + 38.0 * double(n / 3) - a.scroll;
        if (by + 32 < listTop || by > listBottom) continue; // wholly out of view: nothing to draw or click
        a.button(dst, bx, by, 268, 32, a.fit(e.Title, 15, regular, 228), false, true, [&a, e] { a.pick(e); });
        if (shown[n] < a.isBuilt.size() && a.isBuilt[shown[n]]) a.dot(dst, bx + 14, by + 16, good);
    }
    a.clip = {};
    dst.unclip();

    if (overflow > 0) {
        double h = listHeight * double(listHeight) / (overflow + listHeight);
        double top = listTop + a.scroll * listHeight / (overflow + listHeight);
        a.round(dst, 872, top, 4, h, 2, edge);
    }
}

} // namespace ostrin
