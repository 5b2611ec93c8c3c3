// A small program for the Windows runner tests; its first argument picks what it does:
//   args ...        prints every argument it received, the program's own first, one "<...>" a line
//   conout ...      writes its working folder and its arguments to the console itself (CONOUT$),
//                   which comes through a pseudo console even where the standard handles do not
//   stdout text     writes text to its standard output
//   env NAME        prints the variable's value, writes "err" to standard error, exits with 4
//   exit N          exits with N (0 to 4294967295)
//   tree FILE       starts a copy of itself that sleeps, writes that copy's id to FILE, sleeps
//   spawn FILE      the same, but exits at once
//   breakaway FILE  starts two sleeping copies, the second with CREATE_BREAKAWAY_FROM_JOB, writes
//                   "<first id> <second id>" to FILE ("e<error code>" for one that failed), sleeps
//   ask FINALS Q    writes Q to its console (CONOUT$, "^" standing for ESC) as a program asking
//                   its terminal does, then reads its console input (CONIN$) until it has seen
//                   each byte of FINALS in turn or 5 s have passed, then whatever else comes
//                   within half a second; prints "got=<reply> extra=<rest>", ESC shown as "^", a
//                   key that types no character as "{its virtual-key code}"
//   sleep           sleeps
// With STANDIN_LOG set it stands in for another program (copied under that program's name): it
// writes the variables PICK_TITLE and TARGETS to that file, prints STANDIN_OUT and exits with
// STANDIN_CODE, whatever its arguments.
// Whatever it does, it ends by itself within a minute, so it can never hang a test.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string narrow(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

void writeTo(HANDLE h, const std::string& s) {
    DWORD put = 0;
    WriteFile(h, s.data(), DWORD(s.size()), &put, nullptr);
}

// Text to a console as UTF-16, so it shows whatever the console's code page; to anything else as
// the UTF-8 bytes.
void show(HANDLE h, const std::wstring& w) {
    DWORD mode = 0, put = 0;
    if (GetConsoleMode(h, &mode))
        WriteConsoleW(h, w.data(), DWORD(w.size()), &put, nullptr);
    else
        writeTo(h, narrow(w.c_str()));
}

// Starts a copy of this program that sleeps; its id, or 0 with the error code in err.
DWORD startSleeper(DWORD flags, DWORD& err) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) {
        err = GetLastError();
        return 0;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

// Written under another name first, so the reader never sees half of it.
void publish(const std::wstring& file, const std::string& text) {
    std::wstring part = file + L".part";
    HANDLE f = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    writeTo(f, text);
    CloseHandle(f);
    MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// What a console's input gives as typed characters, a key that types none as "{virtual-key code}",
// until stop says enough or the time is up.
template <class Stop> std::wstring typed(HANDLE in, DWORD ms, Stop stop) {
    std::wstring got;
    for (ULONGLONG end = GetTickCount64() + ms; !stop(got);) {
        ULONGLONG now = GetTickCount64();
        if (now >= end || WaitForSingleObject(in, DWORD(end - now)) != WAIT_OBJECT_0) break;
        INPUT_RECORD rec[64];
        DWORD n = 0;
        if (!ReadConsoleInputW(in, rec, 64, &n)) break;
        for (DWORD i = 0; i < n; ++i) {
            const KEY_EVENT_RECORD& k = rec[i].Event.KeyEvent;
            if (rec[i].EventType != KEY_EVENT || !k.bKeyDown) continue;
            if (k.uChar.UnicodeChar) {
                got += k.uChar.UnicodeChar;
            } else if (k.wVirtualKeyCode != VK_SHIFT && k.wVirtualKeyCode != VK_CONTROL &&
                       k.wVirtualKeyCode != VK_MENU) {
                wchar_t key[16];
                swprintf(key, 16, L"{%x}", unsigned(k.wVirtualKeyCode));
                got += key;
            }
        }
    }
    return got;
}

std::wstring escShown(std::wstring s) {
    for (auto& c : s)
        if (c == L'\x1b') c = L'^';
    return s;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::thread([] {
        Sleep(60 * 1000);
        ExitProcess(99);
    }).detach();
    _setmode(_fileno(stdout), _O_BINARY);
    if (const wchar_t* log = _wgetenv(L"STANDIN_LOG")) {
        auto var = [](const wchar_t* name) {
            const wchar_t* v = _wgetenv(name);
            return v ? narrow(v) : std::string("(unset)");
        };
        HANDLE f = CreateFileW(log, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        writeTo(f, "PICK_TITLE=" + var(L"PICK_TITLE") + "\nTARGETS=" + var(L"TARGETS") + "\n");
        CloseHandle(f);
        std::string out = _wgetenv(L"STANDIN_OUT") ? narrow(_wgetenv(L"STANDIN_OUT")) : "";
        std::fwrite(out.data(), 1, out.size(), stdout);
        return _wgetenv(L"STANDIN_CODE") ? int(std::wcstol(_wgetenv(L"STANDIN_CODE"), nullptr, 10)) : 0;
    }
    std::wstring mode = argc > 1 ? argv[1] : L"";

    if (mode == L"args") {
        std::string out;
        for (int i = 0; i < argc; ++i) out += "<" + narrow(argv[i]) + ">\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    if (mode == L"conout") {
        HANDLE con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (con == INVALID_HANDLE_VALUE) return 3;
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        std::wstring out = L"cwd=" + std::wstring(cwd) + L"\r\n";
        for (int i = 2; i < argc; ++i) out += L"<" + std::wstring(argv[i]) + L">";
        show(con, out + L"\r\nend\r\n");
        CloseHandle(con);
        return 0;
    }
    if (mode == L"stdout" && argc > 2) {
        show(GetStdHandle(STD_OUTPUT_HANDLE), std::wstring(argv[2]) + L"\r\n");
        return 0;
    }
    if (mode == L"env" && argc > 2) {
        const wchar_t* v = _wgetenv(argv[2]);
        std::string s = v ? "<" + narrow(v) + ">" : "none";
        std::fwrite(s.data(), 1, s.size(), stdout);
        std::fputs("err", stderr);
        return 4;
    }
    if (mode == L"exit" && argc > 2) {
        ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
    }
    if ((mode == L"tree" || mode == L"spawn") && argc > 2) {
        DWORD err = 0, pid = startSleeper(0, err);
        if (!pid) return 3;
        publish(argv[2], std::to_string(pid));
        if (mode == L"spawn") return 0;
        Sleep(INFINITE);
    }
    if (mode == L"breakaway" && argc > 2) {
        DWORD plainErr = 0, plain = startSleeper(0, plainErr);
        DWORD awayErr = 0, away = startSleeper(CREATE_BREAKAWAY_FROM_JOB, awayErr);
        auto shown = [](DWORD pid, DWORD err) { return pid ? std::to_string(pid) : "e" + std::to_string(err); };
        publish(argv[2], shown(plain, plainErr) + " " + shown(away, awayErr));
        Sleep(INFINITE);
    }
    if (mode == L"ask" && argc > 3) {
        HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 3;
        // The sequences go through as written, and the replies come in as characters, not keys.
        DWORD m = 0;
        GetConsoleMode(out, &m);
        SetConsoleMode(out, m | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        SetConsoleMode(in, ENABLE_VIRTUAL_TERMINAL_INPUT);
        std::wstring q = argv[3];
        for (auto& c : q)
            if (c == L'^') c = L'\x1b';
        DWORD put = 0;
        WriteConsoleW(out, q.data(), DWORD(q.size()), &put, nullptr);
        std::wstring finals = argv[2];
        std::wstring got = typed(in, 5000, [&](const std::wstring& g) {
            std::size_t k = 0;
            for (wchar_t c : g)
                if (k < finals.size() && c == finals[k]) ++k;
            return k == finals.size();
        });
        std::wstring extra = typed(in, 500, [](const std::wstring&) { return false; });
        show(out, L"\r\ngot=" + escShown(got) + L" extra=" + escShown(extra) + L"\r\n");
        return 0;
    }
    if (mode == L"sleep") Sleep(INFINITE);
    return 2;
}
