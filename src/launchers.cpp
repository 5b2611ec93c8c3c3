// The built port's launchers (finding and starting them) and opening paths and web pages.
#include "launchers.h"

#include <algorithm>
#include <filesystem>

#include "app.h"
#include "build.h"
#include "detect.h"
#include "fatal.h"
#include "paths.h"
#include "platform/shell.h"

namespace ostrin {

namespace {

// The extension of a path, lower-cased: from the last "." after the last separator; empty if none.
std::string extension(const std::string& path) {
    // Outside Windows a backslash is an ordinary character in a file name, so only "/" separates
    // there.
    std::size_t sep = path.find_last_of(windows ? "/\\" : "/");
    std::size_t dot = path.rfind('.');
    // In "/opt/game.d/run" the last dot comes before the last separator, so it belongs to a folder
    // and the file has no extension.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "";
    std::string ext = path.substr(dot);
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return ext;
}

} // namespace

// Rebuilds the list from nothing on each call: matches of the manifest's pattern under the port
// folder, less those whose extension this system does not start.
void App::findLaunchers() {
    launchers.clear();
    static const std::vector<std::string> starts =
        windows ? std::vector<std::string>{".cmd", ".bat", ".lnk"} : std::vector<std::string>{".sh", ".command"};
    if (m.Play.empty()) return; // an empty pattern would name the port folder itself
    for (std::string& p : glob(repoDir(), m.Play))
        if (std::ranges::find(starts, extension(p)) != starts.end()) launchers.push_back(std::move(p));
    std::ranges::sort(launchers);
}

// On Windows the start runs on a background task, so a failure reaches msg through ui(); elsewhere
// it runs in this call and sets msg directly.
void App::play(const std::string& path) {
    if constexpr (windows) {
        std::string dir = fromPath(toPath(path).parent_path());
        task([this, path, dir] {
            if (auto r = shellOpen(path, dir); !r) ui([this, e = r.error()] { msg = "Could not start it: " + e.text; });
        });
    } else {
        if (auto r = startShell(path); !r) msg = "Could not start it: " + r.error().text;
    }
}

void open(App& a, const std::string& path, const std::string& what) {
    // path and what are copied because the task can outlive this call; a is held by reference, so
    // the App must outlive the task.
    task([&a, path, what] {
        Result<void> r;
        if constexpr (windows)
            r = shellOpen(path, "");
        else
            r = desktopOpen(path);
        if (r) return;
        std::string line = "Could not open " + what + ": " + r.error().text;
        note(line);
        a.ui([&a, line] { a.msg = line; });
    });
}

bool openWeb(App& a, const std::string& address) {
    if (!address.starts_with("https://")) {
        a.msg = "Could not open the page: its address does not begin with https://";
        note(a.msg);
        return false;
    }
    open(a, address, "the page");
    return true;
}

} // namespace ostrin
