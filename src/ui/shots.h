// The screenshot mode: every screen shown in turn with made-up data and saved as a PNG, then the end.
#pragma once
#include "app.h"
#include "ui/canvas.h"

namespace ostrin {

// Puts the next scene on screen; the frame loop calls it on every tick while a.shots is set. Every
// eighth tick (frame % 8 == 1) it sets the scene numbered a.shotN, or ends the series.
void shotScene(App& a);

// Saves the frame as a.shots/screen-<shotN>.png and counts it; Draw calls it last, on ticks where
// frame % 8 == 7, at most once per tick however often the display draws. Failures are ignored.
void saveShot(App& a, canvas& dst);

} // namespace ostrin
