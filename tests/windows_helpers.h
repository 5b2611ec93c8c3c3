// What the Windows tests share: paths of the build's own programs as Windows sees them, fresh
// folders, files as bytes, and children started inside a kill-on-close job with a deadline, so a
// stuck child never outlives its test.
#pragma once
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "term/cmdline.h"
#include "tests/test_paths.h"

namespace wintest {

namespace fs = std::filesystem;

inline std::wstring wide(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

inline std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

using testing_paths::underWine;

inline std::string utf8(const fs::path& p) {
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

inline fs::path u8path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

// A fresh folder in the temporary folder, its name with letters outside ASCII, removed afterwards.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& tag = "t") {
        static int n = 0;
        path = fs::temp_directory_path() / u8path("ostrin-" + tag + "-\xc3\xa9\xe2\x82\xac-" +
                                                  std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(path, ec))
            SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(path, ec);
    }
    std::string str() const { return utf8(path); }
    fs::path write(const std::string& rel, const std::string& bytes) const {
        fs::path f = path / u8path(rel);
        fs::create_directories(f.parent_path());
        std::ofstream(f, std::ios::binary) << bytes;
        return f;
    }
};

// Owns a handle.
struct Handle {
    HANDLE h = nullptr;
    explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h; }
    explicit operator bool() const { return h != nullptr; }
};

// Sets a variable for the test's length (nullopt: removes it), then puts back what was there.
struct EnvVar {
    std::wstring name;
    std::optional<std::wstring> old;
    EnvVar(const std::string& n, const std::optional<std::string>& v) : name(wide(n)) {
        if (DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0)) {
            std::wstring was(size, L'\0');
            was.resize(GetEnvironmentVariableW(name.c_str(), was.data(), size));
            old = was;
        }
        SetEnvironmentVariableW(name.c_str(), v ? wide(*v).c_str() : nullptr);
    }
    ~EnvVar() { SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
};

// Waits up to limit for cond; true when it came true.
// Lets this thread's messages in (COM replies, WinEvent callbacks) until cond holds or limit passes.
inline bool pumpUntil(std::chrono::milliseconds limit, const std::function<bool()>& cond) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
        for (MSG m; PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&m);
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// An MSAA child id as the VARIANT that IAccessible's methods take.
inline VARIANT childId(long id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4, v.lVal = id;
    return v;
}

template <class F> bool within(std::chrono::milliseconds limit, F cond) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// A child process in a job that kills it, and whatever it starts, when the Child goes.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env = {}) {
        std::wstring cmdline = wide(term::commandLine(program, args));
        // the environment of this process with env applied, as a sorted block
        std::map<std::wstring, std::wstring, decltype(&lessNoCase)> vars(&lessNoCase);
        if (wchar_t* block = GetEnvironmentStringsW()) {
            for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
                std::wstring e = p;
                std::size_t eq = e.find(L'=', 1);
                vars[e.substr(0, eq)] = eq == std::wstring::npos ? L"" : e.substr(eq + 1);
            }
            FreeEnvironmentStringsW(block);
        }
        for (auto& [k, v] : env) {
            if (v)
                vars[wide(k)] = wide(*v);
            else
                vars.erase(wide(k));
        }
        std::wstring block;
        for (auto& [k, v] : vars) block += k + L"=" + v + L'\0';
        block += L'\0';

        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, FALSE,
                            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi)) {
            ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
            return;
        }
        AssignProcessToJobObject(job, pi.hProcess);
        ResumeThread(pi.hThread);
        CloseHandle(pi.hThread);
        process = pi.hProcess;
        pid = pi.dwProcessId;
    }
    ~Child() {
        if (process) CloseHandle(process);
        if (job) CloseHandle(job); // kill-on-close ends anything still running
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit code, or nothing when the child had to be killed at the deadline.
    std::optional<DWORD> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        if (!process) return std::nullopt;
        if (WaitForSingleObject(process, DWORD(limit.count())) != WAIT_OBJECT_0) {
            TerminateJobObject(job, 255);
            WaitForSingleObject(process, INFINITE);
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        return code;
    }
    bool running() const { return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

    DWORD pid = 0;

private:
    static bool lessNoCase(const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_LESS_THAN;
    }
    HANDLE job = nullptr;
    HANDLE process = nullptr;
};

} // namespace wintest
