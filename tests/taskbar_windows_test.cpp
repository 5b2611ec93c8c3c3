// The taskbar button: the calls each change of state makes on the taskbar (through a double of
// ITaskbarList3 that records them), states kept until the shell has made the button and shown again
// on a new one, the flash's request, and the shell's own object, which must never fail the program.
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/taskbar.h"

using namespace ostrin;

namespace {

const HWND window = reinterpret_cast<HWND>(0x5150);

// Records the progress calls as "NORMAL", "2/5"...; a call for another window says so.
struct fakeTaskbar final : ITaskbarList3 {
    std::vector<std::string> calls;
    HRESULT answer = S_OK; // what the progress calls return
    long refs = 0;

    HRESULT record(HWND w, std::string what) {
        calls.push_back(w == window ? what : "other window: " + what);
        return answer;
    }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND w, ULONGLONG done, ULONGLONG total) override {
        return record(w, std::to_string(done) + "/" + std::to_string(total));
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND w, TBPFLAG f) override {
        const char* name = f == TBPF_NOPROGRESS      ? "NOPROGRESS"
                           : f == TBPF_INDETERMINATE ? "INDETERMINATE"
                           : f == TBPF_NORMAL        ? "NORMAL"
                           : f == TBPF_ERROR         ? "ERROR"
                           : f == TBPF_PAUSED        ? "PAUSED"
                                                     : "?";
        return record(w, name);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** p) override {
        *p = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs + 1); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs + 1); }
    HRESULT STDMETHODCALLTYPE HrInit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }
};

using calls = std::vector<std::string>;
constexpr taskbarState none{}, busy{taskbarState::busy}, failed{taskbarState::failed};
constexpr taskbarState steps(int done, int total) { return {taskbarState::steps, done, total}; }

// The flash double keeps the last request it was handed.
FLASHWINFO flashed;
int fakeFlash(void* info) {
    flashed = *static_cast<FLASHWINFO*>(info);
    return 0;
}

} // namespace

// Each change of state makes the calls that show it, and only those, on a button that exists.
TEST(Taskbar, ChangesMakeTheirCalls) {
    struct change {
        const char* name;
        taskbarState from, to;
        calls want;
    } cases[] = {
        {"steps", none, steps(2, 5), {"NORMAL", "2/5"}},
        {"busy", none, busy, {"INDETERMINATE"}},
        {"failed shows a full red bar", busy, failed, {"ERROR", "1/1"}},
        {"none", busy, none, {"NOPROGRESS"}},
        {"the next step sets only the value", steps(2, 5), steps(3, 5), {"3/5"}},
        {"steps after busy", busy, steps(1, 4), {"NORMAL", "1/4"}},
        {"steps after failed leave the error state", failed, steps(0, 4), {"NORMAL", "0/4"}},
        {"done above total shows a full bar", none, steps(9, 5), {"NORMAL", "5/5"}},
        {"done below zero shows an empty bar", none, steps(-1, 5), {"NORMAL", "0/5"}},
        {"steps of nothing are busy", none, steps(0, 0), {"INDETERMINATE"}},
        {"the same steps again", steps(2, 5), steps(2, 5), {}},
        {"the same bar, clamped", steps(5, 5), steps(7, 5), {}},
        {"the same failure again", failed, failed, {}},
        {"none on a new button", none, none, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeTaskbar t;
        {
            taskbarButton b(window, &t, fakeFlash);
            b.buttonCreated();
            b.show(c.from);
            t.calls.clear();
            b.show(c.to);
            EXPECT_EQ(t.calls, c.want);
        }
        EXPECT_EQ(t.refs, 0) << "the button released a taskbar object it does not own";
    }
}

// The shell ignores progress on a button it has not made yet: what was asked before is shown when
// the button exists, and shown again on the new button Explorer makes after a restart.
TEST(Taskbar, ButtonCreatedShowsTheLastState) {
    fakeTaskbar t;
    taskbarButton b(window, &t, fakeFlash);
    b.show(busy);
    b.show(steps(1, 3));
    EXPECT_EQ(t.calls, calls{}) << "calls before the button exists";
    b.buttonCreated();
    EXPECT_EQ(t.calls, (calls{"NORMAL", "1/3"}));

    t.calls.clear();
    b.show(failed);
    b.buttonCreated(); // Explorer restarted
    EXPECT_EQ(t.calls, (calls{"ERROR", "1/1", "ERROR", "1/1"}));

    // a new button shows nothing already, so nothing is the one state it needs no call for
    t.calls.clear();
    b.show(none);
    b.buttonCreated();
    EXPECT_EQ(t.calls, calls{"NOPROGRESS"});
}

// A call the taskbar refused leaves the button's look unknown: the same state is tried again.
TEST(Taskbar, RefusedCallIsTriedAgain) {
    fakeTaskbar t;
    taskbarButton b(window, &t, fakeFlash);
    b.buttonCreated();
    t.answer = E_FAIL;
    b.show(steps(1, 2));
    t.answer = S_OK;
    b.show(steps(1, 2));
    b.show(steps(1, 2));
    EXPECT_EQ(t.calls, (calls{"NORMAL", "NORMAL", "1/2"}));
}

// The flash asks for caption and button, until the window is in front; it needs no progress button.
TEST(Taskbar, FlashUntilInFront) {
    flashed = {};
    fakeTaskbar t;
    taskbarButton b(window, &t, fakeFlash);
    b.flash();
    EXPECT_EQ(flashed.cbSize, sizeof(FLASHWINFO));
    EXPECT_EQ(flashed.hwnd, window);
    EXPECT_EQ(flashed.dwFlags, DWORD(FLASHW_ALL | FLASHW_TIMERNOFG));
    EXPECT_EQ(flashed.uCount, 0u);
    EXPECT_EQ(flashed.dwTimeout, 0u);
    EXPECT_EQ(t.calls, calls{});
}

// The shell's own taskbar object and FlashWindowEx on a real window. What the button then shows can
// only be seen on real Windows; here every call must merely return, whether the shell's object is
// there or not, and the window's thread must keep COM as it found it.
TEST(Taskbar, SystemsOwnNeverFails) {
    UINT m = taskbarButton::createdMessage();
    EXPECT_GE(m, 0xC000u) << "not a registered message";
    EXPECT_EQ(taskbarButton::createdMessage(), m);

    std::thread([] {
        HWND w = CreateWindowExW(0, L"STATIC", L"taskbar", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(w, nullptr);
        {
            taskbarButton b(w);
            b.show(busy);
            b.buttonCreated();
            for (auto s : {steps(1, 4), steps(4, 4), failed, none, busy}) b.show(s);
            b.buttonCreated();
            b.flash();
        }
        DestroyWindow(w);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "COM was left set up";
        CoUninitialize();
    }).join();
}
