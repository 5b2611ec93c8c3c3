// The Unicode simple case mappings, looked up in the generated tables of runs.
#include "utf8.h"

#include <algorithm>
#include <iterator>

#include "case_table.h"

namespace ostrin {

namespace {

// Binary search for the last run whose first is not above cp, so the runs must be sorted by first.
template <std::size_t N> char32_t lookUp(const caseTable::run (&runs)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(runs), std::end(runs), cp,
                               [](char32_t v, const caseTable::run& r) { return v < r.first; });
    // Below the first run there is nothing to step back to.
    if (it == std::begin(runs)) return cp;
    --it;
    // Only every stride-th character maps: with first 0x100 and stride 2, 0x101 comes back
    // unchanged.
    if (cp > it->last || (cp - it->first) % it->stride) return cp;
    return char32_t(int(cp) + it->delta);
}

} // namespace

char32_t lowerRune(char32_t cp) {
    // ASCII is answered without a table search.
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    return lookUp(caseTable::lower, cp);
}

char32_t upperRune(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
    return lookUp(caseTable::upper, cp);
}

} // namespace ostrin
