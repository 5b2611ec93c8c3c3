// bench/fetch: the time to download and unpack a large repository archive from a local server with
// ostrin::fetch (libcurl, then our archive reader on zlib), beside curl followed by bsdtar or unzip
// on the same archive, each phase also timed alone; and fetch's peak memory, measured in a child
// process, at two archive sizes.
#include <spawn.h>
#include <sys/resource.h>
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
#include "http.h"
#include "httpd.h"
#include "unzip.h"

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

// Runs a program to its end; its wall time and CPU time. A failure ends the bench.
sample spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    double t0 = now();
    pid_t pid;
    if (int e = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); e != 0)
        die(args[0] + ": " + std::strerror(e) + " (packages: curl, unzip, libarchive-tools)");
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    sample s{now() - t0, cpuOf(ru)};
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) die(args[0] + " failed");
    return s;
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

// Files and their bytes under dir, to check an unpacked copy against the archive.
std::pair<size_t, uint64_t> count(const fs::path& dir) {
    size_t files = 0;
    uint64_t bytes = 0;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) ++files, bytes += e.file_size();
    return {files, bytes};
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
    fs::path keep; // where the archives are kept between runs; a temporary folder when empty
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-keep" && i + 1 < argc)
            keep = argv[++i];
        else if (!a.empty() && a.size() < 5 && a.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoi(a) > 0)
            reps = std::stoi(a);
        else
            die("usage: bench-fetch [repetitions] [-keep DIR]");
    }

    fs::path work = fs::temp_directory_path() / ("ostrin-bench-fetch-" + std::to_string(getpid()));
    fs::path archives = keep.empty() ? work / "archives" : keep, tmp = work / "tmp";
    fs::create_directories(archives);
    fs::create_directories(tmp);
    // fetch's temporary download lands beside the tools' archive.zip, on the same file system
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    setenv("no_proxy", "127.0.0.1", 1);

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
        auto [files, bytes] = count(out);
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
    // one untimed round: warms the caches and checks that every way unpacks the whole archive
    for (auto& w : ways) {
        w.run();
        check(w.name);
        clear({out, dl});
    }
    // The same steps one at a time: downloading to a file, and unpacking a file already there.
    const fs::path own = tmp / "own.zip";
    step phases[] = {
        {"download: libcurl to a file (as fetch)",
         [&] {
             return timed([&] {
                 FILE* f = std::fopen(own.c_str(), "wb");
                 httpSink sink;
                 sink.body = [&](std::string_view p) -> Result<void> {
                     if (std::fwrite(p.data(), 1, p.size(), f) != p.size()) return fail("write");
                     return {};
                 };
                 auto st = httpGet({url, 0, {}}, sink);
                 std::fclose(f);
                 if (!st || st->code != 200) die("download failed");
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
    // each round runs the three ways, then the phases, so that all see the same load on the machine
    for (int r = 0; r < reps; ++r) {
        for (int k = 0; k < 3; ++k) { // the order turns each round, so no way always runs first
            step& w = ways[(r + k) % 3];
            w.add(w.run());
            clear({out, dl});
        }
        for (auto& p : phases) {
            p.add(p.run());
            clear({out, dl});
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
    fs::remove_all(work); // the archives too, unless kept elsewhere
    return 0;
}
