// The drawing kit: text, measuring, wrapping and middle-shortening, rectangles, rounded panels,
// dots, cards and buttons. Every operation takes logical pixels and multiplies by App::k only when
// it reaches the canvas, so the screens are written once for every scale.
#include "ui/kit.h"

#include <cmath>
#include <numbers>

#include "ui/canvas.h"
#include "utf8.h"

namespace ostrin {

bool pointerIn(const App& a, const rect& r) { return r.contains(int(a.mx / a.k), int(a.my / a.k)); }

// ---- text ---------------------------------------------------------------------------------------

textFace* App::face(double size, int kind) {
    // Sizes that land in the same quarter device pixel share the face made for the first of them.
    std::pair key{int(k * size * 4), kind};
    auto it = faces.find(key);
    if (it == faces.end()) {
        if (!srcs[kind]) return nullptr;
        it = faces.emplace(key, newTextFace(*srcs[kind], k * size)).first;
    }
    return it->second.get();
}

void App::text(canvas& dst, std::string_view s, double x, double y, double size, int kind, colour c,
               access::role r) {
    if (textFace* f = face(size, kind)) dst.text(*f, s, x * k, y * k, c);
    if (quiet || s.empty()) return;
    // the line box: the measured width (the string was just shaped for drawing, so this is a look-up)
    // by the assumed line height of 1.25 × size
    describe(r, s, {int(x), int(y), int(std::ceil(x + width(s, size, kind))), int(std::ceil(y + 1.25 * size))});
}

access::node& App::describe(access::role r, std::string_view name, const ostrin::rect& box) {
    access::node& n = scene.nodes.emplace_back();
    n.role = r, n.name = name, n.box = box;
    if (r != access::role::list) n.parent = inList;
    return n;
}

void App::bind(access::node& n, int at) {
    if (at < 0) return;
    n.hit = at, n.hitRect = nextHits[std::size_t(at)].r, n.hitName = nextHits[std::size_t(at)].name;
}

double App::width(std::string_view s, double size, int kind) {
    if (s.empty()) return 0;
    textFace* f = face(size, kind);
    return f ? measure(*f, s) / k : 0;
}

namespace {
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A paragraph with each run of white space made one space, and none at either end.
std::string collapsed(std::string_view para) {
    std::string out;
    for (std::size_t i = 0; i < para.size(); ++i) {
        if (!space(para[i])) {
            out += para[i];
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string_view withoutTrailingSpace(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}
} // namespace

std::vector<std::string> App::wrap(std::string_view s, double size, int kind, double w) {
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        std::size_t nl = s.find('\n', start);
        std::string para = collapsed(s.substr(start, nl == s.npos ? s.npos : nl - start));
        // Lines end where Unicode's rules let them (after a space, between two ideographs), each as
        // long as fits; a piece wider than w between two such places stays whole on its own line.
        std::vector<std::size_t> ends = lineBreaks(para);
        ends.push_back(para.size());
        std::size_t from = 0, fits = 0; // the line's start, and the end it has so far
        for (std::size_t end : ends) {
            std::string_view line = withoutTrailingSpace(std::string_view(para).substr(from, end - from));
            if (fits > from && width(line, size, kind) > w) {
                out.emplace_back(withoutTrailingSpace(std::string_view(para).substr(from, fits - from)));
                from = fits;
            }
            fits = end;
        }
        out.emplace_back(withoutTrailingSpace(std::string_view(para).substr(from))); // an empty paragraph still gives its line
        if (nl == s.npos) return out;
        start = nl + 1;
    }
}

std::string App::fit(std::string_view s, double size, int kind, double w) {
    // byte offset of each code point; a byte that begins no valid character counts as one
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.size();) {
        at.push_back(i);
        int n = decodeRune(s, i).len;
        i += n ? n : 1;
    }
    std::size_t n = at.size();
    if (n <= 4 || width(s, size, kind) <= w) return std::string(s);
    // m code points kept: the odd one goes to the start
    auto candidate = [&](std::size_t m) {
        std::size_t head = (m + 1) / 2, tail = m / 2;
        return std::string(s.substr(0, at[head])) + " \u2026 " + std::string(s.substr(at[n - tail]));
    };
    // the widest candidate that fits; at least two code points each side even if none does
    std::size_t lo = 4, hi = n - 1;
    while (lo < hi) {
        std::size_t mid = (lo + hi + 1) / 2;
        if (width(candidate(mid), size, kind) <= w)
            lo = mid;
        else
            hi = mid - 1;
    }
    return candidate(lo);
}

// ---- shapes -------------------------------------------------------------------------------------

void App::rect(canvas& dst, double x, double y, double w, double h, colour c) {
    dst.fill(x * k, y * k, w * k, h * k, c);
}

void App::round(canvas& dst, double x, double y, double w, double h, double r, colour c) {
    // a radius beyond half the height or width makes a pill or a circle, never crossing edges
    r = std::min(r, h / 2);
    r = std::min(r, w / 2);
    if (w <= 0 || h <= 0) return;
    // in high contrast a shape in the background's or the buttons' colour would not be seen: an edge
    if (pal.outlined(c)) dst.roundRect((x - 1) * k, (y - 1) * k, (w + 2) * k, (h + 2) * k, (r + 1) * k, *pal.outline);
    if (r <= 0) return rect(dst, x, y, w, h, c);
    dst.roundRect(x * k, y * k, w * k, h * k, r * k, c);
}

void App::dot(canvas& dst, double x, double y, colour c) { dst.circle(x * k, y * k, 5 * k, c); }

void App::card(canvas& dst, double y, double h, std::string_view label) {
    round(dst, 36, y, 828, h, 10, pal.panel);
    text(dst, label, 56, y + 16, 12, bold, pal.dim, access::role::heading);
}

access::node& App::button(canvas& dst, double x, double y, double w, double h, std::string_view label, bool primary,
                          bool on, std::function<void()> fn, std::string_view name) {
    colour fill = primary ? pal.accent(accent) : pal.edge,
           fg = primary ? pal.labelOn(pal.accent(accent)) : pal.ink; // one label colour, hovered or not

    int x0 = int(x), y0 = int(y), x1 = int(x + w), y1 = int(y + h);
    ostrin::rect r{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    if (!clip.empty())
        r = {std::max(r.x0, clip.x0), std::max(r.y0, clip.y0), std::min(r.x1, clip.x1), std::min(r.y1, clip.y1)};

    if (!on) {
        fill = pal.panel, fg = pal.off;
    } else if (pointerIn(*this, r)) {
        hover = true;
        fill = lighten(fill, 24);
    }
    round(dst, x, y, w, h, 8, fill);

    double size = h >= 50 ? 18 : 15;
    int kind = primary ? bold : regular;
    // centred on the measured width, and on an assumed line height of 1.25 × size
    ++quiet; // the button's node carries its label
    text(dst, label, x + (w - width(label, size, kind)) / 2, y + (h - 1.25 * size) / 2, size, kind, fg);
    --quiet;

    int at = on ? region(r, name.empty() ? label : name, std::move(fn), x, y, w, h, 8) : -1;
    access::node& n = describe(access::role::button, label, r);
    n.enabled = on;
    bind(n, at);
    return n;
}

int App::region(const ostrin::rect& r, std::string_view name, std::function<void()> fn, double x, double y, double w,
                 double h, double rad) {
    // a region without an action registers nothing: a click must never run an empty one
    if (r.empty() || !fn) return -1;
    if (focus) {
        // the region the focus names best: its place and name; else its name (the list scrolled);
        // else its place (the label changed, as "Select all" does when pressed)
        int rank = r == focus->r ? (name == focus->name ? 3 : 1) : name == focus->name ? 2 : 0;
        if (rank > focusRank) {
            focusRank = rank;
            nextFocusAt = int(nextHits.size());
            ringAt = {x, y, w, h, rad, clip};
        }
    }
    nextHits.push_back({r, std::move(fn), std::string(name)});
    return int(nextHits.size()) - 1;
}

void App::focusRing(canvas& dst) {
    if (nextFocusAt < 0) return;
    auto [x, y, w, h, rad, within] = ringAt;
    if (!within.empty())
        dst.clip(within.x0 * k, within.y0 * k, (within.x1 - within.x0) * k, (within.y1 - within.y0) * k);
    // 2 pixels wide, one pixel clear of the edge, following the corners
    constexpr double gap = 1, width = 2, out = gap + width / 2;
    double R = rad + out, x0 = x - out, y0 = y - out, x1 = x + w + out, y1 = y + h + out;
    std::vector<std::pair<double, double>> pts{{(x0 + x1) / 2 * k, y0 * k}};
    using std::numbers::pi;
    auto corner = [&](double cx, double cy, double from) {
        for (int i = 0; i <= 8; ++i) {
            double t = from + pi / 2 * i / 8;
            pts.emplace_back((cx + R * std::cos(t)) * k, (cy + R * std::sin(t)) * k);
        }
    };
    corner(x1 - R, y0 + R, -pi / 2);
    corner(x1 - R, y1 - R, 0);
    corner(x0 + R, y1 - R, pi / 2);
    corner(x0 + R, y0 + R, pi);
    pts.push_back(pts.front());
    dst.stroke(pts, width * k, pal.accent(accent));
    if (!within.empty()) dst.unclip();
}

} // namespace ostrin
