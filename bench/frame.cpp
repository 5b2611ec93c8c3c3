// bench/frame: what one frame of the window costs. Draws every screen with sample data into an
// image at k = 1 and 2, many times, and prints the median time of one Draw alone; of a whole frame
// as the window makes it (Draw, the rows that changed found, uploaded and presented); and of a
// frame whose every row is uploaded, the most one can cost. Presenting goes through SDL's software
// renderer on its offscreen video driver, as the window does, so no display is needed; on Windows
// only Draw is timed (frame_present.h says why). With -png DIR it also writes each screen's picture
// there. The real window's figures (idle CPU, first frame, memory) come from bench/frame_window.cpp.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app.h"
#include "frame_present.h"
#include "paths.h"
#include "platform/env.h"
#include "platform/frame.h"
#include "ui/canvas.h"
#include "ui/screens.h"

using namespace ostrin;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> sampleLines = {
    "[2/11] Copying your copy of the game into the build's game folder",
    "    already there, skipped",
    "",
    "[3/11] Analysing the game's executable",
    "    already done, skipped",
    "",
    "[4/11] Finding every function of the game (about 15 minutes, once)",
    "    12840 of 31577 functions",
};

struct scene {
    const char* name;
    std::function<void(App&)> set;
};

// A home of its own with a game folder holding the manifest's files, so the start screen finds it.
std::string sampleGame(const fs::path& home) {
    fs::path dir = home / "SteamLibrary/steamapps/common/Brackmoor";
    fs::create_directories(dir / "basebm");
    std::ofstream(dir / "Brackmoor.exe").put('\n');
    std::ofstream(dir / "basebm/gamex86.dll").put('\n');
    return dir.string();
}

std::vector<scene> scenes(const std::string& game) {
    auto build = [](App& a) {
        a.start = std::chrono::system_clock::now() - std::chrono::seconds(754);
        a.lines = sampleLines;
        a.step = 4, a.steps = 11;
        a.stepText = "Finding every function of the game (about 15 minutes, once)";
    };
    return {
        {"start", [game](App& a) { a.scr = scStart, a.st.Game = game, a.found = "Found in your Steam library"; }},
        {"start-missing", [](App& a) { a.scr = scStart, a.st.Game.clear(); }},
        {"choose",
         [](App& a) {
             a.scr = scChoose;
             a.m.Choices = {{"base", "Brackmoor", "the base game"},
                            {"ashen", "Ashen Tide", "the expansion; needs the base game"},
                            {"tools", "Level editor", ""},
                            {"hd", "High-resolution textures and a rather long label", "about 2 GB more"}};
             a.st.Picked = {"base", "tools"};
         }},
        {"work", [build](App& a) { build(a), a.scr = scWork, a.details = true; }},
        {"work-plain", [build](App& a) { build(a), a.scr = scWork, a.details = false; }},
        {"done",
         [](App& a) {
             a.scr = scDone;
             a.launchers = {a.repoDir() + "/Brackmoor (recomp).sh", a.repoDir() + "/Brackmoor Ashen Tide (recomp).sh"};
         }},
        {"fail",
         [build](App& a) {
             build(a);
             a.scr = scFail;
             a.logPath = "x";
             a.reason = "The compiler tools did not install. Install the build tools yourself, then run the setup "
                        "script again.";
             for (const char* l : {"", "[1/11] Checking the tools the pipeline needs", "    Python 3.11 found",
                                   "    the compiler tools are not installed", "    Install them now? yes", ""})
                 a.lines.push_back(l);
             a.lines.push_back("Setup stopped: " + a.reason);
         }},
    };
}

double median(std::vector<double> t) {
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::string png;
    int frames = 600;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-png" && i + 1 < argc)
            png = argv[++i];
        else if (arg == "-frames" && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench-frame [-frames N] [-png DIR]\n");
            return 2;
        }
    }
    fs::path home = fs::temp_directory_path() / ("ostrin-bench-frame-" + std::to_string(getpid()));
    setEnv(windows ? "USERPROFILE" : "HOME", fromPath(home));
    setEnv(windows ? "AppData" : "XDG_CONFIG_HOME", fromPath(home / "cfg"));
    std::string game = sampleGame(home);

    auto made = newApp(false);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().text.c_str());
        return 1;
    }
    App& a = **made;
    a.m.Note["default"] = "Point this at Brackmoor: Ashen Edition, patch 1.3. Choose the folder that holds "
                          "Brackmoor.exe and the basebm folder. The first build takes 10 to 30 minutes and about 3 GB.";
    a.newTag = "v0.2.0";
    a.msg = "Could not start it: the launcher file is gone";

    if (std::string e = startPresenting(); !e.empty()) {
        std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }

    std::printf("median ms of %d frames   draw only       as shown       every row uploaded\n", frames);
    std::printf("%-14s %8s %6s %8s %6s %8s %6s\n", "screen", "k = 1", "2", "k = 1", "2", "k = 1", "2");
    using ms = std::chrono::duration<double, std::milli>;
    for (const scene& s : scenes(game)) {
        s.set(a);
        double t[3][2]{};
        bool presented = false;
        for (int pass = 0; pass < 2; ++pass) {
            double k = pass ? 2 : 1;
            a.k = k;
            int w = int(LW * k), h = int(LH * k);
            canvas img(w, h);
            std::unique_ptr<presenter> screen = newPresenter(w, h);
            presented = bool(screen);
            for (int i = 0; i < 30; ++i) Draw(a, img); // faces made, caches warm

            int stride = img.stride();
            std::size_t bytes = std::size_t(stride) * h;
            std::vector<unsigned char> shown(img.pixels(), img.pixels() + bytes);
            // mode 0: Draw alone; 1: as the window does it; 2: every row uploaded and presented
            for (int mode = 0; mode < (screen ? 3 : 1); ++mode) {
                std::vector<double> took(frames);
                for (int i = 0; i < frames; ++i) {
                    ++a.frame; // the progress sweep moves as it would
                    auto t0 = std::chrono::steady_clock::now();
                    Draw(a, img);
                    const unsigned char* px = img.pixels();
                    auto [first, last] = mode == 1 ? changedRows(px, shown.data(), stride, h) : std::pair{0, h};
                    if (mode > 0 && first < last) {
                        if (mode == 1)
                            std::memcpy(shown.data() + std::size_t(first) * stride, px + std::size_t(first) * stride,
                                        std::size_t(last - first) * stride);
                        screen->show(px, stride, first, last);
                    }
                    took[i] = ms(std::chrono::steady_clock::now() - t0).count();
                }
                t[mode][pass] = median(took);
            }
            if (!png.empty()) {
                fs::create_directories(png);
                img.writePNG(png + "/" + s.name + "-k" + std::to_string(int(k)) + ".png");
            }
        }
        std::printf("%-14s %8.3f %6.3f", s.name, t[0][0], t[0][1]);
        if (presented)
            std::printf(" %8.3f %6.3f %8.3f %6.3f", t[1][0], t[1][1], t[2][0], t[2][1]);
        else
            std::printf(" %8s %6s %8s %6s", "-", "-", "-", "-");
        std::printf("\n");
    }
    stopPresenting();
    fs::remove_all(home);
}
