// The draw half of the frame loop: the header every screen shares and the body of each screen,
// drawn anew every frame from App's fields through the drawing kit. Nothing is kept between frames.
#pragma once
#include <string>

#include "app.h"
#include "ui/canvas.h"

namespace ostrin {

// The frame loop's draw callback (the window runs it under guard). Clears the frame's click regions
// and hover flag, then draws the header, the current screen and the message line into dst. Holds
// a.mu from the release notice to the end of the screen's body, so the build's progress and the
// release check are read whole; never held while a button's action runs.
void Draw(App& a, canvas& dst);

// The bodies of the screens, called by Draw with a.mu held.
void drawStart(App& a, canvas& dst);
void drawChoose(App& a, canvas& dst);
void drawWork(App& a, canvas& dst);
void drawDone(App& a, canvas& dst);
void drawFail(App& a, canvas& dst);
// The question a close during a build asks, over whatever screen shows, without a.mu.
void drawCloseQuestion(App& a, canvas& dst);
// The all-games list (ui/pick.cpp); clamps a.scroll to the list's extent.
void drawPick(App& a, canvas& dst);

// Keys of the all-games list: the arrows, Page Up and Down, Home and End move the focus through the
// games shown, scrolling to keep it in view. Typed text jumps to the next game whose title starts
// with it; letters typed within a second of each other add up, one letter again moves on.
void listKey(App& a, key k);
void typeAhead(App& a, std::string_view text);

// Ticks or unticks a choice: an id present is removed (the others keep their order), a missing one
// is appended. Does not save the state.
void toggle(App& a, const std::string& id);

// A launcher's button label: "Play " and its file name without the extension and a final
// "(recomp)", trimmed.
std::string playLabel(const std::string& path);

} // namespace ostrin
