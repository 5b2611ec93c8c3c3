// The option parser on any command line, the input split into words at NUL bytes: it ends in options
// or in a text with status 0 (help) or 2 (rejected), never throws, and its answer does not depend on
// what follows the words it stopped at.
#include <vector>

#include "check.h"
#include "options.h"

using namespace ostrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = text(data, size);
    std::vector<std::string> args;
    for (std::size_t start = 0; start <= in.size();) {
        std::size_t nul = std::min(in.find('\0', start), in.size());
        args.emplace_back(in.substr(start, nul - start));
        start = nul + 1;
    }
    for (bool allDefault : {false, true}) {
        auto o = parseOptions(args, allDefault);
        if (!o) {
            check(o.error().status == 0 || o.error().status == 2, "status 0 or 2");
            check(o.error().text.find("Usage:") != std::string::npos, "the usage goes with every end");
            continue;
        }
        auto more = args;
        more.push_back("--");
        more.push_back("-nonsense");
        auto again = parseOptions(more, allDefault);
        check(again && again->shots == o->shots && again->build == o->build && again->all == o->all,
              "words after the end change nothing");
    }
    return 0;
}
