// The POSIX side of the launcher log and of fault handling.
// A fatal signal is reported from inside its handler, so everything there is async-signal-safe:
// the log path and a scratch file for the trace are prepared beforehand, the entries are formatted
// by hand into static buffers, and the error box is shown by a fresh copy of the program (fork and
// exec are safe; showing a box in a process whose heap may be broken is not).
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fatal.h"
#include "platform/fatal_sys.h"

extern char** environ;

namespace ostrin {

namespace {
// The zone offset as last seen outside the handler, which cannot ask for it.
std::atomic<long> localOffsetCache{0};
} // namespace

namespace sys {

void appendLog(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}

long localOffset(long long t) {
    time_t tt = time_t(t);
    std::tm lt{};
    if (!localtime_r(&tt, &lt)) return 0;
    localOffsetCache = lt.tm_gmtoff;
    return lt.tm_gmtoff;
}

void prepareThread() {
    // An alternate stack per thread, freed when the thread ends (after switching it off).
    struct altStack {
        std::unique_ptr<char[]> mem;
        altStack() : mem(new char[64 * 1024]) {
            stack_t ss{};
            ss.ss_sp = mem.get();
            ss.ss_size = 64 * 1024;
            sigaltstack(&ss, nullptr);
        }
        ~altStack() {
            stack_t ss{};
            ss.ss_flags = SS_DISABLE;
            sigaltstack(&ss, nullptr);
        }
    };
    thread_local altStack stack;
}

} // namespace sys

std::string stackTrace() {
    void* frames[64];
    int n = backtrace(frames, 64);
    std::unique_ptr<char*, decltype(&std::free)> syms(backtrace_symbols(frames, n), &std::free);
    std::string out;
    // frame 0 is this function
    for (int i = 1; i < n && syms; ++i) {
        std::string line = syms.get()[i];
        // "file(mangled+0x12) [0x...]": show the function's readable name
        auto open = line.find('('), plus = line.find('+', open);
        if (open != line.npos && plus != line.npos && plus > open + 1)
            line.replace(open + 1, plus - open - 1, demangle(line.substr(open + 1, plus - open - 1).c_str()));
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

namespace {

// What the handler needs, made ready while the program is healthy.
char logFile[4096];
int traceFd = -1; // scratch file for the trace
std::atomic<bool> crashing{false};
const char boxVar[] = "OSTRIN_LAUNCHER_CRASH_BOX";
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// A bounded appender into a static buffer.
struct buf {
    char* p;
    char* end;
    void put(const char* s, std::size_t n) {
        if (n > std::size_t(end - p)) n = std::size_t(end - p);
        std::memcpy(p, s, n);
        p += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void hex(std::uintptr_t v) {
        char h[2 + 16];
        h[0] = '0', h[1] = 'x';
        for (int i = 17; i >= 2; --i, v >>= 4) h[i] = "0123456789abcdef"[v & 15];
        put(h, sizeof h);
    }
};

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV: segmentation violation";
    case SIGBUS: return "SIGBUS: bus error";
    case SIGFPE: return "SIGFPE: arithmetic fault";
    case SIGILL: return "SIGILL: illegal instruction";
    case SIGABRT: return "SIGABRT: abort";
    default: return "fatal signal";
    }
}

void onFault(int sig, siginfo_t* info, void*) {
    if (crashing.exchange(true)) {
        for (;;) pause(); // another thread is already reporting; the process ends with it
    }
    static char fault[256];
    buf f{fault, fault + sizeof fault - 1};
    f.put("signal ");
    f.put(signalName(sig));
    if (sig != SIGABRT) {
        f.put(" at address ");
        f.hex(std::uintptr_t(info->si_addr));
    }
    *f.p = 0;

    static char trace[48 * 1024];
    std::size_t traceLen = 0;
    // a file that cannot be emptied would give the last fault's trace too: then none is told
    if (traceFd >= 0 && ftruncate(traceFd, 0) == 0) {
        void* frames[64];
        int n = backtrace(frames, 64);
        backtrace_symbols_fd(frames, n, traceFd);
        ssize_t r = pread(traceFd, trace, sizeof trace, 0);
        traceLen = r > 0 ? std::size_t(r) : 0;
        while (traceLen && trace[traceLen - 1] == '\n') --traceLen;
    }

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    static char entry[sizeof trace + 1024];
    auto write = [&](std::initializer_list<std::pair<const char*, std::size_t>> parts) {
        buf e{entry, entry + sizeof entry - 1};
        char stamp[32];
        e.put(stamp, formatTime(stamp, now.tv_sec, localOffsetCache.load()));
        e.put(" ");
        for (auto [s, n] : parts) e.put(s, n);
        e.put("\n");
        int fd = ::open(logFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, entry, std::size_t(e.p - entry));
            ::close(fd);
        }
    };
    std::size_t faultLen = std::strlen(fault);
    write({{"panic: ", 7}, {fault, faultLen}, {"\n", 1}, {trace, traceLen}});
    write({{"stopped: ", 9}, {fault, faultLen}});
    (void)!::write(2, fault, faultLen);
    (void)!::write(2, "\n", 1);

    // The box, from a fresh copy of the program that only shows it.
    static char boxEnv[sizeof boxVar + 512 + sizeof logFile];
    buf b{boxEnv, boxEnv + sizeof boxEnv - 1};
    b.put(boxVar);
    b.put("=The installer stopped: ");
    b.put(fault);
    b.put("\n\nDetails: ");
    b.put(logFile);
    *b.p = 0;
    static char* envp[1024];
    std::size_t k = 0;
    for (char** e = environ; e && *e && k < 1022; ++e)
        if (std::strncmp(*e, boxVar, sizeof boxVar - 1) != 0) envp[k++] = *e;
    envp[k++] = boxEnv;
    envp[k] = nullptr;
    pid_t pid = fork();
    if (pid == 0) {
        char arg0[] = "ostrin-launcher";
        char* argv[] = {arg0, nullptr};
        execve("/proc/self/exe", argv, envp);
        _exit(127);
    }
    if (pid > 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    _exit(1);
}

} // namespace

void installCrashHandler() {
    std::string path = logPath().string();
    if (path.size() < sizeof logFile) std::memcpy(logFile, path.c_str(), path.size() + 1);
    sys::localOffset(std::time(nullptr));
    traceFd = memfd_create("ostrin-trace", MFD_CLOEXEC);
    // the first backtrace loads the unwinder, which is not safe inside a handler
    void* warm[2];
    backtrace(warm, 2);
    sys::prepareThread();
    struct sigaction sa {};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // a second fault inside the handler then ends the process at once instead of re-entering it
    sigemptyset(&sa.sa_mask);
    for (int sig : fatalSignals) sigaddset(&sa.sa_mask, sig);
    for (int sig : fatalSignals) sigaction(sig, &sa, nullptr);
}

bool crashBoxChild() {
    const char* text = std::getenv(boxVar);
    if (!text) return false;
    alert(text);
    return true;
}

} // namespace ostrin
