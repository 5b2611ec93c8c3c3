// The error box on Windows: the system's message box with no owner window, so it shows even when
// the launcher's window is gone or hung, with one OK button and the stop icon.
#include <windows.h>

#include "fatal.h"
#include "platform/winsys.h"

static_assert((MB_OK | MB_ICONERROR) == 0x10);

namespace ostrin {

void alert(std::string_view text) {
    MessageBoxW(nullptr, win::wide(text).c_str(), L"ostrin installer", MB_OK | MB_ICONERROR);
}

} // namespace ostrin
