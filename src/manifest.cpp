// Decoding of manifests and the catalogue (and the decoder's own pieces), and the values derived
// from a manifest.
#include "manifest.h"

#include <algorithm>

#include "decode.h"

namespace ostrin {

namespace decoding {

Result<json> parse(std::string_view bytes) {
    try {
        return json::parse(bytes);
    } catch (const json::exception& e) {
        // a syntax error, and also a number out of range ("1e400"), which the library reports with
        // an exception of another kind; its text starts with its own tag, which means nothing to a
        // reader
        std::string_view what = e.what();
        if (auto p = what.find("] "); what.starts_with("[json.exception") && p != what.npos) what.remove_prefix(p + 2);
        return fail(std::string(what));
    }
}

bool decoder::expect(const json& j, json::value_t t, const std::string& path) {
    if (j.type() == t) return true;
    if (j.is_null() || err) return false;
    auto named = [](const json& v) {
        std::string n = v.type_name();
        return (n[0] == 'a' || n[0] == 'o' ? "an " : "a ") + n;
    };
    err = Error((path.empty() ? "" : path + ": ") + "expected " + named(json(t)) + " but found " + named(j));
    return false;
}

const json* decoder::member(const json& obj, std::string_view key) {
    if (auto it = obj.find(key); it != obj.end()) return &*it;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    auto folded = [&](std::string_view a) {
        return a.size() == key.size() &&
               std::equal(a.begin(), a.end(), key.begin(), [&](char x, char y) { return lower(x) == lower(y); });
    };
    const json* found = nullptr; // the last one, as a later duplicate key overrides an earlier one
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (folded(it.key())) found = &*it;
    return found;
}

} // namespace decoding

Result<manifest> loadManifest(std::string_view bytes) { return decoding::decodeAs<manifest>(bytes); }

Result<std::vector<entry>> decodeCatalog(std::string_view bytes) {
    return decoding::decodeAs<std::vector<entry>>(bytes);
}

Result<std::vector<entry>> loadCatalog() { return decodeCatalog(catalogJSON()); }

std::string repoName(std::string_view repo) {
    while (repo.ends_with('/')) repo.remove_suffix(1);
    if (repo.empty()) return ".";
    return std::string(repo.substr(repo.rfind('/') + 1));
}

std::string manifest::name() const { return repoName(Repo); }

std::string manifest::buildsElsewhere() const {
    if (!perOS(Setup).empty()) return {};
    static const std::map<std::string, std::string, std::less<>> names{
        {"windows", "Windows"}, {"linux", "Linux"}, {"macos", "macOS"}};
    std::vector<std::string> systems;
    for (const auto& [key, argv] : Setup) {
        if (argv.empty()) continue;
        auto it = names.find(key);
        systems.push_back(it != names.end() ? it->second : key);
    }
    if (systems.empty()) return {}; // no system at all: the build's own reason says so
    std::string list = systems[0];
    for (std::size_t i = 1; i < systems.size(); ++i) list += (i + 1 == systems.size() ? " and " : ", ") + systems[i];
    return "This port builds on " + list + " only.";
}

std::vector<std::string> manifest::picked(const std::vector<std::string>& ticked) const {
    std::vector<std::string> out;
    for (const choice& c : Choices)
        if (std::ranges::find(ticked, c.ID) != ticked.end()) out.push_back(c.ID);
    return out;
}

std::optional<colour> parseAccent(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
        if (v >> 32) return std::nullopt; // 2^32 or more
    }
    return rgb(std::uint32_t(v & 0xffffff));
}

} // namespace ostrin
