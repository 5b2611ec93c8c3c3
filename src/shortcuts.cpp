// Desktop shortcuts: on Windows a shell shortcut per launcher made by a short PowerShell script; on
// other systems a desktop entry file per launcher in the applications folder and on the desktop.
#include "shortcuts.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app.h"
#include "build.h"
#include "env.h"
#include "paths.h"
#include "term/term.h"
#include "utf8.h"

namespace ostrin {

namespace fs = std::filesystem;

namespace {

// The launcher paths arrive in TARGETS, never spliced into the script.
constexpr const char* shortcutScript =
    "$d = [Environment]::GetFolderPath('Desktop'); foreach ($t in $env:TARGETS -split '[|]') { $s = (New-Object "
    "-ComObject WScript.Shell).CreateShortcut((Join-Path $d ([IO.Path]::GetFileNameWithoutExtension($t) + '.lnk'))); "
    "$s.TargetPath = $t; $s.WorkingDirectory = Split-Path $t; $s.Save() }";

// The launcher's file name without the extension that findLaunchers looked at.
std::string launcherName(const std::string& path) {
    std::string file = fromPath(toPath(path).filename());
    std::size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

} // namespace

std::string desktopExec(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        switch (c) {
        case '\\': out += "\\\\\\\\"; break;
        case '"': out += "\\\\\""; break;
        case '`': out += "\\\\`"; break;
        case '$': out += "\\\\$"; break;
        case '%': out += "%%"; break;
        default: out += c;
        }
    }
    return out + "\"";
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
        std::string targets;
        for (const std::string& l : launchers) targets += (targets.empty() ? "" : "|") + l;
        term::Command c{"powershell", {"-NoProfile", "-Command", shortcutScript}, {{"TARGETS", targets}}};
        auto r = c.Run();
        if (!r)
            msg = "Could not make the shortcuts: " + r.error();
        else if (r->code != 0)
            msg = "Could not make the shortcuts: exit status " + std::to_string(r->code);
        else
            msg = "The shortcuts are on your desktop.";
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
        std::string name = launcherName(l);
        std::string entry = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + desktopExec(l) +
                            "\nPath=" + fromPath(toPath(l).parent_path()) + "\nTerminal=false\n";
        for (const fs::path& dir : folders) {
            std::error_code ec;
            if (fs::create_directories(dir, ec)) fs::permissions(dir, mode, ec);
            fs::path file = dir / toPath(m.name() + "-" + slug(name) + ".desktop");
            std::ofstream f(file, std::ios::binary | std::ios::trunc);
            f << entry;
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
