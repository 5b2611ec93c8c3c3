// The terminal cleaner: turns a pseudo terminal's output into plain text.
// Four hand-written scanners run one after the other, each matching exactly what its
// rule matches; they stay separate passes because a replacement made by an early
// pass can change what a later one sees. Each jumps from ESC to ESC (or CR to CR) with
// memchr and copies nothing when it finds nothing, so the usual cost is a few scans.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "term/term.h"

namespace term {
namespace {

constexpr char esc = 0x1b;
constexpr char bel = 0x07;
// Held-back escape sequences and carriage returns are at most this far from the end.
constexpr std::size_t holdLimit = 256;
// A carriage return is held back behind escape sequences of at most this many bytes.
constexpr std::size_t crHoldLimit = 4096;
constexpr std::size_t npos = std::string_view::npos;

unsigned char at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }
bool digit(unsigned char c) { return in(c, '0', '9'); }

// Finds the occurrences of one byte from left to right. Escapes come every few dozen
// bytes in real output, so a memchr call per hit costs more than the search itself:
// this keeps the bit mask of the last 16-byte block and answers most calls from it.
class Finder {
public:
    Finder(std::string_view s, char c) : base(s.data()), n(s.size()), c(c) {
#if defined(__SSE2__)
        needle = _mm_set1_epi8(c);
#endif
    }
    // The first occurrence at or after from, or the length when there is none.
    std::size_t next(std::size_t from) {
#if defined(__SSE2__)
        if (from >= blk && from < blk + 16) {
            unsigned m = mask & (~0u << (from - blk));
            if (m) return blk + __builtin_ctz(m);
            from = blk + 16;
        }
        for (; from + 16 <= n; from += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + from));
            unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
            if (m) {
                blk = from;
                mask = m;
                return from + __builtin_ctz(m);
            }
        }
#endif
        if (from >= n) return n;
        const void* hit = std::memchr(base + from, c, n - from);
        return hit ? static_cast<const char*>(hit) - base : n;
    }

private:
    const char* base;
    std::size_t n;
    char c;
#if defined(__SSE2__)
    __m128i needle;
    std::size_t blk = std::numeric_limits<std::size_t>::max() - 16;
    unsigned mask = 0;
#endif
};

// Runs one replacement pass over in: match(in, i, out) is called at every occurrence of
// `lead` from left to right; it returns the length of the match at i (0 for none) and
// has appended the replacement to out. Returns false, leaving out untouched, when
// nothing matched, so the caller can go on with its input.
template <class Match> bool replaceAll(std::string_view in, std::string& out, char lead, Match match) {
    const char* base = in.data();
    std::size_t n = in.size(), copied = 0, i = 0;
    Finder find(in, lead);
    bool any = false;
    while ((i = find.next(i)) < n) {
        if (!any) {
            // Most pieces have nothing for this pass: only start the output at the first
            // match, which has to be found before anything is written.
            if (!match(in, i, nullptr)) {
                ++i;
                continue;
            }
            any = true;
            out.clear();
            out.reserve(n + n / 8);
        }
        out.append(base + copied, i - copied);
        std::size_t len = match(in, i, &out);
        if (len) {
            i += len;
            copied = i;
        } else {
            out.push_back(in[i]);
            copied = ++i;
        }
    }
    if (any) out.append(base + copied, n - copied);
    return any;
}

// The spaces of ESC[<n>C: n read as a decimal number, one when there are no digits or
// the number does not fit a signed 64-bit integer, and never more than the terminal is
// wide (a cursor cannot move past the right edge; an absurd count must not turn a few
// bytes into gigabytes).
std::size_t forwardSpaces(std::string_view digits) {
    if (digits.empty()) return 1;
    std::uint64_t v = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::int64_t>::max();
    for (char c : digits) {
        std::uint64_t d = static_cast<unsigned char>(c) - '0';
        if (v > (max - d) / 10) return 1;
        v = v * 10 + d;
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(v, columns));
}

// ESC [ digits* C
std::size_t cursorRight(std::string_view s, std::size_t i, std::string* out) {
    std::size_t n = s.size(), j = i + 1;
    if (j >= n || s[j] != '[') return 0;
    ++j;
    std::size_t d = j;
    while (j < n && digit(at(s, j))) ++j;
    if (j >= n || s[j] != 'C') return 0;
    if (out) out->append(forwardSpaces(s.substr(d, j - d)), ' ');
    return j + 1 - i;
}

// ESC [ digits+ ; 1 H
std::size_t toLineStart(std::string_view s, std::size_t i, std::string* out) {
    std::size_t n = s.size(), j = i + 1;
    if (j >= n || s[j] != '[') return 0;
    ++j;
    std::size_t d = j;
    while (j < n && digit(at(s, j))) ++j;
    if (j == d || n - j < 3 || s[j] != ';' || s[j + 1] != '1' || s[j + 2] != 'H') return 0;
    if (out) out->push_back('\n');
    return j + 3 - i;
}

// Every other escape sequence, the four kinds tried in order at each ESC:
// a control sequence, an operating-system command, a character-set designation,
// a two-byte escape.
std::size_t escapeSeq(std::string_view s, std::size_t i, std::string*) {
    std::size_t n = s.size(), j = i + 1;
    if (j >= n) return 0;
    unsigned char c = at(s, j);
    if (c == '[') {
        ++j;
        while (j < n && in(at(s, j), 0x30, 0x3f)) ++j;
        while (j < n && in(at(s, j), 0x20, 0x2f)) ++j;
        // ESC[ is not a two-byte escape, so a control sequence without its final byte is
        // no match at all.
        return j < n && in(at(s, j), 0x40, 0x7e) ? j + 1 - i : 0;
    }
    if (c == ']') {
        // The body runs to the first BEL or ESC; only BEL or ESC \ ends it. The scan stops
        // at the next ESC, where the caller resumes, so a long unterminated body is read once.
        for (++j; j < n; ++j) {
            char b = s[j];
            if (b == bel) return j + 1 - i;
            if (b == esc) return j + 1 < n && s[j + 1] == '\\' ? j + 2 - i : 0;
        }
        return 0;
    }
    if (in(c, '(', '+')) return j + 1 < n && in(at(s, j + 1), 0x20, 0x7e) ? 3 : 0;
    bool twoByte =
        digit(c) || in(c, '<', '>') || in(c, '@', 'Z') || c == '\\' || c == '^' || c == '_' || in(c, 'a', '~');
    return twoByte ? 2 : 0;
}

// CR LF becomes LF.
std::size_t crlf(std::string_view s, std::size_t i, std::string* out) {
    if (i + 1 >= s.size() || s[i + 1] != '\n') return 0;
    if (out) out->push_back('\n');
    return 2;
}

// A pass whose every match is replaced by one byte (rep) or by nothing (rep 0), so its
// output is never longer than its input and can be written over it: the write position
// never passes the read position. cur is the text; see Clean for buf and owned.
template <class Match>
void shrinkAll(std::string& buf, bool& owned, std::string_view& cur, char lead, Match match, char rep) {
    const char* base = cur.data();
    std::size_t n = cur.size(), i = 0, len = 0;
    Finder find(cur, lead);
    for (i = find.next(0); i < n; i = find.next(i + 1))
        if ((len = match(cur, i, nullptr))) break;
    if (i >= n) return;
    if (!owned) {
        buf.resize_and_overwrite(n, [&](char* p, std::size_t) {
            std::memcpy(p, base, i);
            return n;
        });
        owned = true;
    }
    char* out = buf.data();
    std::size_t w = i;
    for (;;) {
        if (rep) out[w++] = rep;
        i += len;
        std::size_t copied = i;
        for (i = find.next(i); i < n; i = find.next(i + 1))
            if ((len = match(cur, i, nullptr))) break;
        std::memmove(out + w, base + copied, i - copied);
        w += i - copied;
        if (i >= n) break;
    }
    buf.resize(w);
    cur = buf;
}

// Length of the escape sequence at i that one of the passes would replace, or 0.
std::size_t anySequence(std::string_view s, std::size_t i) {
    if (std::size_t m = cursorRight(s, i, nullptr)) return m;
    if (std::size_t m = toLineStart(s, i, nullptr)) return m;
    return escapeSeq(s, i, nullptr);
}

// Whether t is made only of escape sequences that the passes replace.
bool onlySequences(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
        if (t[i] != esc) return false;
        std::size_t m = anySequence(t, i);
        if (!m) return false;
        i += m;
    }
    return true;
}

// Last occurrence of c in s[from, to), or npos.
std::size_t lastOf(std::string_view s, char c, std::size_t from, std::size_t to) {
    for (std::size_t i = to; i > from;)
        if (s[--i] == c) return i;
    return npos;
}

bool hasBel(std::string_view s, std::size_t from, std::size_t to) {
    return to > from && std::memchr(s.data() + from, bel, to - from);
}

// Where an unfinished escape sequence at the end of s begins, or the length of s.
std::size_t unfinishedEscape(std::string_view s) {
    std::size_t n = s.size();
    std::size_t low = n > holdLimit - 1 ? n - (holdLimit - 1) : 0; // n - j < holdLimit
    std::size_t j = lastOf(s, esc, low, n);
    if (j == npos || escapeEnds(s.substr(j))) return n;
    // A lone ESC at the very end may be the first half of the ESC \ that ends an
    // operating-system command begun before it: hold back the whole command, or its
    // text would go out before its terminator arrives.
    if (j == n - 1) {
        std::size_t k = lastOf(s, esc, low, j);
        if (k != npos && s[k + 1] == ']' && !hasBel(s, k + 2, j)) return k;
    }
    return j;
}

// The carriage return that s[0, end) ends with, followed only by escape sequences that
// the passes replace; npos when there is none. Walks back one sequence at a time, so
// ordinary text costs one short look.
std::size_t sequencesAfterCR(std::string_view s, std::size_t end) {
    std::size_t pos = end;
    while (pos > 0 && s[pos - 1] != '\r') {
        if (end - pos >= crHoldLimit) return npos;
        std::size_t low = pos > holdLimit - 1 ? pos - (holdLimit - 1) : 0;
        std::size_t j = lastOf(s, esc, low, pos);
        if (j == npos) return npos;
        std::string_view before = s.substr(0, pos);
        if (anySequence(before, j) != pos - j) return npos;
        // ESC \ may be the end of a command that began at the ESC before it.
        if (pos - j == 2 && s[j + 1] == '\\') {
            std::size_t k = lastOf(s, esc, low, j);
            if (k != npos && anySequence(before, k) == pos - k) j = k;
        }
        pos = j;
    }
    if (pos == 0) return npos;
    std::size_t r = pos - 1;
    if (!onlySequences(s.substr(r + 1, end - r - 1))) return npos;
    // A CR in the body of an operating-system command that the ESC \ right after it
    // ends belongs to the command: cutting there would split it.
    if (end - r > 2 && s[r + 2] == '\\') {
        std::size_t k = lastOf(s, esc, 0, r);
        if (k != npos && s[k + 1] == ']' && !hasBel(s, k + 2, r)) return npos;
    }
    return r;
}

} // namespace

bool escapeEnds(std::string_view e) {
    if (e.size() < 2) return false;
    unsigned char c = at(e, 1);
    if (in(c, '(', '+')) return e.size() >= 3;
    if (c == '[') {
        for (std::size_t i = 2; i < e.size(); ++i)
            if (at(e, i) < 0x20 || at(e, i) > 0x3f) return true;
        return false;
    }
    if (c == ']') return hasBel(e, 0, e.size());
    return true;
}

std::size_t unfinished(std::string_view s) {
    std::size_t n = s.size();
    std::size_t cut = unfinishedEscape(s);
    // A carriage return followed only by complete escape sequences (and perhaps an
    // unfinished one) may still meet a line feed: full-screen programs end with CR, then
    // ESC[J, ESC[?25h ... ESC[50;1H, and that last move becomes the line feed the CR
    // merges with. Sent on alone, the CR would erase the line before it.
    if (std::size_t r = sequencesAfterCR(s, cut); r != npos) return r;
    if (cut < n) return cut;
    if (cut < n) return cut;
    // The first bytes of a UTF-8 character.
    for (std::size_t i = n; i > 0 && n - i < 4;) {
        --i;
        unsigned char b = at(s, i);
        if ((b & 0xc0) == 0x80) continue;
        std::size_t need = in(b, 0xc2, 0xdf) ? 2 : in(b, 0xe0, 0xef) ? 3 : in(b, 0xf0, 0xf4) ? 4 : 0;
        std::size_t have = n - i;
        if (need <= have) break;
        if (have >= 2) {
            unsigned char lo = 0x80, hi = 0xbf, c = at(s, i + 1);
            if (b == 0xe0) lo = 0xa0;
            if (b == 0xed) hi = 0x9f;
            if (b == 0xf0) lo = 0x90;
            if (b == 0xf4) hi = 0x8f;
            if (!in(c, lo, hi)) break;
        }
        if (have >= 3 && !in(at(s, i + 2), 0x80, 0xbf)) break;
        return i;
    }
    return n;
}

std::string Clean(std::string_view s) {
    // The text lives in s for as long as no pass changes anything, then in buf. The first
    // pass to change it copies into buf; later passes that can only shrink the text work
    // in place, so one buffer is written whatever the passes do.
    std::string buf;
    bool owned = false;
    std::string_view cur = s;
    if (std::memchr(s.data(), esc, s.size())) {
        std::string grown;
        if (replaceAll(cur, grown, esc, cursorRight)) {
            buf = std::move(grown);
            owned = true;
            cur = buf;
        }
        shrinkAll(buf, owned, cur, esc, toLineStart, '\n');
        shrinkAll(buf, owned, cur, esc, escapeSeq, 0);
    }
    shrinkAll(buf, owned, cur, '\r', crlf, '\n');
    if (owned) return buf;
    return std::string(s);
}

std::string Cleaner::Clean(std::string_view piece) {
    std::string_view s = piece;
    if (!tail.empty()) {
        joined.assign(tail);
        joined.append(piece);
        s = joined;
    }
    std::size_t cut = unfinished(s);
    std::string out = term::Clean(s.substr(0, cut));
    tail.assign(s.substr(cut));
    return out;
}

std::string Cleaner::Flush() {
    std::string s = std::move(tail);
    tail.clear();
    std::string out = term::Clean(std::string_view(s).substr(0, unfinishedEscape(s)));
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
}

} // namespace term
