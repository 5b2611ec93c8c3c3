// The single instance on Windows: a named mutex in the session's namespace (Local\), which the
// system closes with the process, says whether the program runs; its window carries the key as a
// window property, so a second start finds that window among the top-level ones of our class. The
// second start is the foreground process (the player just started it), so it may pass the right to
// come forward on: AllowSetForegroundWindow for the running process, then our registered message,
// on which that window restores itself and calls SetForegroundWindow.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app.h"
#include "fatal.h"
#include "instance.h"
#include "paths.h"
#include "platform/window_win32.h"
#include "platform/winsys.h"

namespace ostrin {

namespace {

struct search {
    std::uint64_t key;
    HWND found = nullptr;
};

BOOL CALLBACK visit(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<search*>(lp);
    wchar_t cls[64];
    int n = GetClassNameW(hwnd, cls, 64);
    if (n <= 0 || std::wstring_view(cls, n) != windowClassName) return TRUE;
    if (reinterpret_cast<std::uintptr_t>(GetPropW(hwnd, instanceProperty)) != std::uintptr_t(s->key)) return TRUE;
    s->found = hwnd;
    return FALSE; // found: stop
}

} // namespace

std::uint64_t ownInstanceKey(bool allGames) {
    // GetModuleFileNameW truncates silently at the buffer's size: grow until the path fits
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, exe.data(), DWORD(exe.size()));
        if (n == 0) {
            exe.clear();
            break;
        }
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        if (exe.size() >= 32768) break;
        exe.resize(exe.size() * 2);
    }
    return instanceKey(win::narrow(exe), fromPath(logPath().parent_path()), allGames);
}

bool firstInstance(std::uint64_t key, App& a) {
    a.instance = key;
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\ostrin-launcher-%016llx", static_cast<unsigned long long>(key));
    // Never closed: held until the process ends. Another user's mutex of the same name (which the
    // config folder in the key makes unlikely) fails with ERROR_ACCESS_DENIED: start anyway.
    HANDLE m = CreateMutexW(nullptr, FALSE, name);
    DWORD e = GetLastError();
    if (!m) {
        note("single instance: " + win::errorText(e) + "; starting anyway");
        return true;
    }
    if (e != ERROR_ALREADY_EXISTS) return true;
    CloseHandle(m);

    // Its window may not be made yet when both were started together: look for a few seconds.
    for (int i = 0; i < 50; ++i) {
        search s{key};
        EnumWindows(visit, reinterpret_cast<LPARAM>(&s));
        if (s.found) {
            DWORD pid = 0;
            GetWindowThreadProcessId(s.found, &pid);
            AllowSetForegroundWindow(pid); // may fail when we are not in front ourselves; it asks anyway
            PostMessageW(s.found, raiseMessage(), 0, 0);
            note("already running: its window was asked to come to the front");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    note("already running, but its window was not found");
    return false;
}

} // namespace ostrin
