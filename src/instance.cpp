// The single-instance key, shared by both systems.
#include "instance.h"

namespace ostrin {

std::uint64_t instanceKey(std::string_view exe, std::string_view config, bool allGames) {
    std::uint64_t h = 0xcbf29ce484222325ull; // FNV-1a, 64 bits
    auto add = [&h](std::string_view s) {
        for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
        h = (h ^ 0xff) * 0x100000001b3ull; // a byte no UTF-8 text holds ends each part
    };
    add(exe);
    add(config);
    add(allGames ? "all" : "one");
    return h;
}

} // namespace ostrin
