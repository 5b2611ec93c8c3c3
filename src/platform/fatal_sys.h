// What the launcher log and the fault handling need from the system; one file per system implements it.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrin::sys {

// Appends bytes to the file with one write, creating it (0644) when missing; failures are silent.
void appendLog(const std::filesystem::path& path, std::string_view bytes);

// The local zone's offset from UTC, in seconds, at the given time.
long localOffset(long long unixSeconds);

// Per-thread set-up so that a fault on this thread reaches the crash handler (an alternate signal
// stack, so that even a stack overflow is reported).
void prepareThread();

} // namespace ostrin::sys

namespace ostrin {

// Writes the RFC 3339 form of a time (whole seconds; Z for a zero offset) into out, which must hold
// 26 bytes, and returns the length. Plain arithmetic, so that a signal handler can use it.
int formatTime(char* out, long long unixSeconds, long offsetSeconds);

// The readable form of a mangled C++ name; the name itself when it does not demangle.
std::string demangle(const char* mangled);

} // namespace ostrin
