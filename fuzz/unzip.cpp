// The archive reader on any archive held in memory, unpacked into a fresh folder under /dev/shm that
// already holds two links, one leading outside it and one inside. Whatever the archive holds, or
// however it is broken, nothing appears outside the folder, nothing is written through the outer
// link, and the unpacking makes no link of its own.
#include <filesystem>

#include <unistd.h>

#include "check.h"
#include "unzip.h"

using namespace ostrin;
namespace fs = std::filesystem;

namespace {

fs::path base;

void removeBase() {
    std::error_code ec;
    fs::remove_all(base, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base = fs::path("/dev/shm") / ("ostrin-fuzz-unzip-" + std::to_string(getpid()));
    std::atexit(removeBase);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // box/outside, box/a/dest with dest/sub, dest/out -> box/outside and dest/in -> sub
    fs::path box = base / "box", dest = box / "a" / "dest", outside = box / "outside";
    fs::remove_all(box);
    fs::create_directories(dest / "sub");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, dest / "out");
    fs::create_directory_symlink("sub", dest / "in");

    auto r = unzipMemory(text(data, size), dest.string());
    check(r || !r.error().text.empty(), "a refusal has a message");

    check(fs::is_empty(outside), "nothing is written through a link that leads outside");
    for (auto it = fs::recursive_directory_iterator(box); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (p == outside || p == box / "a" || p == dest) continue;
        auto [end, _] = std::mismatch(dest.begin(), dest.end(), p.begin(), p.end());
        check(end == dest.end(), "nothing appears outside the folder");
        if (it->is_symlink()) check(p == dest / "out" || p == dest / "in", "no link is made");
    }
    fs::remove_all(box);
    return 0;
}
