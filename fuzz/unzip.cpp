// The archive reader on any archive, unpacked three times, each time into a fresh folder under
// /dev/shm that already holds two links, one leading outside it and one inside: from memory, from a
// file holding the same bytes (read through a buffer of its own), and as the file is written in
// pieces (unzipStream, the path downloads take). Whatever the archive holds, or however it is
// broken, nothing appears outside the folder, nothing is written through the outer link, the
// unpacking makes no link of its own, the first two ways end alike, and the third accepts nothing
// they refuse (it may refuse more: local headers that disagree with the directory). Every other
// input is unpacked with Windows' rules for names, which are otherwise checked only there.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "check.h"
#include "net/unzip.h"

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
    fs::path box = base / "box", dest = box / "a" / "dest", outside = box / "outside", zip = base / "input.zip";
    auto fresh = [&] {
        fs::remove_all(box);
        fs::create_directories(dest / "sub");
        fs::create_directories(outside);
        fs::create_directory_symlink(outside, dest / "out");
        fs::create_directory_symlink("sub", dest / "in");
    };
    // checks the box after an unpacking; true when it is still as fresh made it
    auto contained = [&](const Result<void>& r) {
        check(r || !r.error().text.empty(), "a refusal has a message");
        check(fs::is_empty(outside), "nothing is written through a link that leads outside");
        int kept = 0, other = 0;
        for (auto it = fs::recursive_directory_iterator(box); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& p = it->path();
            if (p == outside || p == box / "a" || p == dest) continue;
            auto [end, _] = std::mismatch(dest.begin(), dest.end(), p.begin(), p.end());
            check(end == dest.end(), "nothing appears outside the folder");
            bool link = it->is_symlink();
            if (link) check(p == dest / "out" || p == dest / "in", "no link is made");
            bool asMade = link || (p == dest / "sub" && it->is_directory());
            ++(asMade ? kept : other);
        }
        return kept == 3 && other == 0;
    };

    // Windows' rules for names, which only Windows builds take by default, on for every other input
    unpackLimits limits{.windowsNames = size % 2 == 1};
    fresh();
    auto mem = unzipMemory(text(data, size), dest.string(), limits);
    bool untouched = contained(mem);

    std::ofstream(zip, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    check(fs::file_size(zip) == size, "the input is written to its file");
    if (!untouched) fresh(); // most inputs are refused before anything is written: the box is as made
    auto file = unzip(zip.string(), dest.string(), limits);
    contained(file);

    // a refusal of the archive as a whole names the file it read
    check(bool(mem) == bool(file), "from memory and from a file, both succeed or both fail");
    if (!mem)
        check(file.error().text == mem.error().text || file.error().text == zip.string() + ": " + mem.error().text,
              "from memory and from a file, the same refusal");

    // as it downloads: in pieces of 1 to 4 KB, by the input's last byte
    fresh();
    std::size_t step = 1024 * (1 + (size ? data[size - 1] % 4 : 0));
    Result<void> streamed;
    {
        std::ofstream f(zip, std::ios::binary | std::ios::trunc);
        unzipStream s(zip.string(), dest.string(), limits);
        for (std::size_t at = 0; at < size; at += step) {
            f.write(reinterpret_cast<const char*>(data) + at, std::streamsize(std::min(step, size - at)));
            f.flush();
            s.grew(std::min(at + step, size));
        }
        f.close();
        streamed = s.finish();
    }
    contained(streamed);
    check(mem || !streamed, "as it downloads, nothing refused whole is taken");
    fs::remove_all(box);
    return 0;
}
