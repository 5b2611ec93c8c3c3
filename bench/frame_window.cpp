// bench/frame_window: the real program in a real X window on its own Xvfb, on one of three
// screens. Prints the time from starting the program to its first presented frame (the header's
// accent line seen on the screen), its own CPU share over 10 seconds on that screen, and its peak
// memory. The program's first frame and its screens are found by polling the window's pixels.
//   start  the program as it is, idle on its start screen. Given the Windows program (a path
//          ending in .exe) it runs it under Wine in a prefix of its own, booted before the clock
//          starts, and also reports the CPU share of Wine's server.
//   work   the demo build through demo/run.sh with -build: the work screen while the demo setup
//          prints a steady ten lines a second. The setup's own share (with the processes it starts)
//          and the rate of lines seen in the build log are reported apart from the program's.
//   done   the same, the setup sped up, idle on the done screen after the build.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

// A child process, killed when this goes out of scope so the bench never leaves one behind.
struct child {
    pid_t pid = -1;
    bool group = false; // the child leads a process group of its own, killed whole at the end
    explicit child(std::function<void()> exec, bool group = false) : group(group) {
        pid = fork();
        if (pid == 0) {
            if (group) setpgid(0, 0);
            exec();
            _exit(127);
        }
    }
    // Asked to end first, so that Xvfb removes its lock file and socket and the demo's script stops
    // its server and removes its folders; killed after 2 seconds (10 for a group).
    ~child() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < (group ? 1000 : 200); ++i, usleep(10000))
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        if (group)
            kill(-pid, SIGKILL); // whatever the script left behind
        else
            kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    bool running() const { return waitpid(pid, nullptr, WNOHANG) == 0; }
};

// Fields 3 and on of /proc/PID/stat (field n at index n - 3); empty when the process is gone.
std::vector<std::string> statFields(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    std::vector<std::string> v;
    if (auto close = s.rfind(')'); close != std::string::npos && close + 2 < s.size()) {
        std::istringstream in(s.substr(close + 2));
        for (std::string field; in >> field;) v.push_back(field);
    }
    return v;
}

// User plus system CPU time of a process, seconds; with its waited-for children's when asked.
double cpuSeconds(pid_t pid, bool children = false) {
    auto v = statFields(pid);
    if (v.size() < 15) return 0;
    unsigned long long t = std::stoull(v[14 - 3]) + std::stoull(v[15 - 3]);
    if (children) t += std::stoull(v[16 - 3]) + std::stoull(v[17 - 3]);
    return double(t) / double(sysconf(_SC_CLK_TCK));
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> kids;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto v = statFields(std::stoi(name));
        if (v.size() > 1 && v[4 - 3] == std::to_string(pid)) kids.push_back(std::stoi(name));
    }
    return kids;
}

// The CPU time of the processes under pid, not its own: those alive with the children they waited
// for. One that ends between two samples moves into its parent's share, so the difference holds.
double descendantSeconds(pid_t pid) {
    double t = 0;
    for (pid_t kid : childrenOf(pid)) t += cpuSeconds(kid, true) + descendantSeconds(kid);
    return t;
}

// The line ends in the newest build log under dir, -1 when there is none yet.
long logLines(const fs::path& dir) {
    fs::path newest;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".log" && it->path().parent_path().filename() == "logs" &&
            (newest.empty() || it->path().filename() > newest.filename()))
            newest = it->path();
    if (newest.empty()) return -1;
    std::ifstream f(newest, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    return long(std::count(s.begin(), s.end(), '\n'));
}

// A line of /proc/PID/status such as VmHWM, in kB.
long statusKB(pid_t pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

// The program's window: "<game> — ostrin installer <version>", or the all-games launcher's. Only
// the ASCII part is matched: WM_NAME may hold the dash in another encoding than UTF-8.
Window findProgram(Display* dpy, Window w) {
    XTextProperty p{};
    if (XGetWMName(dpy, w, &p) && p.value) {
        std::string t(reinterpret_cast<char*>(p.value), p.nitems);
        XFree(p.value);
        if (t.find(" ostrin installer ") != std::string::npos || t.starts_with("Ostrin launcher")) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n))
        for (unsigned i = 0; i < n && !found; ++i) found = findProgram(dpy, kids[i]);
    if (kids) XFree(kids);
    return found;
}

// One pixel of the window, 0xRRGGBB; -1 when it cannot be read.
long pixel(Display* dpy, Window w, int x, int y) {
    XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return -1;
    long px = long(XGetPixel(img, 0, 0) & 0xffffff);
    XDestroyImage(img);
    return px;
}

// The screens by pixels of the 900 by 580 window: the accent line under the header (every screen),
// the work screen's Cancel button, and the done screen's Play button, filled with the accent at
// both ends where neither its label nor the work screen's progress bar can be.
constexpr int accentX = 450, accentY = 94;
bool workShown(Display* dpy, Window w) { return pixel(dpy, w, 712, 525) == 0x2a3142; }
bool doneShown(Display* dpy, Window w) {
    long accent = pixel(dpy, w, accentX, accentY);
    return accent > 0 && pixel(dpy, w, 44, 245) == accent && pixel(dpy, w, 440, 245) == accent && !workShown(dpy, w);
}

// Ends the Wine prefix's server, and with it what the program left running there.
void stopWine() {
    if (std::system("wineserver -k") != 0) std::fprintf(stderr, "wineserver -k failed\n");
}

int usage() {
    std::fprintf(stderr, "usage: bench-frame-window [-screen start|work|done] [-demo PATH-TO-run.sh] [-rate LINES]\n"
                         "                          [-home NAME] PATH-TO-ostrin-launcher[.exe] [seconds]\n"
                         "  work and done take the demo build (ostrin-launcher-demo) and run it through the\n"
                         "  demo's script (default demo/run.sh), which serves on 127.0.0.1:47840; work has\n"
                         "  the setup print LINES (a whole number) lines a second (default 10); the home\n"
                         "  folder is named NAME (the start screen shows it), e.g. in another script\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string screen = "start", demoRun = "demo/run.sh", rate = "10", homeName;
    int a = 1;
    for (; a + 1 < argc && argv[a][0] == '-'; a += 2) {
        std::string o = argv[a];
        if (o == "-screen")
            screen = argv[a + 1];
        else if (o == "-demo")
            demoRun = argv[a + 1];
        else if (o == "-rate")
            rate = argv[a + 1];
        else if (o == "-home")
            homeName = argv[a + 1];
        else
            return usage();
    }
    if (a >= argc || argc - a > 2 || (screen != "start" && screen != "work" && screen != "done")) return usage();
    std::string launcher = argv[a];
    int seconds = argc - a > 1 ? std::atoi(argv[a + 1]) : 10;
    if (seconds <= 0 || rate.find_first_not_of("0123456789") != std::string::npos || std::atoi(rate.c_str()) <= 0 ||
        homeName.find('/') != std::string::npos || homeName == "." || homeName == "..")
        return usage();
    bool demo = screen != "start";
    if (demo && (launcher.ends_with(".exe") || !fs::exists(demoRun))) {
        std::fprintf(stderr, "the %s screen needs the Linux demo build and the demo's script (%s)\n", screen.c_str(),
                     demoRun.c_str());
        return 2;
    }
    fs::path top = fs::temp_directory_path() / ("ostrin-bench-window-" + std::to_string(getpid()));
    fs::path home = homeName.empty() ? top : top / homeName;
    fs::create_directories(home);
    // declared before the children, so it runs after they are stopped, on every way out
    struct removeAtEnd {
        fs::path dir;
        ~removeAtEnd() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{top};

    int fds[2];
    if (pipe(fds) != 0) return 1;
    child xvfb([&] {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
              nullptr);
    });
    close(fds[1]);
    // Xvfb writes the number and the line end separately: read up to the line end, since closing
    // the pipe after the digits makes its second write fail and Xvfb quit.
    std::string number;
    for (char c; number.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1;) number += c;
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    std::string display = ":" + number.substr(0, number.size() - 1);
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return 1;
    // windows come and go while the tree is walked; a vanished one is simply not the program's
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // the pointer off the window, so that no hover changes what it shows
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 0, 0);
    XFlush(dpy);

    setenv("DISPLAY", display.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    bool wine = launcher.ends_with(".exe");
    pid_t server = -1;
    if (wine) {
        setenv("WINEPREFIX", (home / "prefix").c_str(), 1);
        setenv("WINEARCH", "win64", 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        // the prefix, its server and its desktop process, before the clock starts
        if (std::system("wine rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1") != 0) {
            std::fprintf(stderr, "Wine did not start\n");
            return 1;
        }
        FILE* p = popen("pgrep -n wineserver", "r");
        if (p && std::fscanf(p, "%d", &server) != 1) server = -1;
        if (p) pclose(p);
    }

    if (demo) {
        // the demo's folders inside this bench's own; the work screen's setup at a steady rate, the
        // done screen's as fast as it goes
        setenv("TMPDIR", home.c_str(), 1);
        unsetenv("XAUTHORITY");
        if (screen == "work") {
            setenv("DEMO_LINES_PER_SECOND", rate.c_str(), 1);
        } else {
            unsetenv("DEMO_LINES_PER_SECOND");
            setenv("DEMO_SPEED", "20", 1);
        }
    }

    auto t0 = clk::now();
    child app(
        [&] {
            if (demo) execl(demoRun.c_str(), demoRun.c_str(), launcher.c_str(), "-build", nullptr);
            if (wine) execlp("wine", "wine", launcher.c_str(), nullptr);
            execl(launcher.c_str(), launcher.c_str(), nullptr);
        },
        demo);
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "%s\n", why);
        if (wine) stopWine();
        return 1;
    };

    // the first frame: the accent line under the header is drawn (not the background, not black)
    double firstMs = -1;
    Window w = 0;
    for (; clk::now() - t0 < std::chrono::seconds(10) && app.running();
         std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        if (!w) w = findProgram(dpy, DefaultRootWindow(dpy));
        if (!w) continue;
        long px = pixel(dpy, w, accentX, accentY);
        if (px > 0 && px != 0x10131a && px != 0x0b0e14) {
            firstMs = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
            break;
        }
    }
    if (firstMs < 0) return fail("no first frame within 10 seconds");

    // In the demo the program is the script's child, and the setup the program's.
    pid_t prog = app.pid;
    if (demo) {
        prog = -1;
        fs::path exe = fs::canonical(launcher);
        for (pid_t kid : childrenOf(app.pid)) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(kid) + "/exe", ec) == exe) prog = kid;
        }
        if (prog < 0) return fail("the demo's script runs no program");
        auto end = clk::now() + std::chrono::seconds(60);
        for (; clk::now() < end && app.running(); std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
            auto kids = childrenOf(prog);
            if (screen == "work" && !kids.empty() && workShown(dpy, w)) break;
            if (screen == "done" && kids.empty() && doneShown(dpy, w)) break;
        }
        if (clk::now() >= end || !app.running())
            return fail(screen == "work" ? "no work screen with a running setup within 60 seconds"
                                         : "no done screen within 60 seconds");
    }
    XCloseDisplay(dpy);

    std::this_thread::sleep_for(std::chrono::seconds(1)); // past start-up, or the screen's arrival
    double c0 = cpuSeconds(prog), x0 = cpuSeconds(xvfb.pid), s0 = server > 0 ? cpuSeconds(server) : 0;
    // the setup: the program's child that runs it in its terminal, the shell, what that starts
    bool work = screen == "work";
    double u0 = work ? descendantSeconds(prog) : 0;
    long l0 = work ? logLines(home) : 0;
    auto w0 = clk::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = std::chrono::duration<double>(clk::now() - w0).count();
    double c1 = cpuSeconds(prog), x1 = cpuSeconds(xvfb.pid), s1 = server > 0 ? cpuSeconds(server) : 0;
    double u1 = work ? descendantSeconds(prog) : 0;
    long l1 = work ? logLines(home) : 0;
    // a setup that ended within the window would leave part of it on the done screen
    if (work && childrenOf(prog).empty()) return fail("the setup ended while measuring: ask for fewer seconds");

    std::printf("first frame presented    %8.1f ms after start%s\n", firstMs,
                demo ? " (of the demo's script, which packs and serves the port first)" : "");
    std::printf("CPU, %-6s screen       %8.2f %% of one core (over %d s; Xvfb %.2f %%)\n", screen.c_str(),
                100 * (c1 - c0) / wall, seconds, 100 * (x1 - x0) / wall);
    if (work)
        std::printf("the setup, meanwhile     %8.2f %% of one core, %.1f lines a second in the build log\n",
                    100 * (u1 - u0) / wall, l0 < 0 || l1 < 0 ? -1.0 : double(l1 - l0) / wall);
    if (server > 0) std::printf("Wine's server, meanwhile %8.2f %% of one core\n", 100 * (s1 - s0) / wall);
    std::printf("peak memory (VmHWM)      %8.1f MB\n", statusKB(prog, "VmHWM") / 1024.0);
    if (wine) stopWine();
}
