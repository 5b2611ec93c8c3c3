// The terminal cleaner on any output, whole (Clean) and streamed (Cleaner) in pieces whose sizes the
// input's first bytes give: byte 0 holds the count k of size bytes (0 to 7; 0 sends the text as one
// piece), bytes 1..k the sizes, taken in turn; the rest is the text.
//
// Checks: the output never grows past what cursor-forward adds, ESC[<n>C giving at most `columns`
// spaces for its three or more bytes (exactly: the text's length plus, per such sequence, its spaces
// less its length; so never more than columns / 6 bytes per byte); and the streamed output equals
// Clean of the whole less the final carriage return and unfinished sequence that Flush drops,
// wherever the Cleaner promises it: every escape sequence complete (but perhaps the last), shorter
// than the 256 bytes held back, none inside another, and no carriage return followed by escape
// sequences for as long as the 4096 bytes it is held back behind.
#include <algorithm>
#include <vector>

#include "check.h"
#include "term/term.h"

namespace {

constexpr char esc = 0x1b;
constexpr std::size_t npos = std::string_view::npos;

bool in(char c, int lo, int hi) { return static_cast<unsigned char>(c) >= lo && static_cast<unsigned char>(c) <= hi; }

// The most that Clean can make of t: t's length plus what each ESC[<digits>C adds over its own bytes.
std::size_t grownBound(std::string_view t) {
    std::size_t bound = t.size();
    for (std::size_t i = t.find(esc); i != npos; i = t.find(esc, i + 1)) {
        if (i + 1 >= t.size() || t[i + 1] != '[') continue;
        std::size_t j = i + 2;
        std::size_t spaces = 0;
        while (j < t.size() && in(t[j], '0', '9')) spaces = std::min<std::size_t>(spaces * 10 + (t[j++] - '0'), term::columns);
        if (j >= t.size() || t[j] != 'C') continue;
        if (j == i + 2) spaces = 1;
        std::size_t len = j + 1 - i;
        if (spaces > len) bound += spaces - len;
    }
    return bound;
}

// The length of the escape sequence at t[i] (an ESC): 0 when t ends inside it, npos when it is none
// of the four kinds the cleaner removes (a control sequence, an operating-system command ended by BEL
// or ESC \, a character-set designation, a two-byte escape).
std::size_t sequenceAt(std::string_view t, std::size_t i) {
    std::size_t n = t.size(), j = i + 1;
    if (j >= n) return 0;
    char c = t[j];
    if (c == '[') {
        for (++j; j < n && in(t[j], 0x30, 0x3f); ++j) {}
        for (; j < n && in(t[j], 0x20, 0x2f); ++j) {}
        if (j >= n) return 0;
        return in(t[j], 0x40, 0x7e) ? j + 1 - i : npos;
    }
    if (c == ']') {
        for (++j; j < n; ++j) {
            if (t[j] == 0x07) return j + 1 - i;
            if (t[j] == esc) return j + 1 >= n ? 0 : t[j + 1] == '\\' ? j + 2 - i : npos;
        }
        return 0;
    }
    if (in(c, '(', '+')) return j + 1 >= n ? 0 : in(t[j + 1], 0x20, 0x7e) ? 3 : npos;
    bool twoByte = in(c, '0', '9') || in(c, '<', '>') || in(c, '@', 'Z') || c == '\\' || c == '^' || c == '_' ||
                   in(c, 'a', '~');
    return twoByte ? 2 : npos;
}

// Where streaming must give Clean's answer: the length of t less an unfinished last sequence, or
// npos when t falls outside what the Cleaner promises.
std::size_t promised(std::string_view t) {
    std::size_t n = t.size();
    std::size_t crRun = npos; // bytes of sequences since the last carriage return, npos: text since
    for (std::size_t i = 0; i < n;) {
        if (t[i] == '\r') {
            crRun = 0;
            ++i;
            continue;
        }
        if (t[i] != esc) {
            crRun = npos;
            ++i;
            continue;
        }
        std::size_t len = sequenceAt(t, i);
        if (len == npos) return npos;
        std::size_t size = len ? len : n - i;
        if (size >= 256) return npos;
        if (crRun != npos && (crRun += size) >= 4096 - 256) return npos;
        if (!len) return i;
        i += len;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t k = std::min<std::size_t>(data[0] % 8, size - 1);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 1; i <= k; ++i) sizes.push_back(std::size_t(data[i] & 0x7f) << (data[i] >> 7) * 6);
    std::string_view t = text(data + 1 + k, size - 1 - k);

    std::string whole = term::Clean(t);
    std::size_t bound = grownBound(t);
    check(whole.size() <= bound, "Clean grows the text by cursor-forward spaces only");
    check(whole.size() * 6 <= t.size() * term::columns, "never more than columns / 6 bytes per byte");

    term::Cleaner c;
    std::string streamed;
    if (sizes.empty() || std::ranges::all_of(sizes, [](std::size_t s) { return s == 0; })) {
        streamed = c.Clean(t);
    } else {
        for (std::size_t at = 0, p = 0; at < t.size(); p = (p + 1) % sizes.size()) {
            std::size_t len = std::min(sizes[p], t.size() - at);
            streamed += c.Clean(t.substr(at, len));
            at += len;
        }
    }
    streamed += c.Flush();
    check(streamed.size() <= bound, "streaming grows the text by cursor-forward spaces only");
    check(c.Flush().empty() && c.Clean("").empty(), "a flushed Cleaner is empty");

    if (std::size_t end = promised(t); end != npos) {
        std::string want = term::Clean(t.substr(0, end));
        if (!want.empty() && want.back() == '\r') want.pop_back();
        check(streamed == want, "streamed in pieces is cleaned as a whole");
    }
    return 0;
}
