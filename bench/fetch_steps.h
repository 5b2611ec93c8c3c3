// What bench/fetch and its Windows program (bench/fetch_windows.cpp, run under Wine) both do, so
// that the two halves time the same code: the download alone as fetch() downloads, one httpGet
// whose body goes to a file as it comes; and the count of what an unpacking left, to check it
// against the archive.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "net/http.h"

namespace bench_fetch {

// Downloads url into file; false when the file cannot be made or written, or the answer is not 200.
// pieces, when given, counts the pieces the HTTP backend handed over.
inline bool download(const std::string& url, const std::string& file, size_t* pieces = nullptr) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    ostrin::httpSink sink;
    sink.body = [&](std::string_view p) -> ostrin::Result<void> {
        if (pieces) ++*pieces;
        if (std::fwrite(p.data(), 1, p.size(), f) != p.size()) return ostrin::fail("write");
        return {};
    };
    auto st = ostrin::httpGet({url, 0, {}}, sink);
    bool closed = std::fclose(f) == 0;
    return closed && st && st->code == 200;
}

// Files and their bytes under dir.
inline std::pair<size_t, uint64_t> count(const std::filesystem::path& dir) {
    size_t files = 0;
    uint64_t bytes = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) ++files, bytes += e.file_size();
    return {files, bytes};
}

} // namespace bench_fetch
