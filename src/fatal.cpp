// The launcher log and the fatal end, shared by every system. The log keeps no state: every entry
// opens the file, appends with one write and closes it, so threads never interleave within an entry.
#include "fatal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "build.h"
#include "paths.h"
#include "platform/env.h"
#include "platform/fatal_sys.h"

namespace ostrin {

// Finds where the log lives, stamps and appends its entries, and carries any fault through to the
// end of the process. A caught exception goes from guard to panic, which logs the stack trace, and
// on to fatal, which runs the registered clean-up, logs again, shows the box and exits. The
// clean-up list is the state shared between threads, under its own mutex. Background tasks are
// detached, so clean-up that must happen has to be registered before the end comes.
std::optional<std::filesystem::path> configDir() {
    auto env = [](const char* name) { return getEnv(name).value_or(""); };
    if constexpr (windows) {
        std::string appData = env("AppData");
        if (appData.empty()) return std::nullopt;
        return toPath(appData);
    }
    std::filesystem::path xdg = env("XDG_CONFIG_HOME");
    if (!xdg.empty()) {
        if (xdg.is_relative()) return std::nullopt; // a relative one would follow the working folder
        return xdg;
    }
    std::string home = env("HOME");
    if (home.empty()) return std::nullopt;
    return std::filesystem::path(home) / ".config";
}

std::filesystem::path logPath() {
    std::error_code ec;
    std::filesystem::path dir;
    // Without a configuration folder the log goes under the temporary one. Errors land in ec
    // unread, so logging goes on regardless.
    if (auto cfg = configDir())
        dir = *cfg;
    else
        dir = std::filesystem::temp_directory_path(ec);
    dir /= "ostrin-launcher";
    std::filesystem::create_directories(dir, ec);
    return dir / "launcher.log";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
static void civil(long long days, long long& y, unsigned& m, unsigned& d) {
    // Counts from 0000-03-01 instead, so a leap day falls last in its year. Day 0 becomes 719468:
    // era 4, year 369 of it, day 306, hence 1 January 1970.
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned doe = unsigned(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next civil
    // year.
    y = (long long)yoe + era * 400 + (m <= 2);
}

int formatTime(char* out, long long t, long off) {
    long long local = t + off;
    // Rounds down, not towards zero: local -1 gives day -1 and second 86399, which is 23:59:59 on
    // 1969-12-31.
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long long secs = local - days * 86400;
    long long y;
    unsigned mo, d;
    civil(days, y, mo, d);
    char* p = out;
    auto num = [&p](long long v, int width) {
        for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = char('0' + v % 10);
        p += width;
    };
    num(y, 4), *p++ = '-', num(mo, 2), *p++ = '-', num(d, 2), *p++ = 'T';
    num(secs / 3600, 2), *p++ = ':', num(secs / 60 % 60, 2), *p++ = ':', num(secs % 60, 2);
    if (off == 0) {
        *p++ = 'Z';
    } else {
        long a = off < 0 ? -off : off;
        *p++ = off < 0 ? '-' : '+';
        num(a / 3600, 2), *p++ = ':', num(a / 60 % 60, 2);
    }
    // No NUL is written, so callers need this length; a four-digit year with an offset takes 25
    // characters.
    return int(p - out);
}

void note(std::string_view message) {
    long long now = std::time(nullptr);
    char stamp[32];
    int n = formatTime(stamp, now, sys::localOffset(now));
    std::string entry;
    entry.reserve(n + 2 + message.size());
    entry.append(stamp, n).append(1, ' ').append(message).append(1, '\n');
    sys::appendLog(logPath(), entry);
}

namespace {
std::mutex leaveMu;
std::vector<void (*)()> leaveFns;
} // namespace

void atLeave(void (*fn)()) {
    std::lock_guard lock(leaveMu);
    // Registering again is harmless, which lets fetch's temporary file do so each time it is
    // created.
    if (std::ranges::find(leaveFns, fn) == leaveFns.end()) leaveFns.push_back(fn);
}

void leaving() {
    std::vector<void (*)()> fns;
    {
        std::lock_guard lock(leaveMu);
        // The functions run from a copy with the mutex released, so one that calls atLeave does
        // not deadlock.
        fns = leaveFns;
    }
    for (auto fn : fns) fn();
}

[[noreturn]] void fatal(const Error& err) {
    // Comes before the box, which may wait long for the player; _Exit below runs no destructors.
    leaving();
    note("stopped: " + err.text);
    std::fprintf(stderr, "%s\n", err.text.c_str());
    std::fflush(stderr);
    alert("The installer stopped: " + err.text + "\n\nDetails: " + fromPath(logPath()));
    std::_Exit(1);
}

std::string demangle(const char* mangled) {
    int status = 0;
    // The demangler allocates with malloc, hence std::free; on failure the mangled name is
    // returned instead.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 ? name.get() : mangled;
}

std::string describeException(const std::exception& e) { return demangle(typeid(e).name()) + ": " + e.what(); }

[[noreturn]] void panic(std::string_view fault) {
    note("panic: " + std::string(fault) + "\n" + stackTrace());
    fatal(Error(std::string(fault)));
}

void task(std::function<void()> body) {
    // The closure owns body, since the detached thread outlives this call.
    std::thread([body = std::move(body)] {
        sys::prepareThread();
        guard(body);
    }).detach();
}

} // namespace ostrin
