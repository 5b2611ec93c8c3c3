// Text layout (a setup's output lines and folder names are drawn as they come): the runs of fonts
// and directions, the places a line may break, measuring and drawing, on any bytes. The runs cover
// every byte once, each from one character boundary to another; breaks are increasing character
// boundaries inside the text; widths are finite; wrapping keeps every character but white space.
#include <cmath>

#include "app.h"
#include "build.h"
#include "check.h"
#include "ui/canvas.h"
#include "ui/kit.h"
#include "utf8.h"

using namespace ostrin;

namespace {

// Whether a character begins at byte i (or i is the end): invalid bytes count one each.
bool boundary(std::string_view s, std::size_t i) {
    for (std::size_t at = 0; at < s.size();) {
        if (at == i) return true;
        if (at > i) return false;
        int n = decodeRune(s, at).len;
        at += n ? n : 1;
    }
    return i == s.size();
}

std::string withoutSpace(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f' && c != '\n') out += c;
    return out;
}

App a;

} // namespace

// fontconfig leaks a little of its configuration once, when it first starts (the font fallback's
// first use); the leak checker is told so, as the sanitizer build's tests are (tests/lsan.supp)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int kind = 0; kind < 3; ++kind) a.srcs[kind] = *newFontSource(fontData(kind));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static canvas img(200, 40);
    if (size < 1 || size > 2048) return 0;
    std::string_view s = text(data + 1, size - 1);
    int kind = data[0] % 3;
    textFace* f = a.face(12, kind);

    std::vector<bool> seen(s.size());
    for (const textRun& r : textRuns(*f, s)) {
        check(r.from < r.to && r.to <= s.size(), "a run is a non-empty part of the text");
        check(boundary(s, r.from) && boundary(s, r.to), "a run begins and ends between characters");
        for (std::size_t i = r.from; i < r.to; ++i) {
            check(!seen[i], "no byte is in two runs");
            seen[i] = true;
        }
    }
    for (bool b : seen) check(b, "every byte is in a run");

    std::size_t last = 0;
    for (std::size_t at : lineBreaks(s)) {
        check(at > last && at < s.size(), "breaks increase inside the text");
        check(boundary(s, at), "a break falls between characters");
        last = at;
    }

    double w = measure(*f, s);
    check(std::isfinite(w) && w >= 0, "a width is finite");
    img.text(*f, s, 2, 2, {255, 255, 255, 255});

    std::string joined;
    for (const std::string& line : a.wrap(s, 12, kind, 20 + data[0])) joined += line;
    check(withoutSpace(joined) == withoutSpace(s), "wrapping keeps every character but white space");
    return 0;
}
