// Decoding of manifests and the catalogue, and the values derived from a manifest.
// The decoder walks the parsed JSON beside the record: each field looks up its key (exact match
// first, else one that differs only in letter case), null or missing leaves the field alone, and
// the first value of a wrong type stops decoding with an error that names the field's path.
#include "manifest.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace ostrin {

namespace {

using json = nlohmann::ordered_json;

bool sameFolded(std::string_view a, std::string_view b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The member for a field: the exact key, else the last key equal to it but for letter case.
const json* member(const json& obj, std::string_view key) {
    if (auto it = obj.find(key); it != obj.end()) return &*it;
    const json* found = nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (sameFolded(it.key(), key)) found = &*it;
    return found;
}

std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

struct decoder {
    std::optional<Error> err;

    bool expect(const json& j, json::value_t t, const std::string& path) {
        if (j.type() == t) return true;
        auto named = [](const json& v) {
            std::string n = v.type_name();
            return n == "null" ? n : (n[0] == 'a' || n[0] == 'o' ? "an " : "a ") + n;
        };
        err = Error((path.empty() ? "" : path + ": ") + "expected " + named(json(t)) + " but found " + named(j));
        return false;
    }

    template <class T> void field(const json& obj, std::string_view key, T& out, const std::string& path) {
        if (err) return;
        if (const json* v = member(obj, key)) decode(*v, out, join(path, key));
    }

    void decode(const json& j, std::string& out, const std::string& path) {
        if (j.is_null() || !expect(j, json::value_t::string, path)) return;
        out = j.get_ref<const std::string&>();
    }

    template <class T> void decode(const json& j, std::vector<T>& out, const std::string& path) {
        if (j.is_null() || !expect(j, json::value_t::array, path)) return;
        out.clear();
        for (std::size_t i = 0; i < j.size() && !err; ++i) {
            T v{};
            decode(j[i], v, path + "[" + std::to_string(i) + "]");
            out.push_back(std::move(v));
        }
    }

    template <class T> void decode(const json& j, std::map<std::string, T>& out, const std::string& path) {
        if (j.is_null() || !expect(j, json::value_t::object, path)) return;
        for (auto it = j.begin(); it != j.end() && !err; ++it) {
            T v{};
            decode(it.value(), v, join(path, it.key()));
            out[it.key()] = std::move(v);
        }
    }

    // Records: null leaves them alone, anything but an object is an error.
    bool record(const json& j, const std::string& path) {
        return !j.is_null() && expect(j, json::value_t::object, path);
    }

    void decode(const json& j, source& s, const std::string& path) {
        if (!record(j, path)) return;
        field(j, "repo", s.Repo, path);
        field(j, "ref", s.Ref, path);
        field(j, "dir", s.Dir, path);
    }

    void decode(const json& j, choice& c, const std::string& path) {
        if (!record(j, path)) return;
        field(j, "id", c.ID, path);
        field(j, "label", c.Label, path);
        field(j, "note", c.Note, path);
    }

    void decode(const json& j, gameInfo& g, const std::string& path) {
        if (!record(j, path)) return;
        field(j, "name", g.Name, path);
        field(j, "files", g.Files, path);
        field(j, "steam", g.Steam, path);
        field(j, "registry", g.Registry, path);
        field(j, "get", g.Get, path);
    }

    void decode(const json& j, manifest& m, const std::string& path) {
        if (!record(j, path)) return;
        field(j, "title", m.Title, path);
        field(j, "repo", m.Repo, path);
        field(j, "accent", m.Accent, path);
        field(j, "note", m.Note, path);
        field(j, "game", m.Game, path);
        field(j, "sources", m.Sources, path);
        field(j, "setup", m.Setup, path);
        field(j, "play", m.Play, path);
        field(j, "choices", m.Choices, path);
    }

    void decode(const json& j, entry& e, const std::string& path) {
        if (!record(j, path)) return;
        field(j, "repo", e.Repo, path);
        field(j, "title", e.Title, path);
        field(j, "platform", e.Platform, path);
    }
};

Result<json> parse(std::string_view bytes) {
    try {
        return json::parse(bytes);
    } catch (const json::parse_error& e) {
        // the library's text starts with its own exception tag, which means nothing to a reader
        std::string_view what = e.what();
        if (auto p = what.find("] "); what.starts_with("[json.exception") && p != what.npos) what.remove_prefix(p + 2);
        return fail(std::string(what));
    }
}

template <class T> Result<T> decodeAs(std::string_view bytes) {
    auto j = parse(bytes);
    if (!j) return std::unexpected(j.error());
    T out{};
    decoder d;
    d.decode(*j, out, "");
    if (d.err) return std::unexpected(*d.err);
    return out;
}

} // namespace

Result<manifest> loadManifest(std::string_view bytes) { return decodeAs<manifest>(bytes); }

Result<std::vector<entry>> decodeCatalog(std::string_view bytes) { return decodeAs<std::vector<entry>>(bytes); }

Result<std::vector<entry>> loadCatalog() { return decodeCatalog(catalogJSON()); }

std::string repoName(std::string_view repo) {
    while (repo.ends_with('/')) repo.remove_suffix(1);
    if (repo.empty()) return ".";
    return std::string(repo.substr(repo.rfind('/') + 1));
}

std::string manifest::name() const { return repoName(Repo); }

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
