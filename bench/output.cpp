// bench/output: what a setup's output costs the real program. The test build of the program (its
// manifest runs tools/setup.sh of the port folder) runs under its own Xvfb with -build, the work
// screen's details shown, while the setup prints one of a few kinds of output; the bench prints
// the program's CPU share over a while of that output, its peak memory, and how much output it
// took in meanwhile (the build log's growth). The port folder is made beforehand with a .git
// folder, so nothing is downloaded and no server is needed.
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
    explicit child(std::function<void()> exec) {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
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
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Runs a program to its end; its standard output.
std::string run(const std::vector<std::string>& argv, const std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

// User plus system CPU time of a process, seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    if (s.empty()) return 0;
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

std::uintmax_t logBytes(const fs::path& logs) {
    std::error_code ec;
    std::uintmax_t n = 0;
    for (auto& e : fs::directory_iterator(logs, ec)) n += fs::file_size(e.path(), ec);
    return n;
}

// The kinds of output, as the setup script's cases. Each prints a line first and then keeps
// printing (or waits) for longer than the bench looks.
struct kind {
    const char* name;
    const char* what;
    const char* script;
};
const kind kinds[] = {
    {"long-line", "one 2 MB line, then nothing",
     "perl -e 'print \"x\" x 2000000, \"\\n\"'; sleep 600"},
    {"growing", "a line growing by 4 KB every 10 ms, no line break",
     "perl -e '$| = 1; while (1) { print \"y\" x 4096; select(undef, undef, undef, 0.01) }'"},
    {"long-lines", "2 MB lines, one every 100 ms",
     "perl -e '$| = 1; while (1) { print \"z\" x 2000000, \"\\n\"; select(undef, undef, undef, 0.1) }'"},
    {"flood", "short lines as fast as they are taken",
     "perl -e '$| = 0; for (my $i = 0;; ++$i) { print \"compiling unit $i of the port\\n\" }'"},
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench-output PATH-TO-ostrin-launcher-e2e [seconds] [kind...]\n");
        return 2;
    }
    std::string launcher = argv[1];
    int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    std::vector<std::string> only(argv + std::min(argc, 3), argv + argc);

    int fds[2];
    if (pipe(fds) != 0) return 1;
    child xvfb([&] {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
              nullptr);
    });
    close(fds[1]);
    std::string number;
    for (char c; number.find('\n') == std::string::npos && read(fds[0], &c, 1) == 1;) number += c;
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    std::string display = ":" + number.substr(0, number.size() - 1);

    std::printf("%-11s %-52s %8s %9s %10s\n", "output", "", "CPU %", "peak MB", "taken MB/s");
    for (const kind& k : kinds) {
        if (!only.empty() && std::find(only.begin(), only.end(), k.name) == only.end()) continue;
        fs::path home = fs::temp_directory_path() / ("ostrin-bench-output-" + std::to_string(getpid()));
        fs::remove_all(home);
        fs::path game = home / ".local/share/Steam/steamapps/common/Brackmoor";
        fs::path port = home / "recomp/brackmoor";
        fs::create_directories(game);
        fs::create_directories(port / ".git");
        fs::create_directories(port / "tools");
        std::ofstream(game / "game.dat") << "x";
        std::ofstream(port / "tools/setup.sh") << "#!/bin/sh\n" << k.script << "\n";

        child app([&] {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            execl(launcher.c_str(), launcher.c_str(), "-build", nullptr);
        });
        // the window, then "Show details" on the work screen
        std::string win;
        for (auto t0 = clk::now(); win.empty() && clk::now() - t0 < std::chrono::seconds(10);) {
            win = run({"/usr/bin/xdotool", "search", "--name", "Brackmoor"}, display);
            win = win.substr(0, win.find('\n'));
            if (win.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (win.empty()) {
            std::fprintf(stderr, "no window\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        run({"/usr/bin/xdotool", "mousemove", "--window", win, "116", "538", "click", "1", "mousemove", "--window",
             win, "2", "2"},
            display);

        std::this_thread::sleep_for(std::chrono::seconds(1));
        double c0 = cpuSeconds(app.pid);
        std::uintmax_t b0 = logBytes(home / "recomp/logs");
        auto w0 = clk::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double wall = std::chrono::duration<double>(clk::now() - w0).count();
        double c1 = cpuSeconds(app.pid);
        std::uintmax_t b1 = logBytes(home / "recomp/logs");
        std::printf("%-11s %-52s %8.1f %9.1f %10.2f\n", k.name, k.what, 100 * (c1 - c0) / wall,
                    statusKB(app.pid, "VmHWM") / 1024.0, double(b1 - b0) / 1e6 / wall);
        std::fflush(stdout);
        kill(app.pid, SIGKILL); // the setup's tree goes with it
        waitpid(app.pid, nullptr, 0);
        app.pid = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fs::remove_all(home);
    }
}
