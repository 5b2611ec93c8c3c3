// The events between two scenes.
#include "ui/access.h"

#include <cmath>

namespace ostrin::access {

namespace {

// Same nodes in the same order: the scene is the same screen with its words or states changed (a
// button turned on or off included).
bool sameShape(const scene& a, const scene& b) {
    if (a.screen != b.screen || a.asked != b.asked || a.nodes.size() != b.nodes.size()) return false;
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        const node &x = a.nodes[i], &y = b.nodes[i];
        if (x.role != y.role || x.parent != y.parent) return false;
    }
    return true;
}

bool control(role r) { return r == role::button || r == role::link || r == role::checkBox; }

// Whole percent: a download moves the bar every frame, which no one wants to hear.
int percent(double v) { return int(std::floor(v * 100)); }

} // namespace

std::vector<event> compare(const scene& before, const scene& now) {
    std::vector<event> out;
    bool same = sameShape(before, now);
    if (!same) out.push_back({change::replaced, -1, {}});

    // The focus moves when another node has it, or when the list scrolled another game under it.
    bool moved = now.focus != before.focus;
    if (!moved && same && now.focus >= 0) {
        const node &x = before.nodes[std::size_t(now.focus)], &y = now.nodes[std::size_t(now.focus)];
        moved = x.parent >= 0 && (x.name != y.name || x.box != y.box);
    }
    if (moved || (!same && now.focus >= 0)) out.push_back({change::focus, now.focus, {}});
    if (!same) return out;

    for (std::size_t i = 0; i < now.nodes.size(); ++i) {
        const node &x = before.nodes[i], &y = now.nodes[i];
        int n = int(i);
        // a control's new name is news only where the player is; the message line's always
        if (x.name != y.name && !y.name.empty() &&
            (y.role == role::status || (control(y.role) && n == now.focus && !moved)))
            out.push_back({change::name, n, y.name});
        if (control(y.role) && (x.enabled != y.enabled || x.checked != y.checked)) out.push_back({change::state, n, {}});
        if (y.role == role::progressBar && (percent(x.value) != percent(y.value) || x.valueText != y.valueText))
            out.push_back({change::value, n, y.valueText});
        if (y.role == role::output) {
            // the lines that were not yet whole before and are whole now (the last one may grow)
            long long from = x.firstLine + (long long)x.lines.size() - (x.lines.empty() ? 0 : 1);
            long long to = y.firstLine + (long long)y.lines.size() - 1;
            std::string added;
            for (long long l = std::max(from, y.firstLine); l < to; ++l) {
                if (!added.empty()) added += '\n';
                added += y.lines[std::size_t(l - y.firstLine)];
            }
            if (!added.empty()) out.push_back({change::lines, n, std::move(added)});
        }
    }
    return out;
}

} // namespace ostrin::access
