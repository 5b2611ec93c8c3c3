// The catalogue decoder on any bytes: a list of entries or an error with a message, never a throw.
#include "check.h"
#include "manifest.h"

using namespace ostrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entries = decodeCatalog(text(data, size));
    if (!entries) {
        check(!entries.error().text.empty(), "an error has a message");
        return 0;
    }
    for (const entry& e : *entries) check(!repoName(e.Repo).empty(), "every repository has a short name");
    return 0;
}
