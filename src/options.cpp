// The option parser. Hand-written because the exact contract matters: single or double dash,
// "-name=value", yes/no options that take a value only after "=", usage on standard error.
#include "options.h"

#include <array>
#include <optional>

namespace ostrin {

namespace {

struct spec {
    const char* name;
    const char* arg; // the value's kind in the usage; nullptr for yes/no options
    const char* help;
};

constexpr std::array<spec, 3> specs{{
    {"all", nullptr, "the all-games launcher: open on the list of games"},
    {"build", nullptr, "start building at once (the game found or chosen before)"},
    {"shots", "folder", "render each screen into this folder as a PNG, then quit"},
}};

std::string usage(bool allDefault) {
    std::string u = "Usage: ostrin-launcher [options]\n";
    for (const spec& s : specs) {
        std::string head = std::string("  -") + s.name + (s.arg ? std::string(" ") + s.arg : "");
        std::string def = s.arg ? "none" : (std::string_view(s.name) == "all" && allDefault ? "true" : "false");
        u += head + std::string(head.size() < 18 ? 18 - head.size() : 1, ' ') + s.help + " (default " + def + ")\n";
    }
    return u;
}

// The truth values of the usual flag convention.
std::optional<bool> truth(std::string_view v) {
    for (auto t : {"1", "t", "T", "true", "TRUE", "True"})
        if (v == t) return true;
    for (auto f : {"0", "f", "F", "false", "FALSE", "False"})
        if (v == f) return false;
    return std::nullopt;
}

} // namespace

std::expected<options, optionsEnd> parseOptions(const std::vector<std::string>& args, bool allDefault) {
    options o;
    o.all = allDefault;
    auto reject = [&](const std::string& why) {
        return std::unexpected(optionsEnd{why + "\n" + usage(allDefault), 2});
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-') break; // the first word that is not an option ends them
        std::size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2) break; // "--" ends the options
        std::string_view body = a.substr(dashes);
        if (body.empty() || body[0] == '-' || body[0] == '=') return reject("bad option syntax: " + std::string(a));

        std::string_view name = body;
        std::optional<std::string_view> value;
        if (auto eq = body.find('='); eq != body.npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
        }
        if (name == "h" || name == "help") return std::unexpected(optionsEnd{usage(allDefault), 0});

        if (name == "shots") {
            if (!value) {
                if (i + 1 >= args.size()) return reject("option needs a value: " + std::string(a));
                value = args[++i];
            }
            o.shots = std::string(*value);
        } else if (name == "build" || name == "all") {
            bool v = true;
            if (value) {
                auto t = truth(*value);
                if (!t)
                    return reject("invalid value \"" + std::string(*value) + "\" for yes/no option -" +
                                  std::string(name));
                v = *t;
            }
            (name == "build" ? o.build : o.all) = v;
        } else {
            return reject("unknown option: " + std::string(a));
        }
    }
    return o;
}

} // namespace ostrin
