// The shell's "open" action on a path or address (ShellExecuteExW). The shell may do the work through
// COM objects (its extensions), so COM is set up on the calling thread for the length of the call.
// Callers are threads that leave COM and end right after, which the shell's documented contract
// answers with SEE_MASK_NOASYNC: the call returns only once the shell has done its work.
#include <windows.h>

#include <shellapi.h>

#include "platform/shell.h"
#include "platform/winsys.h"

namespace ostrin {

Result<void> shellOpen(const std::string& path, const std::string& dir) {
    win::ComScope com; // the shell may do the work through COM objects
    // a NUL would cut the text short in UTF-16 and open something else
    if (path.find('\0') != std::string::npos || dir.find('\0') != std::string::npos) return fail("invalid argument");
    std::wstring wpath = win::wide(path), wdir = win::wide(dir);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI; // no box of the shell's: the caller tells the error
    info.lpVerb = L"open";
    info.lpFile = wpath.c_str();
    info.lpDirectory = dir.empty() ? nullptr : wdir.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return {};
    DWORD e = GetLastError(); // before COM is torn down, which may change it
    if (e == 0) return fail("invalid argument");
    return fail(win::errorText(e));
}

} // namespace ostrin
