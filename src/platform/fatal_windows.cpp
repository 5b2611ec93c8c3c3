// The Windows side of the launcher log and of fault handling.
// A fault that nothing catches (an access violation, a stack overflow, abort) arrives at the
// unhandled-exception filter or the SIGABRT handler, on the faulting thread. The panic entry is
// written there from prepared buffers with plain system calls; the rest of the fatal end (the
// stopped entry, the box, exit status 1) runs on a fresh thread, because the faulting thread's
// stack may be used up. Stack traces walk the x64 unwind data: every function has it, so no
// frame pointers or debug symbols are needed, and a frame reads as module+offset.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include "fatal.h"
#include "platform/fatal_sys.h"
#include "platform/winsys.h"

namespace ostrin {

namespace {
// The zone offset as last seen outside the fault handlers, which do not ask for it.
std::atomic<long> localOffsetCache{0};
} // namespace

namespace sys {

void appendLog(const std::filesystem::path& path, std::string_view bytes) {
    // FILE_APPEND_DATA alone: every write lands at the end, also against other writers.
    win::Handle f(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return;
    DWORD put = 0;
    WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
}

long localOffset(long long t) {
    // FILETIME: 100-nanosecond steps since 1601-01-01
    ULARGE_INTEGER u;
    u.QuadPart = static_cast<ULONGLONG>(t + 11644473600LL) * 10000000ULL;
    FILETIME ft{u.LowPart, u.HighPart}, lft;
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &lft))
        return 0;
    ULARGE_INTEGER l{{lft.dwLowDateTime, lft.dwHighDateTime}};
    long off = static_cast<long>((static_cast<long long>(l.QuadPart) - static_cast<long long>(u.QuadPart)) / 10000000);
    localOffsetCache = off;
    return off;
}

void prepareThread() {
    // Stack kept back for the filter, so that even a stack overflow is reported.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    // No "There is no disk in the drive" box while the launcher's own threads look at folders; this
    // thread's mode only, which no started program inherits.
    SetThreadErrorMode(GetThreadErrorMode() | SEM_FAILCRITICALERRORS, nullptr);
}

} // namespace sys

namespace {

// ---- stack traces --------------------------------------------------------------------------------

// The return addresses of the stack that ctx describes, innermost first.
int walk(CONTEXT ctx, void** frames, int max) {
    int n = 0;
    for (int step = 0; n < max && step < 2 * max; ++step) {
        if (ctx.Rip)
            frames[n++] = reinterpret_cast<void*>(ctx.Rip);
        else if (n > 0)
            break;
        DWORD64 base = 0;
        PRUNTIME_FUNCTION fn = RtlLookupFunctionEntry(ctx.Rip, &base, nullptr);
        if (fn) {
            void* handlerData = nullptr;
            DWORD64 frame = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, ctx.Rip, fn, &ctx, &handlerData, &frame, nullptr);
        } else {
            // no unwind data: a leaf function, or a call through a bad pointer; the return
            // address is on top of the stack
            ctx.Rip = *reinterpret_cast<DWORD64*>(ctx.Rsp);
            ctx.Rsp += 8;
        }
    }
    return n;
}

// A bounded appender into a fixed buffer, for the fault handlers.
struct buf {
    char* p;
    char* end;
    void put(const char* s, std::size_t n) {
        if (n > std::size_t(end - p)) n = std::size_t(end - p);
        std::memcpy(p, s, n);
        p += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void hex(std::uintptr_t v, int digits) {
        char h[2 + 16];
        h[0] = '0', h[1] = 'x';
        for (int i = digits + 1; i >= 2; --i, v >>= 4) h[i] = "0123456789abcdef"[v & 15];
        put(h, std::size_t(digits) + 2);
    }
    // a number without leading zeros
    void shortHex(std::uintptr_t v) {
        int digits = 1;
        while (digits < 16 && (v >> (4 * digits))) ++digits;
        hex(v, digits);
    }
};

// One line per frame, "module+0xoffset", or the bare address outside every module.
void formatFrames(buf& b, void* const* frames, int n) {
    for (int i = 0; i < n; ++i) {
        if (i > 0) b.put("\n");
        HMODULE mod = nullptr;
        wchar_t wname[MAX_PATH];
        DWORD len = 0;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &mod))
            len = GetModuleFileNameW(mod, wname, MAX_PATH);
        if (len == 0 || len >= MAX_PATH) {
            b.hex(reinterpret_cast<std::uintptr_t>(frames[i]), 16);
            continue;
        }
        DWORD start = len;
        while (start > 0 && wname[start - 1] != L'\\' && wname[start - 1] != L'/') --start;
        char name[MAX_PATH * 3];
        int k = WideCharToMultiByte(CP_UTF8, 0, wname + start, static_cast<int>(len - start), name, sizeof name,
                                    nullptr, nullptr);
        b.put(name, k > 0 ? std::size_t(k) : 0);
        b.put("+");
        b.shortHex(reinterpret_cast<std::uintptr_t>(frames[i]) - reinterpret_cast<std::uintptr_t>(mod));
    }
}

// ---- the fault handlers --------------------------------------------------------------------------

// What the handlers need, made ready while the program is healthy.
wchar_t logFile[MAX_PATH * 4];
std::atomic<DWORD> reporter{0}; // the thread that reports a fault; 0 while none does
char fault[256];
char entry[64 * 1024];

[[noreturn]] void report(const CONTEXT& ctx) {
    void* frames[64];
    int n = walk(ctx, frames, 64);

    buf e{entry, entry + sizeof entry};
    char stamp[32];
    e.put(stamp, std::size_t(formatTime(stamp, std::time(nullptr), localOffsetCache.load())));
    e.put(" panic: ");
    e.put(fault);
    e.put("\n");
    formatFrames(e, frames, n);
    if (e.p == e.end) --e.p; // room for the line feed
    e.put("\n");
    if (logFile[0]) {
        win::Handle f(CreateFileW(logFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD put = 0;
        if (f) WriteFile(f.get(), entry, static_cast<DWORD>(e.p - entry), &put, nullptr);
    }

    // The stopped entry and the box on a thread with a whole stack; fatal ends the process.
    auto end = [](void*) -> DWORD { fatal(Error(fault)); };
    win::Handle t(CreateThread(nullptr, 256 * 1024, end, nullptr, 0, nullptr));
    if (t) WaitForSingleObject(t.get(), INFINITE);
    fatal(Error(fault));
}

// Claims the report for this thread. A second fault on the reporting thread ends the process at
// once; a fault on another thread waits, since the process ends with the first report.
void claim() {
    DWORD self = GetCurrentThreadId(), none = 0;
    if (reporter.compare_exchange_strong(none, self)) return;
    if (none == self) TerminateProcess(GetCurrentProcess(), 1);
    for (;;) Sleep(INFINITE);
}

const char* exceptionName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION: return "invalid floating-point operation";
    default: return "unhandled exception";
    }
}

LONG WINAPI onException(EXCEPTION_POINTERS* ep) {
    claim();
    const EXCEPTION_RECORD& r = *ep->ExceptionRecord;
    buf f{fault, fault + sizeof fault - 1};
    f.put("exception ");
    f.hex(r.ExceptionCode, 8);
    f.put(": ");
    f.put(exceptionName(r.ExceptionCode));
    if ((r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || r.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        r.NumberParameters >= 2) {
        f.put(" at address "); // the address that could not be read or written
        f.hex(r.ExceptionInformation[1], 16);
    }
    *f.p = 0;
    report(*ep->ContextRecord);
}

void onAbort(int) {
    claim();
    std::strcpy(fault, "signal SIGABRT: abort");
    CONTEXT ctx{};
    RtlCaptureContext(&ctx);
    report(ctx);
}

} // namespace

std::string stackTrace() {
    CONTEXT ctx{};
    RtlCaptureContext(&ctx);
    void* frames[64];
    int n = walk(ctx, frames, 64);
    char text[16 * 1024];
    buf b{text, text + sizeof text};
    // frame 0 is this function
    if (n > 1) formatFrames(b, frames + 1, n - 1);
    return std::string(text, b.p);
}

void installCrashHandler() {
    std::wstring path = logPath().wstring();
    if (path.size() < std::size(logFile)) std::wmemcpy(logFile, path.c_str(), path.size() + 1);
    sys::localOffset(std::time(nullptr));
    sys::prepareThread();
    // No process-wide error mode: the setup and the games inherit the process's (GetErrorMode), and
    // must keep the system's boxes for a missing DLL and its crash reports. A crash of the launcher
    // itself never reaches the system's box anyway: onException ends the process with its own.
    SetUnhandledExceptionFilter(onException);
    std::signal(SIGABRT, onAbort);
}

// The box is shown by the faulting process itself (see report), never by a fresh copy.
bool crashBoxChild() { return false; }

} // namespace ostrin
