// bench/fetch's Windows program: fetch() (WinHTTP, then the same archive reader as on Linux) or
// one of its phases, once, timed from inside the process. bench-fetch on Linux runs it under Wine
// with -wine, against its own server, once per timed run; the times printed here leave out Wine's
// start-up of the process, which the Linux side's own figures include.
//
//   bench-fetch-windows fetch REPO DEST TEMP [-check]   fetch() as the Linux bench calls it, into
//                                                        DEST; its temporary download goes to TEMP
//   bench-fetch-windows download URL FILE               the download alone, as fetch() downloads
//   bench-fetch-windows unzip ZIP DEST                  the unpacking alone
//
// Prints "wall S cpu S peak BYTES": seconds from the call to its return, the process's user +
// kernel time over the same span (GetProcessTimes: WinHTTP's worker threads count too), and the
// process's peak working set. With -check, then "files N bytes M": what DEST holds afterwards;
// after a download, "pieces N": how many pieces of the body WinHTTP handed over.
#include <windows.h>
// after windows.h, whose types it uses
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stop_token>
#include <string>

#include "fetch_steps.h"
#include "net/fetch.h"
#include "net/unzip.h"

namespace {

double processCpu() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    auto s = [](const FILETIME& t) { return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7; };
    return s(kernel) + s(user);
}

int usage() {
    std::fprintf(stderr, "usage: bench-fetch-windows fetch REPO DEST TEMP [-check] | download URL FILE | "
                         "unzip ZIP DEST\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "";
    bool check = argc == 6 && std::string(argv[5]) == "-check";
    std::function<ostrin::Result<void>()> run;
    size_t pieces = 0; // of the download's body, as WinHTTP hands them over
    if (what == "fetch" && (argc == 5 || check)) {
        // fetch() takes its temporary folder from the system, which under Wine is in the prefix:
        // point it at the folder the Linux fetch uses, on the same file system as DEST
        SetEnvironmentVariableA("TMP", argv[4]);
        SetEnvironmentVariableA("TEMP", argv[4]);
        run = [&] { return ostrin::fetch(std::stop_token{}, argv[2], "main", argv[3]); };
    } else if (what == "download" && argc == 4) {
        run = [&]() -> ostrin::Result<void> {
            if (!bench_fetch::download(argv[2], argv[3], &pieces))
                return ostrin::fail(std::string(argv[2]) + ": download failed");
            return {};
        };
    } else if (what == "unzip" && argc == 4) {
        run = [&] { return ostrin::unzip(argv[2], argv[3]); };
    } else {
        return usage();
    }

    auto t0 = std::chrono::steady_clock::now();
    double c0 = processCpu();
    auto r = run();
    double cpu = processCpu() - c0;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
        std::fprintf(stderr, "bench-fetch-windows: %s\n", r.error().text.c_str());
        return 1;
    }
    PROCESS_MEMORY_COUNTERS mem{};
    GetProcessMemoryInfo(GetCurrentProcess(), &mem, sizeof mem);
    std::printf("wall %.6f cpu %.6f peak %llu\n", wall, cpu, (unsigned long long)mem.PeakWorkingSetSize);
    if (what == "download") std::printf("pieces %zu\n", pieces);
    if (check) {
        auto [files, bytes] = bench_fetch::count(argv[3]);
        std::printf("files %zu bytes %llu\n", files, (unsigned long long)bytes);
    }
    return 0;
}
