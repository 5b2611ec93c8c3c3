// The path-pattern matcher (a manifest's game files) on any pattern, over a small fixed tree in
// /dev/shm: every answer is an existing file inside the tree, and its own path, taken literally,
// finds it again. Patterns with a ".." segment are left out: they may climb to the whole disk.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "check.h"
#include "detect.h"
#include "files.h"

using namespace ostrin;
namespace fs = std::filesystem;

namespace {

fs::path root;

void removeRoot() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    root = fs::path("/dev/shm") / ("ostrin-fuzz-glob-" + std::to_string(getpid()));
    for (auto f : {"Game.EXE", "game.exe", "base/gamex86.dll", "base/sub/deep/x.pak", "Data/Core.PAK", ".hidden.dll",
                   "ÄRGER.txt", "b1.txt", "b2.txt", "bx.txt", "b!.txt", "a]b.txt", "ΣΊΣΥΦΟΣ/σ.dat", "x\\y.txt"}) {
        fs::create_directories((root / f).parent_path());
        std::ofstream(root / f) << f;
    }
    fs::create_directories(root / "dirmatch.dll");
    std::atexit(removeRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string pattern(text(data, size));
    if (size > 512) return 0;
    for (std::size_t start = 0;;) {
        std::size_t slash = pattern.find('/', start);
        if (pattern.substr(start, slash - start) == "..") return 0;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string prefix = root.string() + "/";
    for (const std::string& found : glob(root.string(), pattern)) {
        check(found.starts_with(prefix), "an answer lies inside the folder");
        check(files::fileExists(found), "an answer is an existing file");
        std::string rel = found.substr(prefix.size());
        if (rel.find_first_of("*?[") == std::string::npos)
            check(glob(root.string(), rel) == std::vector<std::string>{found}, "an answer's own path finds it");
    }
    return 0;
}
