// Reading one string value from the registry. Every failure reads as empty text: an unknown hive
// (only HKLM and HKCU, spelled exactly so), a missing key or value, a value that is not text.
// No view flag: a 64-bit launcher sees the native view, and 32-bit programs' keys are reached
// through paths that name WOW6432Node.
#include <windows.h>

#include "platform/registry.h"
#include "platform/winsys.h"

namespace ostrin {

namespace {

// Owns an open key.
class Key {
public:
    ~Key() {
        if (h) RegCloseKey(h);
    }
    HKEY* put() { return &h; }
    HKEY get() const { return h; }

private:
    HKEY h = nullptr;
};

} // namespace

std::string regValue(const std::string& path) {
    std::size_t last = path.rfind('\\');
    if (last == std::string::npos || path.find('\0') != std::string::npos) return {};
    std::string keyPart = path.substr(0, last);
    std::wstring name = win::wide(std::string_view(path).substr(last + 1)); // empty: the default value
    std::size_t first = keyPart.find('\\');
    std::string hive = keyPart.substr(0, first);
    std::wstring sub = first == std::string::npos ? L"" : win::wide(std::string_view(keyPart).substr(first + 1));
    HKEY root = hive == "HKLM" ? HKEY_LOCAL_MACHINE : hive == "HKCU" ? HKEY_CURRENT_USER : nullptr;
    if (!root) return {};

    Key key;
    if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return {};
    for (;;) {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
        std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        LSTATUS st =
            RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
        if (st == ERROR_MORE_DATA) continue; // it grew in between
        if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
        data.resize(got / sizeof(wchar_t));
        // Stored text need not end in a NUL; when it has one, the text ends there. Environment
        // references (REG_EXPAND_SZ) stay as written.
        if (std::size_t nul = data.find(L'\0'); nul != std::wstring::npos) data.resize(nul);
        return win::narrow(data);
    }
}

} // namespace ostrin
