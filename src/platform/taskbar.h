// The window's button on the Windows taskbar: a build's progress on it, and a flash that calls the
// player back. The shell ignores progress set before it has made the button, so the button keeps
// what it was asked to show and applies it when the shell says the button exists (and again when
// Explorer restarts and makes a new one). Declared without windows.h; defined in taskbar_windows.cpp.
#pragma once
#include <memory>
#include <optional>

#include "app.h"

struct HWND__;        // HWND
struct ITaskbarList3; // <shobjidl.h>

namespace ostrin {

namespace win {
class ComScope;
}

class taskbarButton {
public:
    // What flashes the button: FlashWindowEx, or a test's double. info points at the FLASHWINFO to
    // hand it (a void pointer keeps windows.h out of this header).
    using flashFn = int (*)(void* info);

    // w: the top-level window; the button must be made before the window is first shown, or the
    // shell's word that the button exists goes by unseen. list: the taskbar's ITaskbarList3, not
    // owned, which must outlive the button; null makes the shell's own when it is first needed and
    // releases it at the end. flash: null for FlashWindowEx. Use on the window's thread only.
    explicit taskbarButton(HWND__* w, ITaskbarList3* list = nullptr, flashFn flash = nullptr);
    ~taskbarButton();
    taskbarButton(const taskbarButton&) = delete;
    taskbarButton& operator=(const taskbarButton&) = delete;

    // Shows s, or keeps it for when the button exists. The state the button already shows again
    // calls nothing. Without a shell (no taskbar object can be made) it does nothing: never fails.
    void show(const taskbarState& s);
    // Flashes the button and the caption until the window comes to the front; for a build that ended
    // while the window was not in front.
    void flash();
    // On createdMessage(): the shell made the button, or made it anew after Explorer restarted, so the
    // new button shows nothing yet. Shows the last state asked for.
    void buttonCreated();
    // The registered "TaskbarButtonCreated" message the window receives when the shell makes its button.
    static unsigned createdMessage();

private:
    bool apply(const taskbarState& s); // calls the taskbar; false when a call failed
    ITaskbarList3* taskbar();          // the taskbar object, made on first need; null without a shell

    HWND__* w;
    ITaskbarList3* list;                // handed in, or made here (then owned, see own)
    bool own = false;                   // list was made here and is released at the end
    bool noShell = false;               // making the taskbar object failed; tried again at the next button
    flashFn flasher;                    // never null
    std::unique_ptr<win::ComScope> com; // COM on this thread while an object made here lives
    bool ready = false;                 // the shell has made the button
    taskbarState want;                  // the last state asked for
    std::optional<taskbarState> shown;  // what the button shows; none on a new button, unknown after a failed call
};

} // namespace ostrin
