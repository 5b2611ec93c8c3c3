// The file layer's portable parts: existence tests, atomic writes, and the names Windows can hold.
#include "files.h"

#include <array>
#include <random>

#include "paths.h"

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

namespace {

// A path with a NUL byte names nothing, but the system would read it only up to that byte.
bool nameable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

} // namespace

bool isDir(const std::string& path) {
    std::error_code ec;
    return nameable(path) && fs::is_directory(toPath(path), ec);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    auto st = fs::status(toPath(path), ec);
    return nameable(path) && !ec && fs::exists(st) && !fs::is_directory(st);
}

Result<void> writeAtomically(const std::string& path, const std::string& text) {
    fs::path target = toPath(path);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // a name of its own, so two launchers saving the same game at once do not share it
    fs::path tmp = target;
    tmp += ".tmp" + std::to_string(std::random_device{}());
    auto f = files::replace(tmp);
    Result<void> r = f ? f->write(text) : std::unexpected(f.error());
    if (r) r = f->close();
    if (r) r = files::renameOver(tmp, target);
    if (!r) fs::remove(tmp, ec);
    return r;
}

} // namespace ostrin::files
