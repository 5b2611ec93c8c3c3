// Text conversion, error text, the handle owner and the COM scope shared by the Windows-only files.
#include <windows.h>

#include <objbase.h>

#include <cstdio>

#include "platform/winsys.h"

namespace ostrin::win {

// Each conversion runs twice: the first call, given no buffer, only measures, and the second fills
// a string of that size. The length is passed explicitly, so no terminating NUL is counted and one
// inside the text is converted like any other character. Empty text returns early because the
// system call treats a length of 0 as an error.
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

std::optional<std::wstring> fullPath(const std::wstring& p) {
    DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr); // the size, its NUL counted
    if (n == 0) return std::nullopt;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(p.c_str(), n, full.data(), nullptr);
    // On success the second call returns the length without the NUL, so it must be below the
    // buffer size. For "C:\a" the first call gives 5 and the second 4, and the resize drops the
    // NUL. A larger result means the path outgrew the measured size, as when the current folder
    // changed between the calls.
    if (n == 0 || n >= full.size()) return std::nullopt;
    full.resize(n);
    return full;
}

std::string errorText(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves marks such
    // as %1 as they are, since no arguments are passed for them.
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string hresultText(long hr) {
    // For example, 0x80070005 has the Win32 facility and code 5, so it reads as error 5. Other
    // values are looked up whole.
    unsigned long code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<unsigned long>(hr);
    std::string text = errorText(code);
    // Matching errorText's own fallback is how a code without system text is recognised, so the
    // two wordings must stay the same.
    if (text == "error " + std::to_string(code)) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "error 0x%08lX", static_cast<unsigned long>(hr));
        text = hex;
    }
    return text;
}

Handle::Handle(void* h) : h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}

// Move assignment calls release() on its source first, so moving a handle onto itself finds h
// already null here and closes nothing.
void Handle::reset(void* n) {
    if (h) CloseHandle(h);
    h = n == INVALID_HANDLE_VALUE ? nullptr : n;
}

ComScope::ComScope() : hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}

ComScope::~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
}

} // namespace ostrin::win
