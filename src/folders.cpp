// Choosing the game folder and the build root in a system folder dialog. The dialog runs on a
// background task, so the window keeps drawing; the chosen path comes back to the frame loop
// through ui(), where a continuation checks it and stores it.
#include "folders.h"

#include <filesystem>

#include "app.h"
#include "fatal.h"
#include "paths.h"
#include "utf8.h"

namespace ostrin {

std::string cleanFolder(const std::string& path) {
    std::filesystem::path p = toPath(path).lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path(); // "a/b/" but not "/" or "D:\"
    return fromPath(p);
}

void App::pickFolder(const std::string& title, std::function<void(const std::string&)> then) {
    task([this, title, then = std::move(then)] {
        auto path = folderDialog(title);
        if (!path) {
            note("folder dialog: " + path.error().text);
            ui([this, e = path.error()] { msg = e.text; });
            return;
        }
        if (path->empty()) return; // cancelled
        ui([then, p = cleanFolder(*path)] { then(p); });
    });
}

namespace {
// The state file keeps folders as JSON text, which cannot hold such a name exactly.
const char* notUtf8 = "That folder's name is not valid UTF-8, so it could not be remembered. Rename it or pick another one.";
} // namespace

void App::chooseGame() {
    pickFolder("The folder " + m.Game.Name + " is installed in", [this](const std::string& p) {
        if (!isUtf8(p)) {
            msg = notUtf8;
        } else if (m.isGame(p)) {
            st.Game = p;
            found = "Chosen by you";
            msg.clear();
        } else {
            msg = "That folder has no " + m.filesText() + ". Pick the one the game is installed in.";
        }
    });
}

void App::chooseRoot() {
    pickFolder("Where to build it", [this](const std::string& p) {
        if (!isUtf8(p)) {
            msg = notUtf8;
            return;
        }
        if (msg == notUtf8) msg.clear();
        st.Root = p;
        findLaunchers();
    });
}

} // namespace ostrin
