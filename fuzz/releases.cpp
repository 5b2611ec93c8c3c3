// The release-list decoder on any bytes: newer never throws and answers a tag and a page, or nothing;
// the version it is given is never the answer. The same bytes as a kept list: read or refused,
// and a kept ETag is always one that can go into a header; as a kept partial archive's identity
// likewise, with bytes to go on from.
#include "check.h"
#include "net/fetch.h"

using namespace ostrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view list = text(data, size);
    for (const std::string version : {"", "v1.0.0"}) {
        auto [tag, page] = newer(list, version);
        check(tag.empty() || tag != version, "the running version is never newer");
    }
    if (auto kept = keptFrom(list))
        for (char c : kept->etag) check(c >= 0x20 && c <= 0x7e, "an ETag that fits in a header");
    if (auto id = partialFrom(list)) {
        check(id->bytes > 0 && !id->address.empty() && !id->validator.empty(), "an identity to go on from");
        for (char c : id->validator) check(c >= 0x20 && c <= 0x7e, "a validator that fits in a header");
    }
    return 0;
}
