// Whole files in tests, the same on every system: the path is a std::filesystem path, which the
// library opens through the wide interface on Windows, so a name in any script reads.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testing_files {

// The file's bytes, exactly; empty when it cannot be read. Files the system makes up as they are
// read (/proc) come whole too.
inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace testing_files
