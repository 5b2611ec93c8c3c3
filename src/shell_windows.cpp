// The shell's "open" action on a path or address (ShellExecuteW). The shell may do the work through
// COM objects (its extensions), so COM is set up on the calling thread for the length of the call.
#include <windows.h>

#include <shellapi.h>

#include "shell.h"
#include "winsys.h"

namespace ostrin {

Result<void> shellOpen(const std::string& path, const std::string& dir) {
    win::ComScope com; // the shell may do the work through COM objects
    // a NUL would cut the text short in UTF-16 and open something else
    if (path.find('\0') != std::string::npos || dir.find('\0') != std::string::npos) return fail("invalid argument");
    std::wstring wpath = win::wide(path), wdir = win::wide(dir);
    HINSTANCE r =
        ShellExecuteW(nullptr, L"open", wpath.c_str(), nullptr, dir.empty() ? nullptr : wdir.c_str(), SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(r) > 32) return {};
    DWORD e = GetLastError(); // before COM is torn down, which may change it
    if (e == 0) return fail("invalid argument");
    return fail(win::errorText(e));
}

} // namespace ostrin
