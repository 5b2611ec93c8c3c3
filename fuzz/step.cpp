// The step-line matcher on any line: a match is "[n/m]", blanks, then text that is the line's own end
// and does not start with a blank; the numbers are never negative.
#include "app.h"
#include "check.h"

using namespace ostrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line = text(data, size);
    auto st = matchStep(line);
    if (!st) return 0;
    check(line.starts_with('['), "a step line starts with [");
    check(st->n >= 0 && st->m >= 0, "step numbers are not negative");
    check(!st->text.empty() && line.ends_with(st->text), "the text is the rest of the line");
    check(std::string_view(" \t\f\r").find(st->text[0]) == std::string_view::npos, "blanks before the text go");
    return 0;
}
