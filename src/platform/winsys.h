// Small pieces that every Windows-only file needs: UTF-8 <-> UTF-16 at the system boundary, the
// system's text for an error code, an owner for kernel handles, and COM for the length of a call.
// Declared without windows.h, so including this costs nothing; defined in winsys_windows.cpp.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrin::win {

// UTF-16 form of UTF-8 text; an invalid byte becomes U+FFFD.
std::wstring wide(std::string_view utf8);
// UTF-8 form of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The absolute form of a path as GetFullPathNameW makes it from the text alone (the current folder
// and drive applied, "/" made "\\", "." and ".." resolved); nothing when the call fails.
std::optional<std::wstring> fullPath(const std::wstring& p);

// The system's message for an error code (GetLastError's kind), without its line end.
std::string errorText(unsigned long code);
// The same for an HRESULT: a Win32 error wrapped in one reads as that error; one the system has no
// text for reads "error 0x8004...", as HRESULTs are usually written.
std::string hresultText(long hr);

// Owns one kernel handle and closes it; INVALID_HANDLE_VALUE counts as none.
class Handle {
public:
    Handle() = default;
    explicit Handle(void* h);
    Handle(Handle&& o) noexcept : h(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Handle() { reset(); }
    void* get() const { return h; }
    void* release() { return std::exchange(h, nullptr); }
    void reset(void* n = nullptr);
    explicit operator bool() const { return h != nullptr; }

private:
    void* h = nullptr;
};

// COM on the calling thread (a single-threaded apartment) for the length of a scope. Every successful
// set-up is undone, S_FALSE (the thread had COM already) included, so the thread's COM count ends as
// it began; a refused one (the thread is in another apartment) is not, and COM works there anyway.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    long hr; // HRESULT
};

} // namespace ostrin::win
