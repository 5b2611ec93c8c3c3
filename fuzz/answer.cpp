// The runner's answers to terminal queries on any output, whole and in pieces whose sizes the
// input's first bytes give (byte 0: the count k of size bytes, 0 to 7; bytes 1..k the sizes, taken
// in turn; the rest is the output).
//
// Checks: the replies are only ever the two answers, one per query the output holds, in order (a
// reference scan of the whole finds the queries); and in pieces they are the same as whole wherever
// the Answerer promises it: no escape sequence longer than the 32 bytes it holds back.
#include <algorithm>

#include "check.h"
#include "term/answer.h"

namespace {

constexpr std::size_t held = 32;

// The replies a whole output gets, and whether every escape sequence in it is short enough to be
// held back across pieces: the control sequences read to their final byte, any other escape ending
// after its ESC.
std::pair<std::string, bool> reference(std::string_view t) {
    std::string replies;
    bool shortEnough = true;
    for (std::size_t i = t.find('\x1b'); i != std::string_view::npos;) {
        std::size_t j = i + 1;
        if (j < t.size() && t[j] == '[') {
            for (++j; j < t.size() && t[j] >= 0x30 && t[j] <= 0x3f; ++j) {}
            for (; j < t.size() && t[j] >= 0x20 && t[j] <= 0x2f; ++j) {}
            bool final = j < t.size() && t[j] >= 0x40 && t[j] <= 0x7e;
            if (final) ++j;
            std::string_view seq = t.substr(i, j - i);
            if (seq == "\x1b[c" || seq == "\x1b[0c") replies += term::deviceAttributes;
            if (seq == "\x1b[6n") replies += term::cursorPosition;
        }
        shortEnough = shortEnough && j - i <= held;
        i = t.find('\x1b', std::max(j, i + 1));
    }
    return {replies, shortEnough};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = text(data, size);
    std::size_t k = in.empty() ? 0 : std::min<std::size_t>(std::uint8_t(in[0]) % 8, in.size() - 1);
    std::string_view sizes = in.substr(in.empty() ? 0 : 1, k), out = in.substr(in.empty() ? 0 : 1 + k);

    auto [want, shortEnough] = reference(out);
    term::Answerer whole;
    check(whole.Answer(out) == want, "the whole output gets one answer per query, in order");

    term::Answerer pieces;
    std::string got;
    for (std::size_t at = 0, n = 0; at < out.size(); ++n) {
        std::size_t len = sizes.empty() ? out.size() : std::max<std::size_t>(1, std::uint8_t(sizes[n % sizes.size()]));
        got += pieces.Answer(out.substr(at, len));
        at += std::min(len, out.size() - at);
    }
    if (shortEnough) check(got == want, "in pieces, the same answers as whole");
    for (std::size_t i = 0; i < got.size();) { // only ever the two answers
        if (got.compare(i, term::deviceAttributes.size(), term::deviceAttributes) == 0)
            i += term::deviceAttributes.size();
        else if (got.compare(i, term::cursorPosition.size(), term::cursorPosition) == 0)
            i += term::cursorPosition.size();
        else
            check(false, "a reply is one of the two answers");
    }
    return 0;
}
