// What the fuzz targets share: a check that stops the run with its reason, so that libFuzzer keeps
// the input as a crash, and the input as text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

inline void check(bool ok, const char* what, std::source_location at = std::source_location::current()) {
    if (ok) return;
    std::fprintf(stderr, "%s:%u: check failed: %s\n", at.file_name(), unsigned(at.line()), what);
    std::abort();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
