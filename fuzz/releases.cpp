// The release-list decoder on any bytes: newer never throws and answers a tag and a page, or nothing;
// the version it is given is never the answer.
#include "check.h"
#include "fetch.h"

using namespace ostrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view list = text(data, size);
    for (const std::string version : {"", "v1.0.0"}) {
        auto [tag, page] = newer(list, version);
        check(tag.empty() || tag != version, "the running version is never newer");
    }
    return 0;
}
