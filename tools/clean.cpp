// ostrin-clean: a filter that prints a terminal capture as the launcher's cleaner sees it.
// It feeds standard input through a Cleaner in pieces of a chosen size (as the build
// reads the console), or through one-shot cleaning, and writes the text to standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "term/term.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int usage() {
    std::fputs("usage: ostrin-clean [--piece N | --whole] < capture > text\n"
               "  --piece N  clean in pieces of N bytes, as a stream (default 4096)\n"
               "  --whole    clean the whole input at once\n",
               stderr);
    return 2;
}

bool put(std::string_view s) { return s.empty() || std::fwrite(s.data(), 1, s.size(), stdout) == s.size(); }

} // namespace

int main(int argc, char** argv) {
    std::size_t piece = 4096;
    bool whole = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--whole") {
            whole = true;
        } else if (a == "--piece" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long long n = std::strtoull(argv[++i], &end, 10);
            if (*end || n == 0 || n > (1ull << 30)) return usage();
            piece = n;
        } else {
            return usage();
        }
    }

#ifdef _WIN32
    // The bytes must pass unchanged: no CR LF translation on either side.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::vector<char> buf(whole ? 1 << 16 : piece);
    std::string all;
    term::Cleaner cleaner;
    bool ok = true;
    for (;;) {
        // Fill a whole piece when the input allows it, so the pieces have the asked size
        // whatever sizes the pipe delivers.
        std::size_t got = 0;
        while (got < buf.size()) {
            std::size_t r = std::fread(buf.data() + got, 1, buf.size() - got, stdin);
            if (r == 0) break;
            got += r;
        }
        if (got == 0) break;
        std::string_view chunk(buf.data(), got);
        if (whole)
            all.append(chunk);
        else
            ok = ok && put(cleaner.Clean(chunk));
        if (got < buf.size()) break;
    }
    if (std::ferror(stdin)) {
        std::fprintf(stderr, "ostrin-clean: reading standard input: %s\n", std::strerror(errno));
        return 1;
    }
    ok = ok && put(whole ? term::Clean(all) : cleaner.Flush());
    if (!ok || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "ostrin-clean: writing standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
