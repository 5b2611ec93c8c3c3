// The window: opens it and runs the frame loop (platform/frame.h) on the calling thread until
// App::Update ends it. One implementation per system: window_sdl.cpp, window_win32.cpp.
#pragma once
#include <string_view>

#include "app.h"
#include "error.h"

namespace ostrin {

// Opens the LW by LH window titled a.title and runs the loop; returns when the loop ends, or with
// an error when the window cannot be made or there is no display to make it on. The screenshot mode
// needs none: without a display it runs the same loop with no window.
Result<void> runWindow(App& a);

// A modal error box with no owner window; returns once dismissed, or at once when it cannot be shown.
// Needs no running window and may be called from any thread.
void messageBox(std::string_view caption, std::string_view text);

} // namespace ostrin
