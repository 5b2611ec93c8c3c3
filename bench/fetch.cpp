// bench/fetch: the time to download and unpack a large repository archive from a local server with
// ostrin::fetch (libcurl, then our archive reader on zlib), beside curl followed by bsdtar or unzip
// on the same archive, each phase also timed alone; and fetch's peak memory, measured in a child
// process, at two archive sizes. With -wine, the Windows program's fetch (WinHTTP, the same reader)
// under Wine too, in the same rounds, from the same server.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fetch.h"
#include "fetch_archive.h"
#include "fetch_steps.h"
#include "httpd.h"
#include "unzip.h"
#include "wine_path.h"

extern char** environ;

using namespace ostrin;
namespace fs = std::filesystem;

namespace {

// The port of the bench's own data library (bench/CMakeLists.txt), so fetch() asks the server below.
constexpr int port = BENCH_FETCH_PORT;
const std::string host = "http://127.0.0.1:" + std::to_string(port);

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench-fetch: %s\n", what.c_str());
    std::exit(1);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double cpuOf(const rusage& ru) {
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// The calling thread's CPU time: fetch runs on it, the server's threads do not count.
double threadCpu() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return cpuOf(ru);
}

struct sample {
    double wall = 0, cpu = 0;
    sample& operator+=(const sample& o) {
        wall += o.wall, cpu += o.cpu;
        return *this;
    }
};

// Files for a program's standard input, output and error; empty: this process's own.
struct streams {
    std::string in, out, err;
};

struct ended {
    sample s;
    int status; // the exit status; -1 when it did not exit
};

// Runs a program to its end in the environment env: its wall time, CPU time and exit status.
ended launch(const std::vector<std::string>& args, const streams& io = {}, char** env = environ) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!io.in.empty()) posix_spawn_file_actions_addopen(&fa, 0, io.in.c_str(), O_RDONLY, 0);
    if (!io.out.empty()) posix_spawn_file_actions_addopen(&fa, 1, io.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!io.err.empty()) posix_spawn_file_actions_addopen(&fa, 2, io.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    double t0 = now();
    pid_t pid;
    int e = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) die(args[0] + ": " + std::strerror(e) + " (packages: curl, unzip, libarchive-tools; wine for -wine)");
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    return {{now() - t0, cpuOf(ru)}, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

// Runs a program to its end; its wall time and CPU time. A failure ends the bench.
sample spawn(const std::vector<std::string>& args) {
    ended r = launch(args);
    if (r.status != 0) die(args[0] + " failed");
    return r.s;
}

// One way or phase to time, and its figures so far.
struct step {
    step(const char* name, std::function<sample()> run) : name(name), run(std::move(run)) {}
    void add(const sample& s) { wall.push_back(s.wall), cpu.push_back(s.cpu); }
    const char* name;
    std::function<sample()> run;
    std::vector<double> wall, cpu;
};

sample timed(const std::function<void()>& f) {
    double t0 = now(), c0 = threadCpu();
    f();
    return {now() - t0, threadCpu() - c0};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Removes what a run left and writes back what is dirty, so that one run's write-back never
// lands in the next one's time.
void clear(const std::vector<fs::path>& paths) {
    for (auto& p : paths) fs::remove_all(p);
    sync();
}

// The peak resident memory of this process since its exec, in KB (VmHWM). Not ru_maxrss: Linux
// carries a process's max RSS across fork and exec, so a child's would be at least its parent's.
long ownPeakKB() {
    long kb = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (kb < 0 && std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atol(line + 6);
        std::fclose(f);
    }
    return kb;
}

struct peak {
    long ownKB = 0;    // the child's own peak, VmHWM
    long rusageKB = 0; // ru_maxrss from wait4, for comparison
};

// fetch() in a new process (fork, then exec of this program with --child), which reports its peak
// resident memory through a pipe.
peak childPeak(const std::string& repo, const fs::path& dest) {
    // this very program, even if a rebuild has replaced its file since it started
    std::string self = "/proc/self/exe", d = dest.string();
    char* argv[] = {self.data(), const_cast<char*>("--child"), const_cast<char*>(repo.c_str()), d.data(), nullptr};
    int fds[2];
    if (pipe(fds) != 0) die("pipe failed");
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]), close(fds[1]);
        execv(argv[0], argv); // only exec after fork: this process has other threads
        _exit(127);
    }
    close(fds[1]);
    std::string said;
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        die("fetch in the child process failed (status " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1) + ")");
    return {std::atol(said.c_str()), ru.ru_maxrss};
}

// An archive to make: its unpacked text and binary totals.
struct shape {
    const char* name;
    uint64_t text, binary;
};

// The 1-minute load average of the machine.
std::string loadAverage() {
    char buf[16] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%15s", buf) != 1) std::strcpy(buf, "?");
        std::fclose(f);
    }
    return buf;
}

std::string mb(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
    return buf;
}

std::string readFile(const fs::path& p) {
    std::string s;
    if (FILE* f = std::fopen(p.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// ---- the Windows program under Wine (-wine) ------------------------------------------------------

struct {
    std::vector<std::string> vars; // the environment of every wine command
    std::vector<char*> envp;
    pid_t server = 0; // the prefix's wineserver, kept running between the runs
    bool up = false;
} wine;

// Ends the prefix's server and every process of the prefix; also on the way out through die, so
// this may only spawn and wait.
void wineDown() {
    if (!wine.up) return;
    wine.up = false;
    char* argv[] = {const_cast<char*>("wineserver"), const_cast<char*>("-k"), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, wine.envp.data()) == 0) waitpid(pid, nullptr, 0);
}

// The prefix's wineserver: it works in a folder named for the prefix's device and inode,
// "server-<dev>-<inode>" in hex, under whichever folder this Wine keeps them in. 0 if none runs.
pid_t wineServer(const fs::path& prefix) {
    struct stat st {};
    if (stat(prefix.c_str(), &st) != 0) return 0;
    char name[64];
    std::snprintf(name, sizeof name, "/server-%llx-%llx", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::string pid = it->path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!readFile(it->path() / "comm").starts_with("wineserver")) continue;
        std::error_code gone; // the process may end meanwhile
        if (fs::read_symlink(it->path() / "cwd", gone).string().ends_with(name)) return std::stoi(pid);
    }
    return 0;
}

// A process's CPU time so far, user + system, from /proc/PID/stat.
double processCpu(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t name = stat.rfind(')'); // the name may hold spaces and brackets
    unsigned long long user = 0, system = 0;
    // after the name: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    if (name == std::string::npos ||
        std::sscanf(stat.c_str() + name + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) != 2)
        die("wineserver " + std::to_string(pid) + " has ended");
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Wine for -wine, as ./dev sets it up for the Windows tests: a prefix of the bench's own, Wine's
// null display driver (no window is made, no X server needed), the prefix's desktop started, and
// its server kept running between the runs, so that a run pays only for starting its own process.
// Called before TMPDIR points at the bench's folder: Debian's Wine keeps the server's socket under
// TMPDIR, so every wine command gets the environment of now.
void wineUp(const fs::path& prefix) {
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEARCH", "win64", 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (char** e = environ; *e; ++e) wine.vars.push_back(*e);
    for (auto& v : wine.vars) wine.envp.push_back(v.data());
    wine.envp.push_back(nullptr);
    fs::create_directories(prefix);
    wine.up = true;
    std::atexit(wineDown);
    auto quiet = [](const std::vector<std::string>& args) {
        return launch(args, {"/dev/null", "/dev/null", "/dev/null"}, wine.envp.data()).status;
    };
    quiet({"wineserver", "-p"});
    if (quiet({"wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null", "/f"}) != 0)
        die("the Wine prefix " + prefix.string() + " did not start");
    quiet({"wineserver", "-k"}); // the display driver is chosen when the server starts
    quiet({"wineserver", "-w"});
    quiet({"wineserver", "-p"});
    quiet({"wine", "cmd", "/c", "exit"});
    // Wine's desktop process starts with the prefix's first window and keeps the standard handles
    // of the process that made it: made now, it holds none of a run's.
    quiet({"wine", "rundll32.exe", "user32.dll,GetDesktopWindow"});
    wine.server = wineServer(prefix);
    if (!wine.server) die("no wineserver runs for " + prefix.string());
}

// One run of the Windows program under Wine.
struct wineSample {
    sample whole;      // from this side: Wine's start-up, the program, its exit
    sample own;        // the program's own figures, from its call to its return
    double server = 0; // wineserver's CPU time over the whole run
    double peakMB = 0; // the program's peak working set
    size_t files = 0;  // with -check: what the destination holds
    uint64_t bytes = 0;
    size_t pieces = 0; // after a download: how many pieces of the body WinHTTP handed over
};

wineSample runWine(const fs::path& exe, const std::vector<std::string>& args, const fs::path& work) {
    std::vector<std::string> argv{"wine", exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::path out = work / "wine-out.txt", err = work / "wine-err.txt";
    wineSample w;
    double s0 = processCpu(wine.server);
    ended e = launch(argv, {"/dev/null", out.string(), err.string()}, wine.envp.data());
    w.server = processCpu(wine.server) - s0;
    w.whole = e.s;
    std::string said = readFile(out);
    unsigned long long peak = 0, bytes = 0;
    if (e.status != 0 || std::sscanf(said.c_str(), "wall %lf cpu %lf peak %llu", &w.own.wall, &w.own.cpu, &peak) != 3)
        die("the Windows program under Wine (" + args[0] + ", status " + std::to_string(e.status) + "): " + said +
            readFile(err));
    w.peakMB = double(peak) / 1048576;
    if (size_t at = said.find("\nfiles "); at != std::string::npos)
        std::sscanf(said.c_str() + at, " files %zu bytes %llu", &w.files, &bytes);
    w.bytes = bytes;
    if (size_t at = said.find("\npieces "); at != std::string::npos)
        std::sscanf(said.c_str() + at, " pieces %zu", &w.pieces);
    return w;
}

// One way or phase to time under Wine, and its figures so far.
struct wineStep {
    const char* name;
    std::function<wineSample()> run;
    std::vector<wineSample> got{};
    double median(double (*of)(const wineSample&)) const {
        std::vector<double> v;
        for (auto& s : got) v.push_back(of(s));
        return ::median(v);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        auto r = fetch(std::stop_token{}, argv[2], "main", argv[3]);
        if (!r) std::fprintf(stderr, "%s\n", r.error().text.c_str());
        std::printf("%ld\n", ownPeakKB());
        return r ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--unzip") { // the unpacking alone, to look into with strace or massif
        auto r = unzip(argv[2], argv[3]);
        if (!r) std::fprintf(stderr, "%s\n", r.error().text.c_str());
        return r ? 0 : 1;
    }
    int reps = 5;
    fs::path keep;    // where the archives are kept between runs; a temporary folder when empty
    fs::path wineExe; // the Windows program, bench-fetch-windows.exe, to run under Wine too
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-keep" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "-wine" && i + 1 < argc)
            wineExe = fs::absolute(argv[++i]);
        else if (!a.empty() && a.size() < 5 && a.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoi(a) > 0)
            reps = std::stoi(a);
        else
            die("usage: bench-fetch [repetitions] [-keep DIR] [-wine bench-fetch-windows.exe]");
    }
    if (!wineExe.empty() && !fs::exists(wineExe)) die(wineExe.string() + " does not exist");

    fs::path work = fs::temp_directory_path() / ("ostrin-bench-fetch-" + std::to_string(getpid()));
    fs::path archives = keep.empty() ? work / "archives" : keep, tmp = work / "tmp";
    fs::create_directories(archives);
    fs::create_directories(tmp);
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("no_proxy", "127.0.0.1", 1);
    if (!wineExe.empty()) wineUp(fs::temp_directory_path() / "bench-wine");
    // fetch's temporary download lands beside the tools' archive.zip, on the same file system
    setenv("TMPDIR", tmp.c_str(), 1);

    // the text deflates about 2.8 times; the totals give archives of about 200 and 50 MB
    const shape shapes[] = {{"big", 480'000'000, 28'000'000}, {"small", 120'000'000, 7'000'000}, {"tiny", 20'000, 0}};
    std::vector<bench_fetch::archiveInfo> infos;
    testing_httpd::server srv(port);
    if (!srv.ok) die("cannot listen on 127.0.0.1:" + std::to_string(port));
    for (auto& s : shapes) {
        fs::path zip = archives / (std::string(s.name) + ".zip"), made = archives / (std::string(s.name) + ".info");
        bench_fetch::archiveInfo info;
        if (FILE* f = std::fopen(made.c_str(), "r")) { // kept from an earlier run with -keep, if of this shape
            unsigned long text = 0, binary = 0;
            if (std::fscanf(f, "%lu %lu %zu %zu %lu %lu", &text, &binary, &info.files, &info.folders, &info.bytes,
                            &info.zipBytes) != 6 ||
                text != s.text || binary != s.binary)
                info = {};
            std::fclose(f);
            if (!fs::exists(zip) || fs::file_size(zip) != info.zipBytes) info = {};
        }
        double t0 = now();
        if (info.files == 0) {
            info = bench_fetch::make(zip, work / "scratch", "bench-main", s.text, s.binary, 42);
            if (info.files == 0) die("cannot write " + zip.string());
            if (FILE* f = std::fopen(made.c_str(), "w")) {
                std::fprintf(f, "%lu %lu %zu %zu %lu %lu\n", (unsigned long)s.text, (unsigned long)s.binary, info.files,
                             info.folders, info.bytes, info.zipBytes);
                std::fclose(f);
            }
        }
        std::printf("archive %-5s %s zip, %zu files in %zu folders, %s unpacked (ready in %.1f s)\n", s.name,
                    mb(double(info.zipBytes)).c_str(), info.files, info.folders, mb(double(info.bytes)).c_str(),
                    now() - t0);
        srv.route("/bench/" + std::string(s.name) + "/archive/main.zip", {.file = zip.string()});
        infos.push_back(info);
    }
    std::fflush(stdout);
    const auto& big = infos[0];
    const std::string url = host + "/bench/big/archive/main.zip";
    const fs::path dl = tmp / "archive.zip", out = work / "out";

    std::string loadBefore = loadAverage(); // other work on the machine shows in the wall times
    // The three ways from the server to an unpacked folder, each run into a fresh folder.
    auto check = [&](const char* name) {
        auto [files, bytes] = bench_fetch::count(out);
        if (files != big.files || bytes != big.bytes)
            die(std::string(name) + " unpacked " + std::to_string(files) + " files, " + std::to_string(bytes) +
                " bytes; the archive has " + std::to_string(big.files) + ", " + std::to_string(big.bytes));
    };
    step ways[] = {
        {"fetch (libcurl + own zip reader)",
         [&] {
             return timed([&] {
                 if (auto r = fetch(std::stop_token{}, "bench/big", "main", out.string()); !r) die(r.error().text);
             });
         }},
        {"curl -o + bsdtar -xf",
         [&] {
             fs::create_directories(out);
             double t0 = now();
             sample s = spawn({"curl", "-sS", "-o", dl.string(), url});
             s += spawn({"bsdtar", "-xf", dl.string(), "-C", out.string()});
             fs::remove(dl); // fetch removes its download too
             s.wall = now() - t0;
             return s;
         }},
        {"curl -o + unzip -q",
         [&] {
             double t0 = now();
             sample s = spawn({"curl", "-sS", "-o", dl.string(), url});
             s += spawn({"unzip", "-q", dl.string(), "-d", out.string()});
             fs::remove(dl);
             s.wall = now() - t0;
             return s;
         }},
    };
    // The Windows program under Wine: fetch() into the same folder, its temporary download in the
    // same one as the Linux fetch's.
    auto wineFetch = [&](bool count) {
        std::vector<std::string> args{"fetch", "bench/big", winePath(out.string()), winePath(tmp.string())};
        if (count) args.push_back("-check");
        return runWine(wineExe, args, work);
    };
    wineStep wineWay{"fetch (WinHTTP + own zip reader)", [&] { return wineFetch(false); }};
    const size_t nWays = wineExe.empty() ? 3 : 4; // the Wine way takes its turn as the fourth
    // one untimed round: warms the caches and checks that every way unpacks the whole archive
    for (auto& w : ways) {
        w.run();
        check(w.name);
        clear({out, dl});
    }
    if (nWays == 4) {
        wineSample w = wineFetch(true);
        if (w.files != big.files || w.bytes != big.bytes)
            die("under Wine, fetch unpacked " + std::to_string(w.files) + " files, " + std::to_string(w.bytes) +
                " bytes as the Windows program counts them; the archive has " + std::to_string(big.files) + ", " +
                std::to_string(big.bytes));
        check("fetch under Wine");
        clear({out, dl});
    }
    // The same steps one at a time: downloading to a file, and unpacking a file already there.
    const fs::path own = tmp / "own.zip";
    size_t curlPieces = 0; // how many pieces of the body libcurl handed over, in the last download
    step phases[] = {
        {"download: libcurl to a file (as fetch)",
         [&] {
             return timed([&] {
                 curlPieces = 0;
                 if (!bench_fetch::download(url, own.string(), &curlPieces)) die("download failed");
             });
         }},
        {"download: curl -o",
         [&] {
             return spawn({"curl", "-sS", "-o", dl.string(), url});
         }},
        {"unpack: ostrin::unzip",
         [&] {
             return timed([&] {
                 if (auto r = unzip(own.string(), out.string()); !r) die(r.error().text);
             });
         }},
        {"unpack: bsdtar -xf",
         [&] {
             fs::create_directories(out);
             return spawn({"bsdtar", "-xf", own.string(), "-C", out.string()});
         }},
        {"unpack: unzip -q",
         [&] {
             return spawn({"unzip", "-q", own.string(), "-d", out.string()});
         }},
    };
    // The phases under Wine: the Windows program's download to a file of its own, and its unpacking
    // of the archive the Linux phases downloaded.
    const fs::path wineOwn = tmp / "own-wine.zip";
    wineStep winePhases[] = {
        {"download: WinHTTP to a file (as fetch)",
         [&] {
             return runWine(wineExe, {"download", url, winePath(wineOwn.string())}, work);
         }},
        {"unpack: ostrin::unzip",
         [&] {
             return runWine(wineExe, {"unzip", winePath(own.string()), winePath(out.string())}, work);
         }},
    };
    // each round runs the ways, then the phases, so that all see the same load on the machine
    for (int r = 0; r < reps; ++r) {
        for (size_t k = 0; k < nWays; ++k) { // the order turns each round, so no way always runs first
            size_t i = (size_t(r) + k) % nWays;
            if (i == 3)
                wineWay.got.push_back(wineWay.run());
            else
                ways[i].add(ways[i].run());
            clear({out, dl});
        }
        for (auto& p : phases) {
            p.add(p.run());
            clear({out, dl});
        }
        if (nWays == 4)
            for (auto& p : winePhases) {
                p.got.push_back(p.run());
                clear({out, wineOwn});
            }
        clear({own});
    }

    // Peak memory of fetch alone, in a child process, at both archive sizes.
    peak peaks[3];
    for (int i : {2, 1, 0}) { // tiny first: what the process costs with next to no archive
        peaks[i] = childPeak("bench/" + std::string(shapes[i].name), out);
        clear({out});
    }

    std::printf("\n%d repetitions, medians; CPU is user + system (fetch: its own thread; tools: their "
                "processes)\nload average before and after: %s, %s\n",
                reps, loadBefore.c_str(), loadAverage().c_str());
    const step* best = &ways[1];
    for (auto& w : ways) {
        std::printf("  %-40s %6.2f s   CPU %5.2f s\n", w.name, median(w.wall), median(w.cpu));
        if (&w != &ways[0] && median(w.wall) < median(best->wall)) best = &w;
    }
    double mine = median(ways[0].wall);
    std::printf("  fetch / best tool (%s): %.2fx the time, %.2fx the CPU; %.0f MB/s of archive\n", best->name,
                mine / median(best->wall), median(ways[0].cpu) / median(best->cpu), double(big.zipBytes) / 1e6 / mine);
    std::printf("phases alone, medians:\n");
    for (auto& p : phases) std::printf("  %-40s %6.2f s   CPU %5.2f s\n", p.name, median(p.wall), median(p.cpu));
    std::printf("peak memory of fetch (VmHWM of a child process that only runs fetch; its ru_maxrss)\n");
    for (int i : {2, 1, 0})
        std::printf("  %-40s %6.1f MB   (%.1f MB)\n", ("archive of " + mb(double(infos[size_t(i)].zipBytes))).c_str(),
                    double(peaks[i].ownKB) / 1024, double(peaks[i].rusageKB) / 1024);

    // A network that drops the connection twice, at 50 % and at 90 % of the archive: with ranges on
    // offer (and an ETag) each try goes on from the last one's end, so what arrives in all stays
    // near the archive's size; starting again from zero each time would be 2.4 times it.
    {
        const fs::path zip = archives / "big.zip";
        const auto size = long(big.zipBytes);
        auto dropping = [&](long after) {
            return testing_httpd::answer{.file = zip.string(),
                                         .stallAfter = after,
                                         .hangUp = after >= 0,
                                         .headers = {{"ETag", "\"bench-big\""}},
                                         .ranges = true};
        };
        srv.route("/bench/drops/archive/main.zip",
                  {dropping(size / 2), dropping(size * 9 / 10 - size / 2), dropping(-1)});
        std::uint64_t received = 0, last = 0;
        int retries = 0;
        fetchEvents events;
        events.progress = [&](std::uint64_t got, std::optional<std::uint64_t>) {
            received += got >= last ? got - last : got; // a restart counts all it receives again
            last = got;
        };
        events.retry = [&](const std::string&) { ++retries; };
        fetchTiming.retryWaits = {std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                  std::chrono::milliseconds(0)};
        clear({out});
        double t0 = now();
        if (auto r = fetch(std::stop_token{}, "bench/drops", "main", out.string(), events); !r) die(r.error().text);
        double took = now() - t0;
        check("fetch through drops");
        fetchTiming = {};
        std::printf("a connection dropped at 50 %% and at 90 %% of the archive (%d retries, no waits): %s received "
                    "for %s, %.2fx; %.2f s\n",
                    retries, mb(double(received)).c_str(), mb(double(big.zipBytes)).c_str(),
                    double(received) / double(big.zipBytes), took);
        clear({out});
    }
    if (nWays == 4) {
        using field = double (*)(const wineSample&);
        field wholeWall = [](const wineSample& s) { return s.whole.wall; };
        field wholeCpu = [](const wineSample& s) { return s.whole.cpu; };
        field ownWall = [](const wineSample& s) { return s.own.wall; };
        field ownCpu = [](const wineSample& s) { return s.own.cpu; };
        field server = [](const wineSample& s) { return s.server; };
        field peakMB = [](const wineSample& s) { return s.peakMB; };
        double wall = wineWay.median(wholeWall), own = wineWay.median(ownWall), cpu = wineWay.median(ownCpu),
               serverCpu = wineWay.median(server);
        std::printf("under Wine: %s, %s; the same server, archive and rounds; medians\n", wineExe.filename().c_str(),
                    wineWay.name);
        std::printf("  %-40s %6.2f s   CPU %5.2f s   (Wine's start-up and exit included)\n", "as started from Linux",
                    wall, wineWay.median(wholeCpu));
        std::printf("  %-40s %6.2f s   CPU %5.2f s   (its process, GetProcessTimes)\n", "its own time, from the call",
                    own, cpu);
        std::printf("  %-40s           CPU %5.2f s\n", "wineserver during those runs", serverCpu);
        for (const step* to : {&ways[0], &ways[1]})
            std::printf("  Wine / %s: %.2fx the time (%.2fx without start-up), %.2fx the CPU (%.2fx with "
                        "wineserver's)\n",
                        to == &ways[0] ? "Linux fetch" : to->name, wall / median(to->wall), own / median(to->wall),
                        cpu / median(to->cpu), (cpu + serverCpu) / median(to->cpu));
        std::printf("phases alone under Wine, medians (its own time; wineserver's CPU during the run)\n");
        for (auto& p : winePhases)
            std::printf("  %-40s %6.2f s   CPU %5.2f s   wineserver %5.2f s\n", p.name, p.median(ownWall),
                        p.median(ownCpu), p.median(server));
        size_t winPieces = std::max<size_t>(winePhases[0].got.back().pieces, 1);
        std::printf("  the download's body came in %zu pieces from WinHTTP, %zu from libcurl (%.1f and %.1f KB)\n",
                    winPieces, curlPieces, double(big.zipBytes) / 1024 / double(winPieces),
                    double(big.zipBytes) / 1024 / double(std::max<size_t>(curlPieces, 1)));
        std::printf("peak memory of the Windows program in its fetch runs (PeakWorkingSetSize): %.1f MB\n",
                    wineWay.median(peakMB));
        wineDown();
    }
    fs::remove_all(work); // the archives too, unless kept elsewhere
    return 0;
}
