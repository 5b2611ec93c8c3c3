// The environment on Windows: the process's UTF-16 block, the one CreateProcessW hands on. The C
// runtime keeps an ANSI copy of its own that this never touches, so nothing here reads getenv.
#include <windows.h>

#include <shellapi.h>

#include "platform/env.h"
#include "platform/winsys.h"

namespace ostrin {

std::optional<std::string> getEnv(const std::string& name) {
    std::wstring wname = win::wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            // zero is also the length of a variable set to empty text
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return win::narrow(value);
        }
        value.resize(n); // n counts the terminating NUL when the buffer was too small
    }
}

void setEnv(const std::string& name, const std::string& value) {
    SetEnvironmentVariableW(win::wide(name).c_str(), win::wide(value).c_str());
}

void unsetEnv(const std::string& name) { SetEnvironmentVariableW(win::wide(name).c_str(), nullptr); }

std::vector<std::string> commandLine(int, char**) {
    int n = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 1; args && i < n; ++i) out.push_back(win::narrow(args[i]));
    LocalFree(args);
    return out;
}

} // namespace ostrin
