// The window: the only door to SDL. It runs the frame loop on the calling thread until App::Update
// ends it, feeding Update input snapshots at 30 ticks a second and drawing once per display frame.
#pragma once
#include <utility>

#include "app.h"
#include "error.h"

namespace ostrin {

// Opens the LW by LH window titled a.title and runs the loop; returns when the loop ends, or with
// an error when the window cannot be made or there is no display to make it on. The screenshot mode
// needs none: without a display it runs the same loop with no window.
Result<void> runWindow(App& a);

// The rows [first, last) in which two images of the same layout differ; first == last when none.
// The window uploads only these; the frame benchmark measures the same test.
std::pair<int, int> changedRows(const unsigned char* now, const unsigned char* before, int stride, int h);

// A modal error box with no owner window; returns once dismissed, or at once when it cannot be shown.
// Needs no running window and may be called from any thread.
void messageBox(std::string_view caption, std::string_view text);

} // namespace ostrin
