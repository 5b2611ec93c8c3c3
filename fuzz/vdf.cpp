// Steam's libraryfolders.vdf scanner on any text: every path it finds is a non-empty quoted value of
// the text with no quote in it, one at most per "path" key.
#include "check.h"
#include "detect.h"

using namespace ostrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view t = text(data, size);
    auto paths = vdfPaths(t);
    std::size_t keys = 0;
    for (std::size_t i = t.find("\"path\""); i != t.npos; i = t.find("\"path\"", i + 1)) ++keys;
    check(paths.size() <= keys, "one path at most per key");
    for (const std::string& p : paths) {
        check(!p.empty() && p.size() < t.size(), "a path is a part of the text");
        check(p.find('"') == std::string::npos, "a path holds no quote");
    }
    return 0;
}
