// The draw half of the frame loop: the whole window, drawn anew every frame.
#pragma once
#include "app.h"
#include "ui/canvas.h"

namespace ostrin {

// Clears the frame's click regions and hover flag, then draws the window into dst.
void Draw(App& a, canvas& dst);

} // namespace ostrin
