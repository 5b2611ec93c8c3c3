// The taskbar button through the shell's ITaskbarList3 and FlashWindowEx (see taskbar.h). The button
// remembers the state it was asked for and the state it shows, so a repeated state costs no call and
// a new button (at start, or after Explorer restarted) is brought up to date in one place.
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <algorithm>

#include "platform/taskbar.h"
#include "platform/winsys.h"

namespace ostrin {

namespace {

int systemFlash(void* info) { return FlashWindowEx(static_cast<FLASHWINFO*>(info)); }

// The state as the button can show it: steps within 0..total, and steps of nothing as busy.
taskbarState shownAs(taskbarState s) {
    if (s.what != taskbarState::steps) return {s.what};
    if (s.total <= 0) return {taskbarState::busy};
    s.done = std::clamp(s.done, 0, s.total);
    return s;
}

} // namespace

taskbarButton::taskbarButton(HWND w, ITaskbarList3* list, flashFn flash)
    : w(w), list(list), flasher(flash ? flash : systemFlash) {}

taskbarButton::~taskbarButton() {
    if (own && list) list->Release(); // before com ends COM on this thread
}

unsigned taskbarButton::createdMessage() {
    static const UINT m = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return m;
}

void taskbarButton::show(const taskbarState& s) {
    want = shownAs(s);
    if (ready && want != shown) shown = apply(want) ? std::optional(want) : std::nullopt;
}

void taskbarButton::buttonCreated() {
    ready = true;
    noShell = false; // a shell made this button, so it may make the taskbar object now
    shown = taskbarState{};
    if (want != shown) shown = apply(want) ? std::optional(want) : std::nullopt;
}

void taskbarButton::flash() {
    FLASHWINFO f{};
    f.cbSize = sizeof f;
    f.hwnd = w;
    f.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG; // caption and button, until the window is in front
    f.uCount = 0;
    f.dwTimeout = 0; // the caret's blink rate
    flasher(&f);
}

ITaskbarList3* taskbarButton::taskbar() {
    if (list || noShell) return list;
    if (!com) com = std::make_unique<win::ComScope>(); // the window's thread may not have COM yet
    ITaskbarList3* made = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&made));
    if (SUCCEEDED(hr) && FAILED(made->HrInit())) {
        made->Release();
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        noShell = true; // no taskbar here (a server core, some Wine set-ups): show nothing
        return nullptr;
    }
    list = made;
    own = true;
    return list;
}

bool taskbarButton::apply(const taskbarState& s) {
    ITaskbarList3* t = taskbar();
    if (!t) return false;
    bool wasSteps = shown && shown->what == taskbarState::steps;
    switch (s.what) {
    case taskbarState::none: return SUCCEEDED(t->SetProgressState(w, TBPF_NOPROGRESS));
    case taskbarState::busy: return SUCCEEDED(t->SetProgressState(w, TBPF_INDETERMINATE));
    case taskbarState::steps:
        // A value alone does not leave the error state, so the state is set when it changes.
        if (!wasSteps && FAILED(t->SetProgressState(w, TBPF_NORMAL))) return false;
        return SUCCEEDED(t->SetProgressValue(w, ULONGLONG(s.done), ULONGLONG(s.total)));
    case taskbarState::failed:
        // the error state shows only as much red as the bar is full
        return SUCCEEDED(t->SetProgressState(w, TBPF_ERROR)) && SUCCEEDED(t->SetProgressValue(w, 1, 1));
    }
    return false;
}

} // namespace ostrin
