// Writes the starting inputs that are not plain files of the tree: the cleaner's table of cases (in
// tests/clean_cases.h) with piece sizes in front, and small archives made with the tests' zip writer,
// ordinary and hostile. Usage: fuzz-seeds <corpus folder>; fuzz/README.md tells how the corpora grew.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "../tests/clean_cases.h"
#include "../tests/zipper.h"

namespace fs = std::filesystem;
using testing_zip::item;

namespace {

constexpr unsigned dir = 0040755, exe = 0100755, lnk = 0120777; // a symbolic link

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz-seeds <corpus folder>\n";
        return 2;
    }
    fs::path out = argv[1];

    // three size bytes: pieces of 1, 5 and 64 bytes in turn
    const std::string pieces = "\x03\x01\x05\x40";
    int n = 0;
    for (const auto& c : cleanCases::rules()) put(out / "clean" / ("case-" + std::to_string(n++)), pieces + c.in);

    struct archive {
        std::string name;
        std::vector<item> items;
    };
    fs::create_directories(out / "unzip");
    std::vector<archive> archives = {
        {"tree", {{"top/", "", dir}, {"top/a.txt", "a"}, {"top/tools/run.sh", "#!/bin/sh\n", exe}, {"root.txt", "x"},
                  {"top/keep/", "", dir}, {"top/s.txt", "stored", 0100644, true}}},
        {"deflated", {{"top/big.txt", std::string(4096, 'z') + "end"}}},
        {"link", {{"top/link", "../../outside", lnk}, {"top/link/x.txt", "x"}}},
        {"inner-link", {{"top/in/ok.txt", "ok"}, {"top/in/deeper/", "", dir}}},
        {"outer-link", {{"top/out/x.txt", "x"}}},
        {"outer-link-folder", {{"top/out/made/", "", dir}}},
    };
    // the names the reader refuses, between two good entries
    int k = 0;
    for (const char* name : {"top/../evil.txt", "top/a/../../evil.txt", "top//etc/evil.txt", "top/C:/evil.txt",
                             "top/a\\..\\..\\evil.txt", "top/./", "/abs/evil.txt", "top/../../outside/x"})
        archives.push_back({"hostile-" + std::to_string(k++), {{"top/first.txt", "1"}, {name, "x"}, {"top/after.txt", "2"}}});

    for (const archive& a : archives)
        if (!testing_zip::write((out / "unzip" / (a.name + ".zip")).string(), a.items)) {
            std::cerr << "cannot write " << a.name << "\n";
            return 1;
        }
    return 0;
}
