// The folder dialog on Windows: the shell's item dialog (IFileOpenDialog told to pick folders),
// shown in the process. It opens at once, needs no script host (which policy may forbid), and runs
// where the shell's own code does. The calling thread (a task of its own) becomes a single-threaded
// COM apartment for the length of the dialog, as the dialog requires, and pumps its messages while
// it is up.
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "folders.h"
#include "platform/winsys.h"

namespace ostrin {

namespace {

using Microsoft::WRL::ComPtr;

// The program's own main window, to own the dialog (it then opens in front of it and the window
// waits for it); none while it has no window, as in the tests, where the dialog stands alone. It
// belongs to the frame loop's thread: an owner on another thread of the process is allowed, and
// that thread keeps pumping, so the window still draws while it waits.
HWND ownerWindow() {
    // the class platform/window_win32.cpp registers
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"ostrin-launcher", nullptr));) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

auto failed(const char* step, HRESULT hr) {
    return fail("Could not open the folder dialog: " + std::string(step) + ": " + win::hresultText(hr));
}

} // namespace

Result<std::string> folderDialog(const std::string& title) {
    // CoInitializeEx's contract: a thread that shows UI is an apartment-threaded one
    win::ComScope com;
    ComPtr<IFileOpenDialog> dlg;
    HRESULT hr =
        CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dlg.GetAddressOf()));
    if (FAILED(hr)) return failed("making it", hr);
    FILEOPENDIALOGOPTIONS opts = 0;
    if (FAILED(hr = dlg->GetOptions(&opts))) return failed("its options", hr);
    // folders only, each one a real folder of the file system (no library, no phone's storage)
    if (FAILED(hr = dlg->SetOptions(opts | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST)))
        return failed("its options", hr);
    std::wstring wtitle = win::wide(title);
    if (FAILED(hr = dlg->SetTitle(wtitle.c_str()))) return failed("its title", hr);

    hr = dlg->Show(ownerWindow());
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
    if (FAILED(hr)) return failed("showing it", hr);
    ComPtr<IShellItem> item;
    if (FAILED(hr = dlg->GetResult(item.GetAddressOf()))) return failed("its answer", hr);
    wchar_t* path = nullptr;
    if (FAILED(hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return failed("its answer", hr);
    std::string out = win::narrow(path);
    CoTaskMemFree(path);
    return out;
}

} // namespace ostrin
