// What both canvas backends keep of the strings they shape: every frame measures and draws the
// same strings again (fit several times over), so each is shaped once and kept while it is used.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ostrin {

// Shaped strings in two generations: a hit in the older one moves the string to the newer, and
// when the newer fills up the older is dropped. What each frame uses stays; the rest ages out.
template <class Shaped> class shapedCache {
public:
    // The kept entry for s, or make(s) kept.
    template <class Make> const Shaped& get(std::string_view s, Make&& make) {
        if (auto it = recent.find(s); it != recent.end()) return it->second;
        if (recent.size() >= generation) older = std::exchange(recent, {});
        if (auto it = older.find(s); it != older.end()) {
            auto node = older.extract(it);
            return recent.insert(std::move(node)).position->second;
        }
        return recent.emplace(std::string(s), make(s)).first->second;
    }

private:
    struct hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static constexpr std::size_t generation = 256;
    std::unordered_map<std::string, Shaped, hash, std::equal_to<>> recent, older;
};

} // namespace ostrin
