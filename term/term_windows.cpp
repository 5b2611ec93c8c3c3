// The process runner on Windows: a pseudo console, a job object, a waiter thread.
// The program is created suspended, put into a job that kills everything in it when its
// handle closes, and only then resumed, so every child it starts is in the job unless it
// asks to leave. After a normal end the job loses kill-on-close before its handle is
// closed, so windows the program opened survive.
//
// The job allows breakaway: a child started with CREATE_BREAKAWAY_FROM_JOB leaves it, and
// it and what it starts outlive a kill. A setup may start an installer of a system
// component (a runtime, a toolchain) that way on purpose; without the allowance Windows
// refuses that start with ERROR_ACCESS_DENIED and the setup fails, and killing such an
// installer halfway could leave the component half installed. Children that do not ask
// (the job sets no silent breakaway) stay in it and end with it.
//
// How a started program ends, and where each way is handled:
//   [exit]  it exits by itself: the waiter takes the code, disarms and closes the job,
//           releases the pseudo console (which ends the output stream).
//   [kill]  Kill terminates the job (or, when there is no job, runs taskkill, which walks
//           parent ids and so ends what broke away too); then [exit].
//   [drop]  the Proc is destroyed without Wait: the destructor kills and waits.
//   [gone]  the launcher itself ends: the system closes the job handle, kill-on-close
//           ends everything in the job.
// The pseudo console's declarations come with Windows 10 1809 (NTDDI_WIN10_RS5); its
// functions are still looked up at run time, see console().
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000006
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <memory>
#include <mutex>
#include <thread>

#include "term/answer.h"
#include "term/cmdline.h"
#include "term/term.h"

static_assert(PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE == 0x00020016);

namespace term {
namespace {

constexpr DWORD limitKillOnClose = 0x2000; // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
constexpr DWORD limitBreakawayOk = 0x800;  // JOB_OBJECT_LIMIT_BREAKAWAY_OK
// CREATE_DEFAULT_ERROR_MODE: a child inherits its parent's error mode (GetErrorMode), and the
// setup's tree must get the system's default whatever the launcher's own, so that a missing
// DLL shows Windows' message and a crash gets its report instead of a silent failure.
constexpr DWORD startFlags =
    EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_DEFAULT_ERROR_MODE;
constexpr DWORD killedCode = 1; // exit code of a tree the runner terminates

// Owns one handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& o) noexcept : h(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h; }
    HANDLE release() { return std::exchange(h, nullptr); }
    void reset(HANDLE n = nullptr) {
        if (h) CloseHandle(h);
        h = n;
    }
    explicit operator bool() const { return h != nullptr; }

private:
    HANDLE h = nullptr;
};

std::wstring wide(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The system's text for an error code, without its line end.
std::string systemError(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string lastError() { return systemError(GetLastError()); }
std::string hresultError(HRESULT hr) { return systemError(static_cast<DWORD>(hr)); }

// ---------------------------------------------------------------------------
// Finding the program
// ---------------------------------------------------------------------------

bool isFile(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

std::vector<std::wstring> pathExts() {
    wchar_t buf[1024];
    DWORD n = GetEnvironmentVariableW(L"PATHEXT", buf, 1024);
    std::wstring list = n > 0 && n < 1024 ? std::wstring(buf, n) : L".com;.exe;.bat;.cmd";
    std::vector<std::wstring> exts;
    for (std::size_t i = 0; i <= list.size();) {
        std::size_t j = std::min(list.find(L';', i), list.size());
        std::wstring e = lower(list.substr(i, j - i));
        if (!e.empty()) exts.push_back(e.front() == L'.' ? e : L"." + e);
        i = j + 1;
    }
    return exts;
}

// A path taken as it is when it has an extension and exists, else with each of the
// executable extensions tried in turn.
std::wstring withExtension(const std::wstring& file, const std::vector<std::wstring>& exts) {
    std::size_t sep = file.find_last_of(L"\\/");
    std::size_t dot = file.find_last_of(L'.');
    bool hasExt = dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep);
    if (hasExt && isFile(file)) return file;
    for (const auto& e : exts)
        if (isFile(file + e)) return file + e;
    return {};
}

bool absolute(const std::wstring& p) {
    return (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) ||
           (p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/'));
}

// A name with a separator is taken relative to dir unless absolute; a bare name is
// searched along PATH. The current folder is never searched.
std::expected<std::wstring, std::string> findProgram(const std::string& dir, const std::string& name) {
    auto exts = pathExts();
    std::wstring w = wide(name);
    if (w.find_first_of(L"\\/") != std::wstring::npos) {
        if (!absolute(w)) w = wide(dir) + L"\\" + w;
        std::wstring found = withExtension(w, exts);
        if (found.empty()) return std::unexpected("exec: \"" + name + "\": file does not exist");
        wchar_t full[MAX_PATH * 4];
        DWORD n = GetFullPathNameW(found.c_str(), MAX_PATH * 4, full, nullptr);
        return n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : found;
    }
    if (!name.empty()) {
        std::vector<wchar_t> buf(32768);
        DWORD n = GetEnvironmentVariableW(L"PATH", buf.data(), static_cast<DWORD>(buf.size()));
        std::wstring list = n > 0 && n < buf.size() ? std::wstring(buf.data(), n) : L"";
        for (std::size_t i = 0; i <= list.size();) {
            std::size_t j = std::min(list.find(L';', i), list.size());
            std::wstring entry = list.substr(i, j - i);
            i = j + 1;
            if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
                entry = entry.substr(1, entry.size() - 2);
            if (entry.empty() || !absolute(entry)) continue;
            std::wstring found = withExtension(entry + L"\\" + w, exts);
            if (!found.empty()) return found;
        }
    }
    return std::unexpected("exec: \"" + name + "\": executable file not found in %PATH%");
}

// What CreateProcessW gets for a found program: the application to run and its command line.
struct Launch {
    std::wstring application; // empty: the command line's first word names the program
    std::wstring line;
};

// A batch file runs in cmd.exe of the system folder, named in full so that no cmd.exe
// along PATH or in the working folder is taken; the command line is built for cmd's
// parsing (cmdline.h). Any other program gets the C runtime's form. An argument that
// cannot be passed is refused here, before anything is made.
std::expected<Launch, std::string> launch(const std::wstring& program, const std::vector<std::string>& args) {
    auto line = programLine(narrow(program), args);
    if (!line) return std::unexpected(line.error());
    if (!isBatch(narrow(program))) return Launch{{}, wide(*line)};
    UINT size = GetSystemDirectoryW(nullptr, 0); // counts the terminating NUL
    std::wstring sys(size, L'\0');
    UINT n = size ? GetSystemDirectoryW(sys.data(), size) : 0;
    if (n == 0 || n >= size) return std::unexpected("the system folder: " + lastError());
    sys.resize(n);
    return Launch{sys + L"\\cmd.exe", wide(*line)};
}

// ---------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------

// Breakaway stays allowed in both states (see the top of the file).
std::expected<void, std::string> setJobLimits(HANDLE job, bool killOnClose) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = killOnClose ? (limitKillOnClose | limitBreakawayOk) : limitBreakawayOk;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info))
        return std::unexpected(lastError());
    return {};
}

// A job that holds the process and kills it, and all it starts that stays in the job, when
// the job's handle closes. None when any step fails: the process then runs without one.
Handle newJob(HANDLE process) {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job || !setJobLimits(job.get(), true) || !AssignProcessToJobObject(job.get(), process)) return {};
    return job;
}

// ---------------------------------------------------------------------------
// The pseudo console, looked up at run time: a Windows older than 10 1809 has none,
// and a program linked against it directly would not even load there.
// ---------------------------------------------------------------------------

using CreatePC = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, HPCON*);
using ClosePC = void(WINAPI*)(HPCON);

struct Console {
    CreatePC create = nullptr;
    ClosePC close = nullptr;
};

const Console& console() {
    static const Console c = [] {
        Console c;
        if (HMODULE k = GetModuleHandleW(L"kernel32.dll")) {
            c.create = reinterpret_cast<CreatePC>(reinterpret_cast<void*>(GetProcAddress(k, "CreatePseudoConsole")));
            c.close = reinterpret_cast<ClosePC>(reinterpret_cast<void*>(GetProcAddress(k, "ClosePseudoConsole")));
        }
        return c;
    }();
    return c;
}

// Owns a pseudo console.
class PseudoConsole {
public:
    PseudoConsole() = default;
    explicit PseudoConsole(HPCON h) : h(h) {}
    PseudoConsole(PseudoConsole&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
    PseudoConsole& operator=(PseudoConsole&& o) noexcept {
        reset();
        h = std::exchange(o.h, nullptr);
        return *this;
    }
    ~PseudoConsole() { reset(); }
    HPCON get() const { return h; }
    // Closing it ends the output stream once what it still holds has been read.
    void reset() {
        if (h) console().close(h);
        h = nullptr;
    }

private:
    HPCON h = nullptr;
};

// Owns a process-and-thread attribute list.
class AttrList {
public:
    explicit AttrList(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        mem = std::make_unique<char[]>(size);
        auto* l = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(mem.get());
        if (InitializeProcThreadAttributeList(l, count, 0, &size)) list = l;
    }
    ~AttrList() {
        if (list) DeleteProcThreadAttributeList(list);
    }
    AttrList(const AttrList&) = delete;
    AttrList& operator=(const AttrList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list; }

private:
    std::unique_ptr<char[]> mem;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// Proc
// ---------------------------------------------------------------------------

struct Proc::State {
    // Owned by the waiter from the start on. Declared first so that on a failed start
    // the streams close before the console: releasing a console whose output nobody
    // reads can block.
    PseudoConsole hpc;
    Handle process;

    Handle conin;  // keys for the program
    Handle conout; // the console's output
    DWORD pid = 0;
    std::thread waiter;

    std::mutex mu; // orders a kill against the end: guards ended and the job's life
    bool ended = false;
    Handle job;
    DWORD code = 0;

    Answerer answerer; // Read's own: the terminal queries found in the output

    // Replies to the queries in what was just read, on the console's input. The pseudo
    // console reads that pipe all the time on a thread of its own, whatever the program
    // does, so a reply of a few bytes never holds the reader up. A failed write is left
    // alone: the console is closing, and nobody waits for the reply any more.
    void reply(std::string_view read) {
        std::string r = answerer.Answer(read);
        for (std::size_t done = 0; done < r.size() && conin;) {
            DWORD put = 0;
            if (!WriteFile(conin.get(), r.data() + done, static_cast<DWORD>(r.size() - done), &put, nullptr) || !put)
                break;
            done += put;
        }
    }

    // The waiter. [exit]
    void wait() {
        WaitForSingleObject(process.get(), INFINITE);
        DWORD c = 0;
        if (GetExitCodeProcess(process.get(), &c)) code = c;
        {
            std::lock_guard lock(mu);
            ended = true;
            if (job) {
                // Disarm first: closing an armed job would kill what the program left running.
                (void)setJobLimits(job.get(), false);
                job.reset();
            }
        }
        process.reset();
        hpc.reset();
    }
};

Proc::Proc(std::unique_ptr<State> s) : st(std::move(s)) {}

Proc::~Proc() {
    if (st && st->waiter.joinable()) {
        Kill(); // [drop]
        // Nobody reads the output any more: close it, so the waiter's release of the
        // console cannot block on a full pipe.
        st->conout.reset();
        st->conin.reset();
        st->waiter.join();
    }
}

std::uint64_t Proc::Pid() const { return st->pid; }

void Proc::Kill() {
    std::lock_guard lock(st->mu); // held while taskkill runs, so the end waits for it
    if (st->ended) return;
    if (st->job) {
        TerminateJobObject(st->job.get(), killedCode); // [kill]
        return;
    }
    (void)Command{"taskkill", {"/T", "/F", "/PID", std::to_string(st->pid)}, {}}.Run();
}

std::expected<std::size_t, std::string> Proc::Read(std::span<char> buf) {
    if (!st->conout) return 0;
    for (;;) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
        if (!ReadFile(st->conout.get(), buf.data(), want, &got, nullptr)) {
            DWORD e = GetLastError();
            if (e == ERROR_BROKEN_PIPE) return 0; // the console was released and everything read
            return std::unexpected(systemError(e));
        }
        if (got > 0) st->reply(std::string_view(buf.data(), got));
        if (got > 0 || buf.empty()) return got;
    }
}

std::expected<std::size_t, std::string> Proc::Write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!st->conin) return std::unexpected(std::string("the console is closed"));
        DWORD put = 0;
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!WriteFile(st->conin.get(), bytes.data() + done, n, &put, nullptr)) return std::unexpected(lastError());
        done += put;
    }
    return done;
}

std::int64_t Proc::Wait() {
    if (st->waiter.joinable()) st->waiter.join();
    st->conin.reset();
    st->conout.reset();
    return static_cast<std::int64_t>(st->code);
}

// ---------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------

std::expected<std::unique_ptr<Proc>, std::string> Start(const std::string& dir, const std::string& name,
                                                        const std::vector<std::string>& args) {
    auto program = findProgram(dir, name);
    if (!program) return std::unexpected(program.error());
    auto how = launch(*program, args);
    if (!how) return std::unexpected(how.error());

    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) return std::unexpected(lastError());
    Handle ptyIn(r), ourIn(w);
    if (!CreatePipe(&r, &w, nullptr, 0)) return std::unexpected(lastError());
    Handle ourOut(r), ptyOut(w);

    auto st = std::make_unique<Proc::State>();
    st->conin = std::move(ourIn);
    st->conout = std::move(ourOut);
    HPCON h = nullptr;
    HRESULT hr = E_NOTIMPL;
    if (console().create && console().close)
        hr = console().create(COORD{columns, rows}, ptyIn.get(), ptyOut.get(), 0, &h);
    // The console holds its own references to its ends.
    ptyIn.reset();
    ptyOut.reset();
    if (FAILED(hr))
        return std::unexpected("no pseudo console (Windows 10 1809 or later is needed): " + hresultError(hr));
    st->hpc = PseudoConsole(h);
    // From here on a failure returns with st, whose owners close conin, conout and the
    // console on the way out.

    AttrList attrs(1);
    if (!attrs.get()) return std::unexpected(lastError());
    if (!UpdateProcThreadAttribute(attrs.get(), 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, st->hpc.get(), sizeof(HPCON),
                                   nullptr, nullptr))
        return std::unexpected(lastError());

    // Standard handles left empty: the program takes its streams from the console,
    // never from the launcher.
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.lpAttributeList = attrs.get();

    std::wstring wdir = wide(dir);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(how->application.empty() ? nullptr : how->application.c_str(), how->line.data(), nullptr,
                        nullptr, FALSE, startFlags, nullptr, wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo,
                        &pi))
        return std::unexpected(lastError());
    Handle process(pi.hProcess), thread(pi.hThread);

    // Into the job while still suspended, so nothing it starts can be outside.
    Handle job = newJob(process.get());
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        std::string why = lastError();
        TerminateProcess(process.get(), killedCode);
        return std::unexpected(why);
    }
    thread.reset();

    st->pid = pi.dwProcessId;
    st->process = std::move(process);
    st->job = std::move(job);
    Proc::State* raw = st.get();
    st->waiter = std::thread([raw] { raw->wait(); });
    return std::make_unique<Proc>(std::move(st));
}

// ---------------------------------------------------------------------------
// Command
// ---------------------------------------------------------------------------

namespace {

// The launcher's environment with vars set over it, as a sorted block for CreateProcessW.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& vars) {
    std::vector<std::wstring> entries;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (wchar_t* p = env; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(env);
    }
    auto nameOf = [](const std::wstring& e) {
        std::size_t eq = e.find(L'=', 1); // entries like "=C:=C:\" begin with '='
        return lower(e.substr(0, eq));
    };
    for (const auto& [k, v] : vars) {
        std::wstring key = lower(wide(k));
        std::erase_if(entries, [&](const std::wstring& e) { return nameOf(e) == key; });
        entries.push_back(wide(k) + L"=" + wide(v));
    }
    std::sort(entries.begin(), entries.end(),
              [&](const std::wstring& a, const std::wstring& b) { return nameOf(a) < nameOf(b); });
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

void drain(HANDLE h, std::string& into) {
    char buf[4096];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
}

} // namespace

std::expected<Output, std::string> Command::Run() const {
    auto program = findProgram(".", name);
    if (!program) return std::unexpected(program.error());
    auto how = launch(*program, args);
    if (!how) return std::unexpected(how.error());

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 0)) return std::unexpected(lastError());
    Handle outRead(r), outWrite(w);
    if (!CreatePipe(&r, &w, &inherit, 0)) return std::unexpected(lastError());
    Handle errRead(r), errWrite(w);
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nul(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!nul) return std::unexpected(lastError());

    // Only these three handles are inherited, whatever else the launcher has open.
    AttrList attrs(1);
    HANDLE inherited[3] = {nul.get(), outWrite.get(), errWrite.get()};
    if (!attrs.get() || !UpdateProcThreadAttribute(attrs.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                   sizeof inherited, nullptr, nullptr))
        return std::unexpected(lastError());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = outWrite.get();
    si.StartupInfo.hStdError = errWrite.get();
    si.lpAttributeList = attrs.get();

    std::wstring env = environmentBlock(this->env);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(how->application.empty() ? nullptr : how->application.c_str(), how->line.data(), nullptr,
                        nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                        env.data(), nullptr, &si.StartupInfo, &pi))
        return std::unexpected(lastError());
    Handle process(pi.hProcess), thread(pi.hThread);
    // Only the child holds the write ends now, so the reads end with it.
    outWrite.reset();
    errWrite.reset();
    nul.reset();

    Output res;
    std::thread errReader([&] { drain(errRead.get(), res.err); });
    drain(outRead.get(), res.out);
    errReader.join();
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    res.code = code;
    return res;
}

} // namespace term
