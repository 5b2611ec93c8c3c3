// Desktop entry files as a desktop reads them, for the tests of the shortcuts: a reader of the
// desktop entry format kept apart from the program's writer, and the verdict of
// desktop-file-validate.
#pragma once
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_desktop {

// An entry read the way a desktop reads it: a string value's escapes ("\\", "\n", "\t", "\r",
// "\s"), then Exec's quoted arguments and "%%". Whatever the desktop entry format does not allow
// fails, naming the rule in why.
struct entryReader {
    std::string why; // the first rule broken; empty when none

    std::optional<std::string> string(const std::string& v) {
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] != '\\') {
                if ((unsigned char)v[i] < 0x20) return broken("a raw control character in " + v);
                out += v[i];
                continue;
            }
            if (++i == v.size()) return broken("a lone backslash at the end of " + v);
            switch (v[i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: return broken(std::string("the unknown escape \\") + v[i] + " in " + v);
            }
        }
        return out;
    }

    std::optional<std::vector<std::string>> exec(const std::string& v) {
        auto s = string(v);
        if (!s) return std::nullopt;
        std::vector<std::string> argv;
        for (std::size_t i = 0; i < s->size();) {
            if ((*s)[i] == ' ') {
                ++i;
                continue;
            }
            std::string arg;
            if ((*s)[i] == '"') {
                for (++i;; ++i) {
                    if (i == s->size()) return broken("an unclosed quote in " + *s);
                    char c = (*s)[i];
                    if (c == '"') break;
                    if (c == '`' || c == '$') return broken("an unescaped reserved character in " + *s);
                    if (c == '\\') {
                        if (++i == s->size() || std::string_view("\"`$\\").find((*s)[i]) == std::string_view::npos)
                            return broken("a backslash before no reserved character in " + *s);
                        c = (*s)[i];
                    }
                    arg += c;
                }
                ++i;
            } else {
                for (; i < s->size() && (*s)[i] != ' '; ++i) {
                    if (std::string_view("\t\n\"'\\><~|&;$*?#()`").find((*s)[i]) != std::string_view::npos)
                        return broken("a reserved character outside quotes in " + *s);
                    arg += (*s)[i];
                }
            }
            std::string plain;
            for (std::size_t k = 0; k < arg.size(); ++k) {
                if (arg[k] == '%' && (++k == arg.size() || arg[k] != '%')) return broken("a field code in " + arg);
                plain += arg[k];
            }
            argv.push_back(plain);
        }
        return argv;
    }

    // The keys of the one group, with each line a key=value pair.
    std::optional<std::map<std::string, std::string>> file(const std::string& text) {
        if (!text.starts_with("[Desktop Entry]\n") || !text.ends_with('\n')) return broken("no group: " + text);
        std::map<std::string, std::string> keys;
        for (std::size_t at = 16; at < text.size();) {
            std::size_t end = text.find('\n', at), eq = text.find('=', at);
            if (eq > end) return broken("a line without a key: " + text.substr(at, end - at));
            if (!keys.emplace(text.substr(at, eq - at), text.substr(eq + 1, end - eq - 1)).second)
                return broken("a key twice: " + text.substr(at, eq - at));
            at = end + 1;
        }
        return keys;
    }

    std::nullopt_t broken(std::string rule) {
        if (why.empty()) why = std::move(rule);
        return std::nullopt;
    }
};

// desktop-file-validate's verdict on a file: its complaints, empty when it has none.
inline std::string validate(const std::filesystem::path& file) {
    std::string out;
    FILE* p = popen(("desktop-file-validate '" + file.string() + "' 2>&1").c_str(), "r");
    if (!p) return "desktop-file-validate did not start";
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    if (status != 0 && out.empty()) out = "desktop-file-validate failed with status " + std::to_string(status);
    return out;
}

} // namespace testing_desktop
