// Desktop shortcuts on Windows: one shell link (.lnk) per launcher, made in the process with
// IShellLinkW and saved with IPersistFile, wide strings from end to end, so a name in any script
// survives whatever the system's ANSI code page is. A same-named shortcut some other program made
// (a store's own) is never replaced: ours is put beside it as "<name> (recomp).lnk".
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cwchar>
#include <filesystem>
#include <optional>

#include "paths.h"
#include "platform/winsys.h"
#include "shortcuts.h"

namespace ostrin {

namespace {

using Microsoft::WRL::ComPtr;

// The form of a path that compares as the file system names things: full (separators made "\",
// "." and ".." resolved; GetFullPathNameW works on the text alone), then long (no 8.3 short names
// such as "RUNNER~1", which the shell's link object gives back long; GetLongPathNameW needs the
// path to exist, so the full form stays when it does not).
std::wstring comparable(const std::wstring& p) {
    std::optional<std::wstring> made = win::fullPath(p);
    if (!made) return p;
    const std::wstring& full = *made;
    DWORD n = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (n == 0) return full;
    std::wstring out(n, L'\0');
    n = GetLongPathNameW(full.c_str(), out.data(), n);
    if (n == 0 || n >= out.size()) return full;
    out.resize(n);
    return out;
}

// Whether path lies inside folder (not the folder itself); case is ignored, as NTFS does for names.
bool inside(const std::wstring& path, const std::wstring& folder) {
    std::wstring p = comparable(path), f = comparable(folder);
    while (!f.empty() && f.back() == L'\\') f.pop_back();
    f += L'\\';
    return p.size() > f.size() &&
           CompareStringOrdinal(p.c_str(), int(f.size()), f.c_str(), int(f.size()), TRUE) == CSTR_EQUAL;
}

// The target of the shortcut in file; nothing when the file cannot be read as a shortcut or the
// shortcut names no file (a shell object such as a control-panel page). The target is read from
// the link's item ID list, which holds every name in UTF-16; GetPath may answer from the link's
// location block, whose path some writers (Wine's link object among them) keep in the ANSI code
// page only, so a build folder named in another script would not read as ours. GetPath is the
// fallback for a link without an ID list.
std::optional<std::wstring> targetOf(const std::wstring& file) {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> persist;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.GetAddressOf()))) ||
        FAILED(link.As(&persist)) || FAILED(persist->Load(file.c_str(), STGM_READ)))
        return std::nullopt;
    // room for the longest path the system has, not MAX_PATH: a longer target must not be cut to
    // one that looks like ours
    std::wstring target(32768, L'\0');
    PIDLIST_ABSOLUTE items = nullptr;
    if (SUCCEEDED(link->GetIDList(&items)) && items) {
        BOOL ok = SHGetPathFromIDListEx(items, target.data(), DWORD(target.size()), GPFIDL_DEFAULT);
        CoTaskMemFree(items);
        if (!ok) return std::nullopt;                                                  // not a file-system item
    } else if (link->GetPath(target.data(), int(target.size()), nullptr, 0) != S_OK) { // S_FALSE: no path
        return std::nullopt;
    }
    target.resize(wcsnlen(target.c_str(), target.size()));
    if (target.empty()) return std::nullopt;
    return target;
}

// Whether file holds something of that name that is not one of this build's shortcuts: a
// shortcut whose target lies outside repo, or anything we cannot read as a shortcut (never
// destroy what we cannot read). A name that is free is not taken.
bool takenByOther(const std::wstring& file, const std::wstring& repo) {
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        // anything but "not there" (access denied, a sharing violation) counts as there
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
        return true;
    }
    std::optional<std::wstring> target = targetOf(file);
    return !target || !inside(*target, repo);
}

// Writes the shortcut file to target, started in dir; replaces whatever file is there.
HRESULT save(const std::wstring& file, const std::wstring& target, const std::wstring& dir) {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> persist;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.GetAddressOf()));
    if (SUCCEEDED(hr)) hr = link->SetPath(target.c_str());
    if (SUCCEEDED(hr)) hr = link->SetWorkingDirectory(dir.c_str());
    if (SUCCEEDED(hr)) hr = link.As(&persist);
    // TRUE: the file becomes the object's current file, as a "Save" rather than a "Save a copy"
    if (SUCCEEDED(hr)) hr = persist->Save(file.c_str(), TRUE);
    return hr;
}

} // namespace

Result<std::string> desktopFolder() {
    win::ComScope com;
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path);
    std::string out = SUCCEEDED(hr) ? win::narrow(path) : "";
    CoTaskMemFree(path); // allocated even on failure, and null-safe
    if (FAILED(hr)) return fail("the desktop folder: " + win::hresultText(hr));
    return out;
}

Result<std::vector<shortcutMade>> makeShortcuts(const std::string& desktop, const std::string& repo,
                                                const std::vector<std::string>& launchers) {
    // a NUL would end the text early in UTF-16 and name another file
    for (const std::string* s : {&desktop, &repo})
        if (s->find('\0') != std::string::npos) return fail("a folder name holds a NUL character");
    win::ComScope com; // outlives every interface below, which the helpers release as they return
    std::wstring wrepo = win::wide(repo);
    std::vector<shortcutMade> made;
    for (const std::string& l : launchers) {
        if (l.find('\0') != std::string::npos) return fail("a launcher's name holds a NUL character");
        std::filesystem::path target = toPath(l);
        std::string name = fromPath(target.stem());
        shortcutMade m{fromPath(toPath(desktop) / toPath(name + ".lnk"))};
        if (takenByOther(win::wide(m.file), wrepo)) {
            m = {fromPath(toPath(desktop) / toPath(name + " (recomp).lnk")), true};
            if (takenByOther(win::wide(m.file), wrepo))
                return fail(m.file + ": a shortcut of that name that this build did not make is already there");
        }
        if (HRESULT hr = save(win::wide(m.file), target.wstring(), target.parent_path().wstring()); FAILED(hr))
            return fail(m.file + ": " + win::hresultText(hr));
        made.push_back(std::move(m));
    }
    return made;
}

} // namespace ostrin
