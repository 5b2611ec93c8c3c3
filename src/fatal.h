// The launcher's own log, the one fatal end of the program, and the guard that turns any fault on
// any thread into that end: a "panic" entry with the stack trace, a "stopped" entry, an error box,
// exit status 1. Nothing here ever reports a failure of its own: the log is best effort.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "error.h"

namespace ostrin {

// The user configuration folder: $XDG_CONFIG_HOME or ~/.config (the roaming application-data folder on
// Windows); none when it cannot be determined.
std::optional<std::filesystem::path> configDir();

// Full path of the launcher log. Creates its folder (and missing parents) on the way, ignoring failure.
std::filesystem::path logPath();

// Appends one entry, "<local RFC 3339 time> <message>\n", with a single write.
void note(std::string_view message);

// Clean-up that must not be left to a background task, for the ends of the program that do not
// wait for its tasks: atLeave registers a function (once per function), leaving runs them all. The
// close path and fatal call leaving just before they end the process.
void atLeave(void (*fn)());
void leaving();

// Logs "stopped: ", writes the text to standard error, shows the error box and ends the process
// with status 1 without any clean-up but leaving().
[[noreturn]] void fatal(const Error& err);

// A modal error box with the given text; returns once it is dismissed, or at once when it cannot be shown.
void alert(std::string_view text);

// The stack trace of the calling thread, one frame a line.
std::string stackTrace();

// Logs the fault with the stack trace, then fatal.
[[noreturn]] void panic(std::string_view fault);

std::string describeException(const std::exception& e);

// Runs body and turns an exception escaping it into panic.
template <class F> void guard(F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (const std::exception& e) {
        panic(describeException(e));
    } catch (...) {
        panic("unknown exception");
    }
}

// Starts body on a background thread of its own, under guard and the crash handler.
void task(std::function<void()> body);

// Catches fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on every thread: the handler writes
// the panic and stopped entries with async-signal-safe calls only, then shows the box from a fresh
// copy of the program (see crashBoxChild) and exits with status 1. Call once, early.
void installCrashHandler();

// True when this process was started by the crash handler only to show its box; it has shown it.
// Every program that installs the crash handler calls this first thing in main.
bool crashBoxChild();

} // namespace ostrin
