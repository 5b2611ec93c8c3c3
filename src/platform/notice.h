// Desktop notifications on Linux: one notice through the freedesktop notification service on the
// session bus, for a build that ends while the window is in the background. (The Windows program
// flashes its taskbar button instead, so there is no Windows half.)
#pragma once
#include <string_view>

#include "error.h"

namespace ostrin {

// A desktop notification through the notification service on the session bus: summary, an
// optional body, the program's icon name and desktop entry. Waits for the service's answer at
// most about two seconds; an error when there is no session bus or no service answers. Any thread.
// The bus is DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; a bus is never started for it.
// Bytes of the texts that are not UTF-8 arrive as U+FFFD.
Result<void> desktopNotice(std::string_view summary, std::string_view body = {});

} // namespace ostrin
