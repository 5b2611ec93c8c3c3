// bench/frame_window: the real program in a real X window on its own Xvfb, idle on the start
// screen. Prints the time from starting the program to its first presented frame (the header's
// accent line seen on the screen), its CPU share over 10 seconds of idling, and its peak memory.
// The program's first frame is found by polling the window's pixels every millisecond. Given the
// Windows program (a path ending in .exe) it runs it under Wine in a prefix of its own, booted
// before the clock starts, and also reports the CPU share of Wine's server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

// A child process, killed when this goes out of scope so the bench never leaves one behind.
struct child {
    pid_t pid = -1;
    explicit child(std::function<void()> exec) {
        pid = fork();
        if (pid == 0) {
            exec();
            _exit(127);
        }
    }
    // Asked to end first, so that Xvfb removes its lock file and socket; killed after 2 seconds.
    ~child() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i, usleep(10000))
            if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// User plus system CPU time of a process, seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A line of /proc/PID/status such as VmHWM, in kB.
long statusKB(pid_t pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

Window findTitled(Display* dpy, Window w, const std::string& prefix) {
    XTextProperty p{};
    if (XGetWMName(dpy, w, &p) && p.value) {
        std::string t(reinterpret_cast<char*>(p.value), p.nitems);
        XFree(p.value);
        if (t.starts_with(prefix)) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &n))
        for (unsigned i = 0; i < n && !found; ++i) found = findTitled(dpy, kids[i], prefix);
    if (kids) XFree(kids);
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-frame-window PATH-TO-ostrin-launcher[.exe] [seconds]\n");
        return 2;
    }
    std::string launcher = argv[1];
    int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    fs::path home = fs::temp_directory_path() / ("ostrin-bench-window-" + std::to_string(getpid()));
    fs::create_directories(home);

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

    auto t0 = clk::now();
    child app([&] {
        if (wine) execlp("wine", "wine", launcher.c_str(), nullptr);
        execl(launcher.c_str(), launcher.c_str(), nullptr);
    });

    // the first frame: the accent line under the header is drawn (not the background, not black)
    double firstMs = -1;
    for (Window w = 0; clk::now() - t0 < std::chrono::seconds(10);
         std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        if (!w) w = findTitled(dpy, DefaultRootWindow(dpy), "Brackmoor");
        if (!w) continue;
        XImage* img = XGetImage(dpy, w, 450, 94, 1, 1, AllPlanes, ZPixmap);
        if (!img) continue;
        unsigned long px = XGetPixel(img, 0, 0) & 0xffffff;
        XDestroyImage(img);
        if (px != 0 && px != 0x10131a && px != 0x0b0e14) {
            firstMs = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
            break;
        }
    }
    XCloseDisplay(dpy);

    std::this_thread::sleep_for(std::chrono::seconds(1)); // past start-up
    double c0 = cpuSeconds(app.pid), x0 = cpuSeconds(xvfb.pid), s0 = server > 0 ? cpuSeconds(server) : 0;
    auto w0 = clk::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = std::chrono::duration<double>(clk::now() - w0).count();
    double c1 = cpuSeconds(app.pid), x1 = cpuSeconds(xvfb.pid), s1 = server > 0 ? cpuSeconds(server) : 0;

    std::printf("first frame presented    %8.1f ms after start\n", firstMs);
    std::printf("idle CPU, start screen   %8.2f %% of one core (over %d s; Xvfb %.2f %%)\n", 100 * (c1 - c0) / wall,
                seconds, 100 * (x1 - x0) / wall);
    if (server > 0) std::printf("Wine's server, meanwhile %8.2f %% of one core\n", 100 * (s1 - s0) / wall);
    std::printf("peak memory (VmHWM)      %8.1f MB\n", statusKB(app.pid, "VmHWM") / 1024.0);
    if (wine) std::system("wineserver -k");
    fs::remove_all(home);
}
