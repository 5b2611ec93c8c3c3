// The screenshot mode. Scenes follow the tick counter, not the clock: tick 8n+1 sets scene n and
// tick 8n+7 saves it, so a run takes under two seconds and gives one file per scene on any display.
#include "ui/shots.h"

#include <filesystem>
#include <fstream>

#include "paths.h"

namespace ostrin {

namespace fs = std::filesystem;

namespace {

// The sample output of a setup three steps in.
const std::vector<std::string> sampleLines = {
    "[2/11] Copying your game into the build's game folder",
    "  already there, skipped",
    "",
    "[3/11] Analysing the game's executable",
    "  already done, skipped",
    "",
    "[4/11] Finding every function of the game (about 15 minutes, once)",
    "  41% (6120 of 14930 functions)",
};

const std::string sampleReason = "The C++ build tools did not install. Install the Visual Studio Build Tools with "
                                 "the C++ workload, then run the setup again.";

void sampleBuild(App& a) {
    a.start = std::chrono::system_clock::now() - std::chrono::seconds(754);
    a.lines = sampleLines;
    a.step = 4, a.steps = 11;
    a.stepText = "Finding every function of the game (about 15 minutes, once)";
    a.msg.clear();
}

// A Steam library under the temporary folder whose game folder holds the manifest's files.
std::string sampleSteamGame(const App& a) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec) / "SteamLibrary" / "steamapps" / "common";
    if (!a.m.Game.Steam.empty()) dir /= toPath(a.m.Game.Steam);
    fs::create_directories(dir, ec);
    fs::permissions(dir, fs::perms(0755), ec);
    for (const std::string& e : a.m.Game.Files) {
        std::string name = e.substr(0, e.find('|'));
        for (char& c : name) c = c == '?' ? 'x' : c;
        for (std::size_t at; (at = name.find('*')) != std::string::npos;) name.replace(at, 1, "game");
        fs::path file = dir / toPath(name);
        fs::create_directories(file.parent_path(), ec);
        std::ofstream(file).close();
        fs::permissions(file, fs::perms(0644), ec);
    }
    return fromPath(dir);
}

} // namespace

void shotScene(App& a) {
    if (a.frame % 8 != 1) return;
    if (a.scr == scPick) { // the all-games mode saves its list alone
        if (a.shotN > 0) a.quitting = true;
        return;
    }
    std::lock_guard lock(a.mu);
    sampleBuild(a);
    switch (a.shotN) {
    case 0:
        a.scr = scStart;
        a.st.Game = sampleSteamGame(a);
        a.found = "Found in your Steam library";
        break;
    case 1:
        a.scr = scStart;
        a.st.Game.clear();
        break;
    case 2:
    case 3:
        a.scr = scWork;
        a.details = a.shotN == 3;
        break;
    case 4: {
        a.scr = scDone;
        fs::path dir = toPath(a.repoDir());
        a.launchers = {fromPath(dir / toPath(a.m.Title + " (recomp).cmd")),
                       fromPath(dir / toPath(a.m.Title + " Expansion (recomp).cmd"))};
        break;
    }
    case 5:
        a.scr = scFail;
        a.logPath = "x";
        a.reason = sampleReason;
        a.lines.insert(a.lines.end(), {"", "[1/11] Checking the tools the build needs", "  Python 3.12 found",
                                       "  The C++ build tools are not installed", "  Install them now? yes", "",
                                       "Setup stopped: " + sampleReason});
        break;
    case 6:
        if (a.m.Choices.empty()) {
            a.quitting = true;
            break;
        }
        a.scr = scChoose;
        a.st.Picked = std::vector<std::string>{};
        for (std::size_t i = 0; i < a.m.Choices.size(); i += 4) a.st.Picked->push_back(a.m.Choices[i].ID);
        break;
    default: a.quitting = true;
    }
}

void saveShot(App& a, canvas& dst) {
    if (a.shotFrame == a.frame) return; // this tick's picture is already saved
    a.shotFrame = a.frame;
    std::error_code ec;
    fs::path dir = toPath(a.shots);
    fs::create_directories(dir, ec);
    dst.writePNG(fromPath(dir / ("screen-" + std::to_string(a.shotN) + ".png")));
    ++a.shotN;
}

} // namespace ostrin
