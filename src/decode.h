// Decoding JSON into the program's records with the rules all its files share: a key matches a
// field exactly or, failing that, but for letter case; unknown keys are ignored; null or missing
// leaves a field as it was; a value of the wrong type leaves its field alone and is remembered as
// the first error, naming the field's path. Records list their keys in order through visit().
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace ostrin::decoding {

using json = nlohmann::ordered_json;

// The document, or the parser's message.
Result<json> parse(std::string_view bytes);

template <class T>
concept record = requires(T& r) {
    r.visit([](const char*, auto&) {});
};

struct decoder {
    std::optional<Error> err; // the first value of a wrong type

    void decode(const json& j, std::string& out, const std::string& path) {
        if (expect(j, json::value_t::string, path)) out = j.get_ref<const std::string&>();
    }

    void decode(const json& j, bool& out, const std::string& path) {
        if (expect(j, json::value_t::boolean, path)) out = j.get<bool>();
    }

    template <class T> void decode(const json& j, std::vector<T>& out, const std::string& path) {
        if (!expect(j, json::value_t::array, path)) return;
        out.clear();
        for (std::size_t i = 0; i < j.size(); ++i) {
            T v{};
            decode(j[i], v, path + "[" + std::to_string(i) + "]");
            out.push_back(std::move(v));
        }
    }

    template <class T> void decode(const json& j, std::optional<T>& out, const std::string& path) {
        if (j.is_null()) return;
        T v = out.value_or(T{});
        decode(j, v, path);
        out = std::move(v);
    }

    template <class T> void decode(const json& j, std::map<std::string, T>& out, const std::string& path) {
        if (!expect(j, json::value_t::object, path)) return;
        for (auto it = j.begin(); it != j.end(); ++it) {
            T v{};
            decode(it.value(), v, join(path, it.key()));
            out[it.key()] = std::move(v);
        }
    }

    template <record T> void decode(const json& j, T& r, const std::string& path) {
        if (!expect(j, json::value_t::object, path)) return;
        r.visit([&](const char* key, auto& field) {
            if (const json* v = member(j, key)) decode(*v, field, join(path, key));
        });
    }

private:
    // True when j has type t. Null is never an error (it leaves the field alone) but is not taken.
    bool expect(const json& j, json::value_t t, const std::string& path);
    static const json* member(const json& obj, std::string_view key);
    static std::string join(const std::string& path, std::string_view key) {
        return path.empty() ? std::string(key) : path + "." + std::string(key);
    }
};

// Decodes a whole document strictly: a syntax error or a wrong type is the error.
template <class T> Result<T> decodeAs(std::string_view bytes) {
    auto j = parse(bytes);
    if (!j) return std::unexpected(j.error());
    T out{};
    decoder d;
    d.decode(*j, out, "");
    if (d.err) return std::unexpected(*d.err);
    return out;
}

} // namespace ostrin::decoding
