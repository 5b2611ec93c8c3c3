// Desktop shortcuts: on Windows a shell shortcut per launcher on the desktop, made on a background
// task (shortcuts_windows.cpp); on other systems a desktop entry file per launcher in the
// applications folder and on the desktop.
#include "shortcuts.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app.h"
#include "build.h"
#include "fatal.h"
#include "paths.h"
#include "platform/env.h"
#include "term/term.h"
#include "utf8.h"

namespace ostrin {

namespace fs = std::filesystem;

namespace {

// The launcher's file name without the extension that findLaunchers looked at.
std::string launcherName(const std::string& path) {
    std::string file = fromPath(toPath(path).filename());
    std::size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

// ---- desktop entries --------------------------------------------------------------------------
// The writer follows the desktop entry format that desktops read. Each value is UTF-8 on one line:
// a string value (Name, Path, and Exec itself) escapes backslash, line feed, tab and carriage return
// as "\\", "\n", "\t" and "\r", and a space at either end as "\s"; other control characters have no
// escape, so such a value cannot be written. Exec's argument is quoted: double quotes around it, and
// a backslash before each of the reserved characters '"', '`', '$' and '\\' inside. The quoting
// comes first and the string escapes apply to its result, so "$" is written "\\$" and a backslash
// four times. A literal "%" is written "%%", so that it is never read as a field code.

// A string value as the file holds it.
std::string entryString(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        switch (s[i]) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case ' ': out += i == 0 || i + 1 == s.size() ? "\\s" : " "; break;
        default: out += s[i];
        }
    }
    return out;
}

// One argument of Exec, quoted, before the string escapes.
std::string execArgument(std::string_view arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + '"';
}

// Whether a string value can hold s: UTF-8, with no control character that lacks an escape.
bool writable(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        rune r = decodeRune(s, i);
        if (r.len == 0) return false;
        if ((r.cp < 0x20 && r.cp != '\t' && r.cp != '\n' && r.cp != '\r') || r.cp == 0x7F) return false;
        i += r.len;
    }
    return true;
}

// The message line once the Windows shortcuts are made, or not: each one put beside a shortcut
// not ours is named, so the player knows which of two alike icons is this build's.
std::string madeText(const Result<std::vector<shortcutMade>>& made) {
    if (!made) return "Could not make the shortcuts: " + made.error().text;
    std::vector<std::string> beside;
    for (const shortcutMade& s : *made)
        if (s.beside) beside.push_back("\"" + launcherName(s.file) + "\"");
    if (beside.empty()) return "The shortcuts are on your desktop.";
    std::string names;
    for (std::size_t i = 0; i < beside.size(); ++i)
        names += (i == 0 ? "" : i + 1 == beside.size() ? " and " : ", ") + beside[i];
    return "The shortcuts are on your desktop (as " + names + ", beside " + (beside.size() == 1 ? "one" : "ones") +
           " already there).";
}

} // namespace

std::string desktopExec(const std::string& path) { return entryString("/bin/sh " + execArgument(path)); }

Result<std::string> desktopEntry(const std::string& path) {
    if (!writable(path)) return fail(path + ": a desktop entry cannot name this file");
    // the port's own picture for this launcher when it ships one beside it, else the program's
    std::string icon = "ostrin-launcher";
    for (const char* ext : {".png", ".svg", ".xpm"}) {
        fs::path beside = toPath(path);
        beside.replace_extension(ext);
        std::error_code ec;
        if (fs::is_regular_file(beside, ec) && writable(fromPath(beside))) {
            icon = fromPath(beside);
            break;
        }
    }
    return "[Desktop Entry]\nType=Application\nName=" + entryString(launcherName(path)) +
           "\nExec=" + desktopExec(path) + "\nPath=" + entryString(fromPath(toPath(path).parent_path())) +
           "\nIcon=" + entryString(icon) + "\nTerminal=false\n";
}

std::string slug(const std::string& name) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < name.size();) {
        rune r = decodeRune(name, i);
        i += r.len ? r.len : 1;
        char32_t c = r.len ? lowerRune(r.cp) : 0xFFFD;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !out.empty()) out += '-';
            gap = false;
            out += char(c);
        } else {
            gap = true;
        }
    }
    return out;
}

void App::desktop() {
    if constexpr (windows) {
        // COM and the disk may take seconds (a scanner, a desktop on the network): never on the
        // frame loop, which gets the outcome through ui()
        task([this, repo = repoDir(), targets = launchers] {
            auto desk = desktopFolder();
            auto made = desk ? makeShortcuts(*desk, repo, targets)
                             : Result<std::vector<shortcutMade>>(std::unexpected(desk.error()));
            ui([this, line = madeText(made)] { msg = line; });
        });
        return;
    }

    std::string home = homeDir();
    std::vector<fs::path> folders{toPath(home.empty() ? "." : home) / ".local" / "share" / "applications"};
    if (auto r = term::Command{"xdg-user-dir", {"DESKTOP"}, {}}.Run(); r && r->code == 0) {
        std::string out(trimmed(r->out));
        std::error_code ec;
        if (!out.empty() && fs::is_directory(toPath(out), ec)) folders.push_back(toPath(out));
    }
    constexpr auto mode = fs::perms(0755);
    for (const std::string& l : launchers) {
        auto entry = desktopEntry(l);
        if (!entry) {
            msg = "Could not make the shortcuts: " + entry.error().text;
            return;
        }
        for (const fs::path& dir : folders) {
            std::error_code ec;
            if (fs::create_directories(dir, ec)) fs::permissions(dir, mode, ec);
            fs::path file = dir / toPath(m.name() + "-" + slug(launcherName(l)) + ".desktop");
            std::ofstream f(file, std::ios::binary | std::ios::trunc);
            f << *entry;
            f.close();
            if (!f) {
                msg = "Could not make the shortcuts: " + fromPath(file) + ": " + std::strerror(errno);
                return;
            }
            fs::permissions(file, mode, ec);
        }
    }
    msg = "The shortcuts are in your applications menu and on the desktop.";
}

} // namespace ostrin
