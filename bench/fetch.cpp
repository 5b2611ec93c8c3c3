// bench/fetch: the time to download and unpack a repository archive from a local server with
// ostrin::fetch (libcurl, then our archive reader on zlib), beside curl followed by bsdtar or unzip
// on the same archive, each phase also timed alone, and fetch beside the download alone from a
// server held to a network's rate; for a large archive and for a port's tree of ten thousand small
// files. Our side always runs in a child process of its own, so every thread it starts counts in
// its CPU time and peak memory. With -wine, the Windows program's fetch (WinHTTP, the same reader)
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

#include "fetch_archive.h"
#include "fetch_steps.h"
#include "httpd.h"
#include "net/fetch.h"
#include "net/unzip.h"
#include "tests/test_files.h"
#include "wine_path.h"

extern char** environ;

using namespace ostrin;
using testing_files::readFile;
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

// This process's CPU time: all its threads, those still running and those that have ended.
double ownCpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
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
    int status;        // the exit status; -1 when it did not exit
    long maxrssKB = 0; // ru_maxrss from wait4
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
    return {{now() - t0, cpuOf(ru)}, WIFEXITED(st) ? WEXITSTATUS(st) : -1, ru.ru_maxrss};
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

// What a run of our code in a child process reported.
struct ours {
    sample s;          // from the call to its return: wall time, and the process's CPU time
    long peakKB = 0;   // the child's own peak resident memory, VmHWM
    long maxrssKB = 0; // ru_maxrss from wait4, for comparison
    size_t pieces = 0; // after a download: how many pieces of the body libcurl handed over
};

// Runs our code in a new process, this very program with --child (even if a rebuild has replaced
// its file since it started): fetch REPO DEST, download URL FILE or unzip ZIP DEST. Its own figures
// leave out the start of the process, as the Windows program's do; the tools' include theirs, a few
// milliseconds. A failure ends the bench.
ours child(const std::vector<std::string>& args, const fs::path& work) {
    std::vector<std::string> argv{"/proc/self/exe", "--child"};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::path out = work / "child-out.txt", err = work / "child-err.txt";
    ended e = launch(argv, {"/dev/null", out.string(), err.string()});
    ours o;
    o.maxrssKB = e.maxrssKB;
    std::string said = readFile(out);
    if (e.status != 0 || std::sscanf(said.c_str(), "wall %lf cpu %lf peak %ld pieces %zu", &o.s.wall, &o.s.cpu,
                                     &o.peakKB, &o.pieces) != 4)
        die("our " + args[0] + " in a child process (status " + std::to_string(e.status) + "): " + said +
            readFile(err));
    return o;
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

// One archive's runs: the ways from the server to an unpacked folder, the phases alone, and fetch
// beside the download alone from the server held to the rate.
struct subject {
    std::string name; // served as /bench/NAME/archive/main.zip, and held to the rate as NAME-slow
    bench_fetch::archiveInfo info;
    std::vector<step> ways, phases, limited;
    size_t curlPieces = 0; // how many pieces of the body libcurl handed over, in the last download
};

// A ratio with its aim beside it, as the lead reads them off one run.
void aim(const std::string& what, const char* of, double ratio, double most) {
    std::printf("    %-36s %-4s %.2fx (aim <= %.2fx)%s\n", what.c_str(), of, ratio, most,
                ratio <= most ? "" : "   not yet");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") { // our code alone, timed from inside: see child()
        std::string what = argv[2];
        size_t pieces = 0;
        double t0 = now(), c0 = ownCpu();
        Result<void> r = fail("usage: bench-fetch --child fetch REPO DEST | download URL FILE | unzip ZIP DEST");
        if (what == "fetch")
            r = fetch(std::stop_token{}, argv[3], "main", argv[4]);
        else if (what == "download")
            r = bench_fetch::download(argv[3], argv[4], &pieces) ? Result<void>{} : fail("download failed");
        else if (what == "unzip")
            r = unzip(argv[3], argv[4]);
        double cpu = ownCpu() - c0, wall = now() - t0;
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().text.c_str());
            return 1;
        }
        std::printf("wall %.6f cpu %.6f peak %ld pieces %zu\n", wall, cpu, ownPeakKB(), pieces);
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--unzip") { // the unpacking alone, to look into with strace or massif
        auto r = unzip(argv[2], argv[3]);
        if (!r) std::fprintf(stderr, "%s\n", r.error().text.c_str());
        return r ? 0 : 1;
    }
    int reps = 5;
    long rate = 40;   // MB a second, for the server held to a network's rate
    fs::path keep;    // where the archives are kept between runs; a temporary folder when empty
    fs::path wineExe; // the Windows program, bench-fetch-windows.exe, to run under Wine too
    auto count = [](const std::string& a) {
        return !a.empty() && a.size() < 5 && a.find_first_not_of("0123456789") == std::string::npos && std::stoi(a) > 0;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-keep" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "-wine" && i + 1 < argc)
            wineExe = fs::absolute(argv[++i]);
        else if (a == "-rate" && i + 1 < argc && count(argv[i + 1]))
            rate = std::stoi(argv[++i]);
        else if (count(a))
            reps = std::stoi(a);
        else
            die("usage: bench-fetch [repetitions] [-keep DIR] [-rate MB/s] [-wine bench-fetch-windows.exe]");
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

    // big: the text deflates about 2.8 times, the totals give archives of about 200 and 50 MB.
    // port: a port's tree, 10,099 source-sized files in some three hundred folders, so that making
    // files is most of the work; one file in ten binary until 4 MB of them.
    struct shape {
        const char* name;
        bench_fetch::treeShape tree;
    };
    const shape shapes[] = {
        {"big", {.textBytes = 480'000'000, .binaryBytes = 28'000'000}},
        {"small", {.textBytes = 120'000'000, .binaryBytes = 7'000'000}},
        {"tiny", {.textBytes = 20'000}},
        {"port",
         {.binaryBytes = 4'000'000,
          .files = 10'099,
          .textMin = 1000,
          .textMax = 40'000,
          .binaryMin = 1000,
          .binaryMax = 40'000,
          .subfolders = 20,
          .subfoldersMore = 30}},
    };
    std::vector<bench_fetch::archiveInfo> infos;
    testing_httpd::server srv(port);
    if (!srv.ok) die("cannot listen on 127.0.0.1:" + std::to_string(port));
    for (auto& s : shapes) {
        fs::path zip = archives / (std::string(s.name) + ".zip"), made = archives / (std::string(s.name) + ".info");
        const auto& t = s.tree;
        char key[256]; // what the archive was made from, to know one kept by an earlier run with -keep
        std::snprintf(key, sizeof key, "%llu %llu %zu %g %g %g %g %zu %zu", (unsigned long long)t.textBytes,
                      (unsigned long long)t.binaryBytes, t.files, t.textMin, t.textMax, t.binaryMin, t.binaryMax,
                      t.subfolders, t.subfoldersMore);
        bench_fetch::archiveInfo info;
        if (std::string kept = readFile(made); kept.starts_with(std::string(key) + "\n")) {
            unsigned long long bytes = 0, zipBytes = 0;
            if (std::sscanf(kept.c_str() + std::strlen(key), " %zu %zu %llu %llu", &info.files, &info.folders, &bytes,
                            &zipBytes) != 4)
                info = {};
            info.bytes = bytes, info.zipBytes = zipBytes;
            if (!fs::exists(zip) || fs::file_size(zip) != info.zipBytes) info = {};
        }
        double t0 = now();
        if (info.files == 0) {
            info = bench_fetch::make(zip, work / "scratch", "bench-main", t, 42);
            if (info.files == 0) die("cannot write " + zip.string());
            if (FILE* f = std::fopen(made.c_str(), "w")) {
                std::fprintf(f, "%s\n%zu %zu %llu %llu\n", key, info.files, info.folders,
                             (unsigned long long)info.bytes, (unsigned long long)info.zipBytes);
                std::fclose(f);
            }
        }
        std::printf("archive %-5s %s zip, %zu files in %zu folders, %s unpacked (ready in %.1f s)\n", s.name,
                    mb(double(info.zipBytes)).c_str(), info.files, info.folders, mb(double(info.bytes)).c_str(),
                    now() - t0);
        srv.route("/bench/" + std::string(s.name) + "/archive/main.zip", {.file = zip.string()});
        srv.route("/bench/" + std::string(s.name) + "-slow/archive/main.zip",
                  {.file = zip.string(), .rate = rate * 1'000'000});
        infos.push_back(info);
    }
    std::fflush(stdout);
    const fs::path dl = tmp / "archive.zip", out = work / "out", own = tmp / "own.zip";

    std::string loadBefore = loadAverage(); // other work on the machine shows in the wall times
    auto check = [&](const char* name, const bench_fetch::archiveInfo& info) {
        auto [files, bytes] = bench_fetch::count(out);
        if (files != info.files || bytes != info.bytes)
            die(std::string(name) + " unpacked " + std::to_string(files) + " files, " + std::to_string(bytes) +
                " bytes; the archive has " + std::to_string(info.files) + ", " + std::to_string(info.bytes));
    };
    // The three ways from the server to an unpacked folder, each run into a fresh folder; the same
    // steps one at a time (downloading to a file, unpacking a file already there); and fetch from
    // the server held to the rate beside the download alone from it.
    subject subjects[] = {{"big", infos[0], {}, {}, {}}, {"port", infos[3], {}, {}, {}}};
    for (auto& s : subjects) {
        const std::string url = host + "/bench/" + s.name + "/archive/main.zip",
                          slowUrl = host + "/bench/" + s.name + "-slow/archive/main.zip";
        const std::string repo = "bench/" + s.name, slowRepo = "bench/" + s.name + "-slow";
        s.ways = {
            {"fetch (libcurl + own zip reader)",
             [&, repo] {
                 return child({"fetch", repo, out.string()}, work).s;
             }},
            {"curl -o + bsdtar -xf",
             [&, url] {
                 fs::create_directories(out);
                 double t0 = now();
                 sample r = spawn({"curl", "-sS", "-o", dl.string(), url});
                 r += spawn({"bsdtar", "-xf", dl.string(), "-C", out.string()});
                 fs::remove(dl); // fetch removes its download too
                 r.wall = now() - t0;
                 return r;
             }},
            {"curl -o + unzip -q",
             [&, url] {
                 double t0 = now();
                 sample r = spawn({"curl", "-sS", "-o", dl.string(), url});
                 r += spawn({"unzip", "-q", dl.string(), "-d", out.string()});
                 fs::remove(dl);
                 r.wall = now() - t0;
                 return r;
             }},
        };
        s.phases = {
            {"download: libcurl to a file (as fetch)",
             [&, url, p = &s.curlPieces] {
                 ours o = child({"download", url, own.string()}, work);
                 *p = o.pieces;
                 return o.s;
             }},
            {"download: curl -o",
             [&, url] {
                 return spawn({"curl", "-sS", "-o", dl.string(), url});
             }},
            {"unpack: ostrin::unzip",
             [&] {
                 return child({"unzip", own.string(), out.string()}, work).s;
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
        s.limited = {
            {"fetch (libcurl + own zip reader)",
             [&, slowRepo] {
                 return child({"fetch", slowRepo, out.string()}, work).s;
             }},
            {"download alone: libcurl to a file",
             [&, slowUrl] {
                 return child({"download", slowUrl, dl.string()}, work).s;
             }},
        };
    }
    subject& big = subjects[0];

    // The Windows program under Wine: fetch() into the same folder, its temporary download in the
    // same one as the Linux fetch's.
    auto wineFetch = [&](bool count) {
        std::vector<std::string> args{"fetch", "bench/big", winePath(out.string()), winePath(tmp.string())};
        if (count) args.push_back("-check");
        return runWine(wineExe, args, work);
    };
    wineStep wineWay{"fetch (WinHTTP + own zip reader)", [&] { return wineFetch(false); }};
    const bool withWine = !wineExe.empty(); // the Wine way takes its turn as the big archive's fourth
    // one untimed round: warms the caches and checks that every way unpacks the whole archive
    for (auto& s : subjects)
        for (auto& w : s.ways) {
            w.run();
            check(w.name, s.info);
            clear({out, dl});
        }
    if (withWine) {
        wineSample w = wineFetch(true);
        if (w.files != big.info.files || w.bytes != big.info.bytes)
            die("under Wine, fetch unpacked " + std::to_string(w.files) + " files, " + std::to_string(w.bytes) +
                " bytes as the Windows program counts them; the archive has " + std::to_string(big.info.files) + ", " +
                std::to_string(big.info.bytes));
        check("fetch under Wine", big.info);
        clear({out, dl});
    }
    // The phases under Wine: the Windows program's download to a file of its own, and its unpacking
    // of the archive the Linux phases downloaded.
    const fs::path wineOwn = tmp / "own-wine.zip";
    const std::string bigUrl = host + "/bench/big/archive/main.zip";
    wineStep winePhases[] = {
        {"download: WinHTTP to a file (as fetch)",
         [&] {
             return runWine(wineExe, {"download", bigUrl, winePath(wineOwn.string())}, work);
         }},
        {"unpack: ostrin::unzip",
         [&] {
             return runWine(wineExe, {"unzip", winePath(own.string()), winePath(out.string())}, work);
         }},
    };
    // each round runs every step of both archives, so that all see the same load on the machine
    for (int r = 0; r < reps; ++r) {
        for (auto& s : subjects) {
            const size_t nWays = &s == &big && withWine ? 4 : 3;
            for (size_t k = 0; k < nWays; ++k) { // the order turns each round, so no way always runs first
                size_t i = (size_t(r) + k) % nWays;
                if (i == 3)
                    wineWay.got.push_back(wineWay.run());
                else
                    s.ways[i].add(s.ways[i].run());
                clear({out, dl});
            }
            for (auto& p : s.phases) {
                p.add(p.run());
                clear({out, dl});
            }
            if (&s == &big && withWine)
                for (auto& p : winePhases) {
                    p.got.push_back(p.run());
                    clear({out, wineOwn});
                }
            clear({own});
            for (size_t k = 0; k < s.limited.size(); ++k) {
                auto& l = s.limited[(size_t(r) + k) % s.limited.size()];
                l.add(l.run());
                clear({out, dl});
            }
        }
    }

    // Peak memory of fetch alone at each archive size; each run is a process of its own.
    ours peaks[4];
    for (int i : {2, 1, 0, 3}) { // tiny first: what the process costs with next to no archive
        peaks[i] = child({"fetch", "bench/" + std::string(shapes[i].name), out.string()}, work);
        clear({out});
    }

    std::printf("\n%d repetitions, medians; CPU is user + system (ours: its process, every thread, timed from "
                "the call in a child process; tools: their processes)\nload average before and after: %s, %s\n",
                reps, loadBefore.c_str(), loadAverage().c_str());
    for (auto& s : subjects) {
        std::printf("archive %s: %s, %zu files in %zu folders, %s unpacked\n", s.name.c_str(),
                    mb(double(s.info.zipBytes)).c_str(), s.info.files, s.info.folders,
                    mb(double(s.info.bytes)).c_str());
        for (auto& w : s.ways) std::printf("  %-40s %6.2f s   CPU %5.2f s\n", w.name, median(w.wall), median(w.cpu));
        double mine = median(s.ways[0].wall);
        std::printf("  fetch / (curl + bsdtar): %.2fx the time, %.2fx the CPU; %.0f MB/s of archive\n",
                    mine / median(s.ways[1].wall), median(s.ways[0].cpu) / median(s.ways[1].cpu),
                    double(s.info.zipBytes) / 1e6 / mine);
        std::printf(" phases alone:\n");
        for (auto& p : s.phases) std::printf("  %-40s %6.2f s   CPU %5.2f s\n", p.name, median(p.wall), median(p.cpu));
        std::printf(" from the server held to %ld MB/s:\n", rate);
        for (auto& l : s.limited) std::printf("  %-40s %6.2f s   CPU %5.2f s\n", l.name, median(l.wall), median(l.cpu));
        std::printf("  fetch / download alone: %.2fx the time; the download took %.1f MB/s\n",
                    median(s.limited[0].wall) / median(s.limited[1].wall),
                    double(s.info.zipBytes) / 1e6 / median(s.limited[1].wall));
    }
    std::printf("peak memory of fetch (VmHWM of a child process that only runs fetch; its ru_maxrss)\n");
    for (int i : {2, 1, 0, 3})
        std::printf("  %-40s %6.1f MB   (%.1f MB)\n",
                    ("archive of " + mb(double(infos[size_t(i)].zipBytes)) + ", " +
                     std::to_string(infos[size_t(i)].files) + " files")
                        .c_str(),
                    double(peaks[i].peakKB) / 1024, double(peaks[i].maxrssKB) / 1024);

    // A network that drops the connection twice, at 50 % and at 90 % of the archive: with ranges on
    // offer (and an ETag) each try goes on from the last one's end, so what arrives in all stays
    // near the archive's size; starting again from zero each time would be 2.4 times it.
    {
        const fs::path zip = archives / "big.zip";
        const auto size = long(big.info.zipBytes);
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
        check("fetch through drops", big.info);
        fetchTiming = {};
        std::printf("a connection dropped at 50 %% and at 90 %% of the archive (%d retries, no waits): %s received "
                    "for %s, %.2fx; %.2f s\n",
                    retries, mb(double(received)).c_str(), mb(double(big.info.zipBytes)).c_str(),
                    double(received) / double(big.info.zipBytes), took);
        clear({out});
    }
    if (withWine) {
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
        for (const step* to : {&big.ways[0], &big.ways[1]})
            std::printf("  Wine / %s: %.2fx the time (%.2fx without start-up), %.2fx the CPU (%.2fx with "
                        "wineserver's)\n",
                        to == &big.ways[0] ? "Linux fetch" : to->name, wall / median(to->wall), own / median(to->wall),
                        cpu / median(to->cpu), (cpu + serverCpu) / median(to->cpu));
        std::printf("phases alone under Wine, medians (its own time; wineserver's CPU during the run)\n");
        for (auto& p : winePhases)
            std::printf("  %-40s %6.2f s   CPU %5.2f s   wineserver %5.2f s\n", p.name, p.median(ownWall),
                        p.median(ownCpu), p.median(server));
        size_t winPieces = std::max<size_t>(winePhases[0].got.back().pieces, 1);
        std::printf("  the download's body came in %zu pieces from WinHTTP, %zu from libcurl (%.1f and %.1f KB)\n",
                    winPieces, big.curlPieces, double(big.info.zipBytes) / 1024 / double(winPieces),
                    double(big.info.zipBytes) / 1024 / double(std::max<size_t>(big.curlPieces, 1)));
        std::printf("peak memory of the Windows program in its fetch runs (PeakWorkingSetSize): %.1f MB\n",
                    wineWay.median(peakMB));
        wineDown();
    }

    // The aims, each ratio from the medians above.
    std::printf("aims\n");
    for (auto& s : subjects) {
        std::printf("  archive %s (%s, %zu files)\n", s.name.c_str(), mb(double(s.info.zipBytes)).c_str(),
                    s.info.files);
        aim("fetch / (curl + bsdtar)", "wall", median(s.ways[0].wall) / median(s.ways[1].wall), 0.65);
        aim("fetch / (curl + bsdtar)", "CPU", median(s.ways[0].cpu) / median(s.ways[1].cpu), 1.05);
        aim("at " + std::to_string(rate) + " MB/s: fetch / download alone", "wall",
            median(s.limited[0].wall) / median(s.limited[1].wall), 1.05);
    }
    std::printf("  peak memory of fetch, flat in the archive's size: %.1f MB at %s, %.1f MB at %s\n",
                double(peaks[2].peakKB) / 1024, mb(double(infos[2].zipBytes)).c_str(), double(peaks[0].peakKB) / 1024,
                mb(double(infos[0].zipBytes)).c_str());
    fs::remove_all(work); // the archives too, unless kept elsewhere
    return 0;
}
