// bench/clean: throughput of the terminal cleaner on captured real terminal output.
// The capture (bench/clean-stream.txt, made by clean_capture.sh) is repeated to a large
// stream and cleaned one-shot and in 4096-byte pieces, beside a regex version of the same
// rules (RE2) and a plain byte loop that only counts ESC and CR, the floor.
// Usage: clean [MB of stream, default 64] [capture file]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "bench/clean_regex.h"
#include "term/term.h"

namespace {

// Best time of a few runs, in seconds; the result of the last run is kept in sink so the
// work cannot be dropped.
double best(int runs, const std::function<std::size_t()>& work, std::size_t& sink) {
    double t = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto a = std::chrono::steady_clock::now();
        sink = work();
        auto b = std::chrono::steady_clock::now();
        t = std::min(t, std::chrono::duration<double>(b - a).count());
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    std::string path = argc > 2 ? argv[2] : OSTRIN_BENCH_DIR "/clean-stream.txt";
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string capture = ss.str();
    if (capture.empty() || mb == 0) {
        std::fprintf(stderr, "usage: clean [MB] [capture]; cannot read %s\n", path.c_str());
        return 2;
    }
    std::string s;
    while (s.size() < mb * 1000000) s += capture;

    std::size_t escs = std::count(s.begin(), s.end(), '\x1b');
    std::printf("stream: %.1f MB, %zu captured bytes repeated, an ESC every %.0f bytes\n", s.size() / 1e6,
                capture.size(), escs ? double(s.size()) / double(escs) : 0.0);

    // All three cleaners must agree before their speed means anything.
    std::string whole = term::Clean(s);
    std::string pieces;
    term::Cleaner c;
    for (std::size_t i = 0; i < s.size(); i += 4096) pieces += c.Clean(std::string_view(s).substr(i, 4096));
    pieces += c.Flush();
    std::string regex = cleanRegex::Clean(s);
    if (whole != regex || pieces != whole.substr(0, pieces.size()) || whole.size() - pieces.size() > 1) {
        std::fprintf(stderr, "the cleaners disagree: one-shot %zu, pieces %zu, regex %zu bytes\n", whole.size(),
                     pieces.size(), regex.size());
        return 1;
    }

    std::size_t sink = 0;
    struct Row {
        const char* name;
        double secs;
    };
    Row rows[] = {
        {"floor: byte loop counting ESC and CR", best(
                                                     7,
                                                     [&] {
                                                         std::size_t n = 0;
                                                         for (char b : s) n += (b == '\x1b') + (b == '\r');
                                                         return n;
                                                     },
                                                     sink)},
        {"Clean, one-shot", best(
                                7, [&] { return term::Clean(s).size(); }, sink)},
        {"Cleaner, 4096-byte pieces", best(
                                          7,
                                          [&] {
                                              term::Cleaner k;
                                              std::size_t n = 0;
                                              for (std::size_t i = 0; i < s.size(); i += 4096)
                                                  n += k.Clean(std::string_view(s).substr(i, 4096)).size();
                                              return n + k.Flush().size();
                                          },
                                          sink)},
        {"regex (RE2), one-shot", best(
                                      3, [&] { return cleanRegex::Clean(s).size(); }, sink)},
    };
    for (const Row& r : rows) std::printf("%-40s %8.0f MB/s\n", r.name, s.size() / 1e6 / r.secs);
    std::printf("one-shot is %.2fx the floor's time; pieces %.2fx one-shot's\n", rows[1].secs / rows[0].secs,
                rows[2].secs / rows[1].secs);
    return sink == 42 ? 3 : 0;
}
