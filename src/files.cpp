// The names Windows can hold, the same on every system.
#include "files.h"

#include <array>

namespace ostrin::files {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool equalFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// The names the system keeps for devices, whatever follows them after a dot. COM and LPT take a
// digit, and also a superscript one, two or three.
bool deviceName(std::string_view part) {
    std::string_view base = part.substr(0, part.find('.'));
    while (base.ends_with(' ')) base.remove_suffix(1);
    for (std::string_view d : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (equalFolded(base, d)) return true;
    if (base.size() < 4 || (!equalFolded(base.substr(0, 3), "com") && !equalFolded(base.substr(0, 3), "lpt")))
        return false;
    std::string_view n = base.substr(3);
    return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\u00b9" || n == "\u00b2" || n == "\u00b3";
}

} // namespace

std::optional<std::string> windowsNameFault(std::string_view part) {
    if (deviceName(part)) return "a device name";
    for (char c : part) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20) return "a control character";
        if (std::string_view("<>:\"|?*\\/").find(c) != std::string_view::npos)
            return std::string("the character ") + c;
    }
    if (part.ends_with('.')) return "a dot at its end";
    if (part.ends_with(' ')) return "a space at its end";
    return std::nullopt;
}

} // namespace ostrin::files
