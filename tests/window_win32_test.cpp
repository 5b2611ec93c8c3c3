// The Win32 window driven by posted messages, as the system sends them, with no display needed:
// a click at a button's centre runs its action, the wheel scrolls the all-games list, the cursor
// becomes the pointing hand over a button, a DPI change rescales the drawing, and a close request
// ends the loop; screen readers read the all-games list and the build's progress. Then the program
// itself: its window and title, a close that ends it with 0, and the resources it carries.
#include <windows.h>
#include <xinput.h>

#include <oleacc.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "build.h"
#include "manifest.h"
#include "picker.h"
#include "platform/env.h"
#include "platform/pads.h"
#include "platform/window.h"
#include "tests/test_files.h"
#include "tests/windows_helpers.h"
#include "ui/canvas.h"
#include "ui/palette.h"

using namespace ostrin;
using namespace std::chrono_literals;
using wintest::childId;
using wintest::pumpUntil;
using wintest::TempDir;

namespace {

constexpr wchar_t windowClass[] = L"ostrin-launcher";

// The program's window that process pid shows; null when none. Tests run side by side in one
// Wine session, so the class alone may find another test's window.
HWND windowOf(DWORD pid) {
    struct search {
        DWORD pid;
        HWND found = nullptr;
    } s{pid};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<search*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t name[64]{};
            GetClassNameW(w, name, 64);
            if (owner != s->pid || std::wstring_view(name) != windowClass) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// Runs fn on the frame loop's thread at its next tick and returns what it gave.
template <class F> auto onUi(App& a, F fn) {
    using T = decltype(fn());
    auto done = std::make_shared<std::promise<T>>();
    auto got = done->get_future();
    a.ui([done, fn] { done->set_value(fn()); });
    if (got.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the frame loop stopped ticking");
    return got.get();
}

// A stand-in for XInputGetState: a controller in slot 0 holding what hold() last said, the other
// slots empty; every read counted.
namespace fakePad {
std::mutex mu;
XINPUT_GAMEPAD held{};
bool once = false; // held for one read only
std::array<int, 4> reads{};
DWORD WINAPI get(DWORD user, XINPUT_STATE* s) {
    std::lock_guard lock(mu);
    if (user > 3) return ERROR_BAD_ARGUMENTS;
    ++reads[user];
    if (user != 0) return ERROR_DEVICE_NOT_CONNECTED;
    s->dwPacketNumber++;
    s->Gamepad = held;
    if (once) held = {}, once = false;
    return ERROR_SUCCESS;
}
void hold(WORD buttons, SHORT lx = 0, SHORT ly = 0, bool justOnce = false) {
    std::lock_guard lock(mu);
    held = {};
    held.wButtons = buttons, held.sThumbLX = lx, held.sThumbLY = ly;
    once = justOnce;
}
std::array<int, 4> counted() {
    std::lock_guard lock(mu);
    return std::exchange(reads, {});
}
} // namespace fakePad

// A stand-in for the system's palette: high contrast while on.
namespace fakeSystem {
std::atomic<bool> on{false};
palette black() {
    return highContrast({rgb(0), rgb(0xFFFFFF), rgb(0x1AEBFF), rgb(0), rgb(0), rgb(0xFFFFFF), rgb(0x3FF23F)});
}
std::optional<palette> read() { return on ? std::optional(black()) : std::nullopt; }
} // namespace fakeSystem

// A catalogue record on the all-games list, its folders in a fresh place.
struct Window : ::testing::Test {
    TempDir dir{"window"};
    wintest::EnvVar appData{"APPDATA", dir.str()}, localAppData{"LOCALAPPDATA", dir.str()};
    App a;

    void SetUp() override {
        for (int kind = 0; kind < 3; ++kind) a.srcs[kind] = *newFontSource(fontData(kind));
        a.games = *loadCatalog();
        a.isBuilt.assign(a.games->size(), false);
        a.toPicker();
    }

    // Runs the window on this thread while drive runs on another with its handle, then closes it.
    void run(const std::function<void(HWND)>& drive) {
        std::jthread driver([&] {
            HWND w = nullptr;
            wintest::within(10s, [&] { return (w = windowOf(GetCurrentProcessId())) != nullptr; });
            try {
                if (!w) throw std::runtime_error("no window appeared");
                // the first frame is drawn once the list has click regions
                wintest::within(10s, [&] { return onUi(a, [&] { return !a.hits.empty(); }); });
                drive(w);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            if (w) PostMessageW(w, WM_CLOSE, 0, 0);
        });
        auto ran = runWindow(a);
        EXPECT_TRUE(ran) << ran.error().text;
    }

    // Lets every posted message reach the loop and a tick act on it.
    void settle() {
        for (int i = 0; i < 3; ++i) onUi(a, [] { return 0; });
    }

    // A click region's centre in device pixels, as a window message carries it.
    LPARAM centre(const rect& r) {
        double k = onUi(a, [&] { return a.k; });
        return MAKELPARAM(int((r.x0 + r.x1) / 2.0 * k), int((r.y0 + r.y1) / 2.0 * k));
    }
    void click(HWND w, LPARAM at) {
        PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(w, WM_LBUTTONUP, 0, at);
        settle();
    }
};

} // namespace

TEST_F(Window, ClickRunsTheButtonUnderIt) {
    run([&](HWND w) {
        // the list's tabs come first: "All games", then the first platform
        rect tab = onUi(a, [&] { return a.hits.at(1).r; });
        click(w, centre(tab));
        EXPECT_EQ(onUi(a, [&] { return a.plat; }), platforms(*a.games).at(0));
        // outside every region: nothing
        click(w, MAKELPARAM(2, 2));
        EXPECT_EQ(onUi(a, [&] { return a.plat; }), platforms(*a.games).at(0));
    });
}

// A press whose release went to another window (the capture taken away while the button was held)
// leaves the button free: the next click is a click.
TEST_F(Window, ClickAfterTheCaptureWasTaken) {
    run([&](HWND w) {
        PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        PostMessageW(w, WM_CAPTURECHANGED, 0, 0); // another window has the mouse now
        settle();
        rect tab = onUi(a, [&] { return a.hits.at(1).r; });
        click(w, centre(tab));
        EXPECT_EQ(onUi(a, [&] { return a.plat; }), platforms(*a.games).at(0));
    });
}

// While a build runs the window registers why the session should not end now, and drops it after;
// a session that ends during the build runs the close path before the answer returns.
TEST_F(Window, SessionEndDuringABuild) {
    run([&](HWND w) {
        // Wine has no ShutdownBlockReasonQuery (a call ends the program), so only Windows reads it
        bool wine = wintest::underWine();
        auto reason = [&] {
            wchar_t text[128] = {};
            DWORD n = std::size(text);
            return ShutdownBlockReasonQuery(w, text, &n) ? std::wstring(text) : std::wstring();
        };
        {
            std::lock_guard lock(a.mu);
            a.running = true;
        }
        settle();
        if (!wine) {
            EXPECT_EQ(reason(), L"A build is running");
        }
        // the build's task ends a moment after the close path asked it to (the window's thread is
        // inside that path meanwhile)
        std::jthread task([&] {
            wintest::within(5s, [&] {
                std::lock_guard lock(a.mu);
                return a.cancelled;
            });
            std::lock_guard lock(a.mu);
            a.running = false;
        });
        EXPECT_TRUE(SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP));
        SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
        task.join();
        EXPECT_TRUE(onUi(a, [&] { return a.cancelled; })); // the build was told to stop
        settle();
        if (!wine) {
            EXPECT_EQ(reason(), L"");
        }
    });
}

TEST_F(Window, WheelScrollsTheList) {
    run([&](HWND w) {
        // one notch toward the player moves the list 38 logical pixels down it
        PostMessageW(w, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(short(-WHEEL_DELTA))), MAKELPARAM(100, 300));
        settle();
        EXPECT_EQ(onUi(a, [&] { return a.scroll; }), 38);
        PostMessageW(w, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(short(WHEEL_DELTA))), MAKELPARAM(100, 300));
        settle();
        EXPECT_EQ(onUi(a, [&] { return a.scroll; }), 0);
    });
}

TEST_F(Window, KeysAndTextReachTheList) {
    run([&](HWND w) {
        auto key = [&](WPARAM vk, bool held = false) {
            PostMessageW(w, WM_KEYDOWN, vk, held ? LPARAM(1) << 30 : 1);
            settle();
        };
        auto focused = [&] { return onUi(a, [&] { return a.focus ? a.focus->name : std::string("(none)"); }); };
        std::string platform = platforms(*a.games).at(0);
        key(VK_TAB);
        key(VK_TAB);
        EXPECT_EQ(focused(), platform);
        key(VK_RETURN, true); // a held key repeating: no press
        EXPECT_EQ(onUi(a, [&] { return a.plat; }), "");
        key(VK_RETURN);
        EXPECT_EQ(onUi(a, [&] { return a.plat; }), platform);

        std::vector<std::string> shown;
        for (const entry& e : *a.games)
            if (e.Platform == platform) shown.push_back(e.Title);
        key(VK_END);
        EXPECT_EQ(focused(), shown.back());
        // typed text: a letter, then a character beyond the first plane, which comes as two messages
        PostMessageW(w, WM_CHAR, WPARAM(static_cast<unsigned char>(shown.front()[0])), 1);
        settle();
        EXPECT_EQ(focused(), shown.front());
        PostMessageW(w, WM_CHAR, 0xD83D, 1);
        PostMessageW(w, WM_CHAR, 0xDE00, 1);
        settle();
        EXPECT_TRUE(onUi(a, [&] { return a.ahead; }).ends_with("\xF0\x9F\x98\x80"));

        PostMessageW(w, WM_KILLFOCUS, 0, 0);
        settle();
        EXPECT_FALSE(onUi(a, [&] { return a.windowFocused; }));
        PostMessageW(w, WM_SETFOCUS, 0, 0);
        settle();
        EXPECT_TRUE(onUi(a, [&] { return a.windowFocused; }));
    });
}

TEST_F(Window, HandCursorOverAButton) {
    auto cursorOver = [&](HWND w, LPARAM at) {
        PostMessageW(w, WM_MOUSEMOVE, 0, at);
        settle();
        PostMessageW(w, WM_SETCURSOR, WPARAM(w), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        settle();
        return onUi(a, [] { return GetCursor(); });
    };
    run([&](HWND w) {
        rect tab = onUi(a, [&] { return a.hits.at(0).r; });
        EXPECT_EQ(cursorOver(w, centre(tab)), LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));      // IDC_HAND
        EXPECT_EQ(cursorOver(w, MAKELPARAM(2, 2)), LoadCursorW(nullptr, MAKEINTRESOURCEW(32512))); // IDC_ARROW
    });
}

// A new scale (the window moved to another monitor, or the system's scale changed): the monitor's
// scale when the window fits its work area at it, else the largest that fits, never more; the
// window where the system suggests, kept inside the work area, and clicks read at the new scale.
// This screen is 1024 by 768 under Wine: 150 % and 200 % (a 1080p laptop at 175 % alike) do not fit.
TEST_F(Window, DpiChangeRescales) {
    if (!wintest::underWine()) GTEST_SKIP() << "measured on the 1024 by 768 screen at 96 DPI of Wine's null display driver";
    static RECT suggested; // the message carries its address; it must outlive the message
    run([&](HWND w) {
        EXPECT_EQ(onUi(a, [&] { return a.k; }), GetDpiForWindow(w) / 96.0);
        auto outer = [&](double k, UINT dpi) {
            RECT r{0, 0, LONG(std::lround(900 * k)), LONG(std::lround(580 * k))};
            AdjustWindowRectExForDpi(&r, GetWindowLongW(w, GWL_STYLE), FALSE, GetWindowLongW(w, GWL_EXSTYLE), dpi);
            return SIZE{r.right - r.left, r.bottom - r.top};
        };
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
        const RECT& work = mi.rcWork;
        for (UINT dpi : {144u, 192u}) {
            SIZE want = outer(dpi / 96.0, dpi); // what the system suggests: the scale alone
            suggested = {10, 10, 10 + want.cx, 10 + want.cy};
            PostMessageW(w, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), LPARAM(&suggested));
            settle();
            double k = onUi(a, [&] { return a.k; });
            RECT now;
            GetWindowRect(w, &now);
            EXPECT_LE(k, dpi / 96.0) << dpi;
            EXPECT_TRUE(now.left >= work.left && now.top >= work.top && now.right <= work.right &&
                        now.bottom <= work.bottom)
                << dpi << ": the window reaches out of the work area";
            SIZE at = outer(k, dpi);
            EXPECT_EQ(now.right - now.left, at.cx) << dpi;
            EXPECT_EQ(now.bottom - now.top, at.cy) << dpi;
            if (k == dpi / 96.0) {
                EXPECT_EQ(now.left, suggested.left) << dpi;
                EXPECT_EQ(now.top, suggested.top) << dpi;
            } else { // the largest that fits: a little more would not
                SIZE more = outer(k + 0.01, dpi);
                EXPECT_TRUE(more.cx > work.right - work.left || more.cy > work.bottom - work.top) << dpi << ": " << k;
            }
            // the size the system asks for before such a change is the same
            SIZE asked{};
            EXPECT_TRUE(SendMessageW(w, WM_GETDPISCALEDSIZE, dpi, LPARAM(&asked)));
            EXPECT_EQ(asked.cx, at.cx) << dpi;
            EXPECT_EQ(asked.cy, at.cy) << dpi;
            // and clicks are read at the new scale
            rect tab = onUi(a, [&] { return a.hits.at(1).r; });
            click(w, centre(tab));
            EXPECT_EQ(onUi(a, [&] { return a.plat; }), platforms(*a.games).at(0)) << dpi;
        }
    });
}

namespace {

std::string nameOf(IAccessible* in, long id) {
    BSTR b = nullptr;
    in->get_accName(childId(id), &b);
    std::string s = b ? wintest::narrow(b) : "";
    SysFreeString(b);
    return s;
}

long roleOf(IAccessible* in, long id) {
    VARIANT r;
    VariantInit(&r);
    return in->get_accRole(childId(id), &r) == S_OK ? r.lVal : 0;
}

std::vector<std::pair<DWORD, LONG>> winEvents; // kind, child id

} // namespace

// What the all-games list is to a screen reader (MSAA, read from another thread of this process):
// an object of its own whose games are its children, the focus inside it answered through it, and
// an object held from a list that is no longer shown answering that it is gone. The build's progress bar
// and output: their values, and a value event each when they move.
TEST_F(Window, ScreenReadersReadTheListAndTheBuild) {
    run([&](HWND w) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IAccessible* acc = nullptr;
        ASSERT_EQ(AccessibleObjectFromWindow(w, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&acc)),
                  S_OK);
        PostMessageW(w, WM_SETFOCUS, 0, 0); // as the system does when the window is activated
        settle();

        long n = 0;
        acc->get_accChildCount(&n);
        IAccessible* list = nullptr;
        for (long i = 1; i <= n && !list; ++i) {
            IDispatch* d = nullptr;
            if (acc->get_accChild(childId(i), &d) == S_OK && d) {
                d->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&list));
                d->Release();
                EXPECT_EQ(roleOf(acc, i), ROLE_SYSTEM_LIST);
            }
        }
        ASSERT_TRUE(list) << "no child object for the list";
        EXPECT_EQ(nameOf(list, CHILDID_SELF), "All games");
        auto games = onUi(a, [&] {
            std::vector<std::string> names;
            for (const access::node& d : a.scene.nodes)
                if (d.parent >= 0) names.push_back(d.name);
            return names;
        });
        ASSERT_GT(games.size(), 2u);
        long count = 0;
        EXPECT_EQ(list->get_accChildCount(&count), S_OK);
        ASSERT_EQ(count, long(games.size()));
        for (long i = 1; i <= count; ++i) {
            EXPECT_EQ(nameOf(list, i), games[std::size_t(i - 1)]);
            EXPECT_EQ(roleOf(list, i), ROLE_SYSTEM_PUSHBUTTON);
        }

        // the focus on the second game: the client area answers with the list, the list with the game
        ASSERT_EQ(list->accSelect(SELFLAG_TAKEFOCUS, childId(2)), S_OK);
        settle();
        EXPECT_EQ(onUi(a, [&] { return a.focus ? a.focus->name : std::string(); }), games[1]);
        VARIANT f;
        VariantInit(&f);
        ASSERT_EQ(acc->get_accFocus(&f), S_OK);
        ASSERT_EQ(f.vt, VT_DISPATCH);
        VariantClear(&f);
        ASSERT_EQ(list->get_accFocus(&f), S_OK);
        EXPECT_EQ(f.vt, VT_I4);
        EXPECT_EQ(f.lVal, 2);

        // the work screen of a build at its second step of four, with its output shown
        winEvents.clear();
        HWINEVENTHOOK hook = SetWinEventHook(
            EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr,
            [](HWINEVENTHOOK, DWORD ev, HWND, LONG, LONG id, DWORD, DWORD) { winEvents.emplace_back(ev, id); },
            GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
        ASSERT_TRUE(hook);
        onUi(a, [&] {
            std::lock_guard lock(a.mu);
            a.scr = scWork, a.steps = 4, a.step = 2, a.stepText = "Compiling", a.details = true;
            a.lines = {"one", "two", ""};
            a.start = std::chrono::system_clock::now();
            return 0;
        });
        settle();
        // another screen: the list held is gone, the client area is not
        EXPECT_TRUE(FAILED(list->get_accChildCount(&count)));
        BSTR gone = nullptr;
        EXPECT_TRUE(FAILED(list->get_accName(childId(1), &gone)));
        list->Release();
        EXPECT_EQ(acc->get_accChildCount(&count), S_OK);
        long bar = 0, out = 0;
        acc->get_accChildCount(&n);
        for (long i = 1; i <= n; ++i) {
            if (roleOf(acc, i) == ROLE_SYSTEM_PROGRESSBAR) bar = i;
            if (roleOf(acc, i) == ROLE_SYSTEM_TEXT) out = i;
        }
        ASSERT_TRUE(bar && out);
        auto value = [&](long id) {
            BSTR b = nullptr;
            acc->get_accValue(childId(id), &b);
            std::string s = b ? wintest::narrow(b) : "";
            SysFreeString(b);
            return s;
        };
        BSTR step = nullptr;
        acc->get_accDescription(childId(bar), &step);
        EXPECT_EQ(step ? wintest::narrow(step) : "", "Step 2 of 4:  Compiling");
        SysFreeString(step);
        EXPECT_EQ(value(bar), "25%");
        EXPECT_EQ(value(out), "one\r\ntwo\r\n");
        onUi(a, [&] {
            std::lock_guard lock(a.mu);
            a.step = 3;
            a.lines.back() = "three";
            a.lines.push_back("");
            return 0;
        });
        auto heard = [&](long id) {
            return std::ranges::find(winEvents, std::pair{DWORD(EVENT_OBJECT_VALUECHANGE), LONG(id)}) !=
                   winEvents.end();
        };
        EXPECT_TRUE(pumpUntil(5s, [&] { return heard(bar) && heard(out); }));
        EXPECT_EQ(value(bar), "50%");
        EXPECT_EQ(value(out), "one\r\ntwo\r\nthree\r\n");
        UnhookWinEvent(hook);
        acc->Release();
        CoUninitialize();
    });
}

TEST_F(Window, CloseEndsTheLoopAndTitleFollows) {
    run([&](HWND w) {
        wchar_t title[200]{};
        GetWindowTextW(w, title, 200);
        EXPECT_EQ(wintest::narrow(title), onUi(a, [&] { return a.title; }));
        onUi(a, [&] { return a.title = "Zoë — a new title", 0; });
        settle();
        GetWindowTextW(w, title, 200);
        EXPECT_EQ(wintest::narrow(title), "Zoë — a new title");
    });
    // run() returned: the posted WM_CLOSE ended the loop
}

TEST(Program, OpensItsWindowAndACloseEndsIt) {
    TempDir dir("program");
    wintest::Child program(testing_paths::local(LAUNCHER), {},
                           {{"APPDATA", dir.str()}, {"LOCALAPPDATA", dir.str()}, {"USERPROFILE", dir.str()}});
    HWND w = nullptr;
    ASSERT_TRUE(wintest::within(30s, [&] { return (w = windowOf(program.pid)) != nullptr; }))
        << "the program's window did not appear";
    wchar_t title[200]{};
    GetWindowTextW(w, title, 200);
    auto m = loadManifest(launcherJSON());
    ASSERT_TRUE(m);
    EXPECT_EQ(wintest::narrow(title), m->Title + " — ostrin installer " + std::string(version));
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.wait(30s), 0u);
}

// A second start of the same program asks the first one's window forward and ends with 0, opening
// none; with another configuration folder it is another program, with a window of its own.
TEST(Program, SecondStartBringsTheFirstForward) {
    TempDir dir("program-twice"), apart("program-apart");
    auto env = [](const TempDir& d) {
        return std::map<std::string, std::optional<std::string>>{
            {"APPDATA", d.str()}, {"LOCALAPPDATA", d.str()}, {"USERPROFILE", d.str()}};
    };
    wintest::Child first(testing_paths::local(LAUNCHER), {}, env(dir));
    HWND w = nullptr;
    ASSERT_TRUE(wintest::within(30s, [&] { return (w = windowOf(first.pid)) != nullptr; }))
        << "the program's window did not appear";

    wintest::Child second(testing_paths::local(LAUNCHER), {}, env(dir));
    EXPECT_EQ(second.wait(30s), 0u);
    EXPECT_EQ(windowOf(second.pid), nullptr);
    // Both programs append to one log at the same moment. Windows lands every FILE_APPEND_DATA write
    // at the end; Wine can put both at one offset, one line over the other (seen in CI), so under
    // Wine either line whole will do.
    std::string log;
    bool raised = false, told = false;
    wintest::within(10s, [&] {
        log = testing_files::readFile(dir.path / "ostrin-launcher" / "launcher.log");
        raised = log.find(" started again: the window comes to the front\n") != std::string::npos;
        told = log.find(" already running: its window was asked to come to the front\n") != std::string::npos;
        return raised && told;
    });
    if (wintest::underWine()) {
        EXPECT_TRUE(raised || told) << log;
    } else {
        EXPECT_TRUE(raised && told) << log;
    }

    wintest::Child other(testing_paths::local(LAUNCHER), {}, env(apart));
    HWND w2 = nullptr;
    EXPECT_TRUE(wintest::within(30s, [&] { return (w2 = windowOf(other.pid)) != nullptr; }))
        << "another configuration folder is another program";
    if (w2) PostMessageW(w2, WM_CLOSE, 0, 0);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.wait(30s), 0u);
    if (w2) {
        EXPECT_EQ(other.wait(30s), 0u);
    }
}

TEST(Program, CarriesItsIconManifestAndVersion) {
    std::wstring exe = wintest::wide(testing_paths::local(LAUNCHER));
    HMODULE m = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(m);
    auto resource = [&](LPCWSTR type) -> std::string {
        HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), type);
        if (!r) return {};
        return std::string(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
    };
    std::string manifest = resource(MAKEINTRESOURCEW(24)); // RT_MANIFEST
    for (const char* want : {"PerMonitorV2, PerMonitor", "<activeCodePage", ">UTF-8<", "<longPathAware", ">true<",
                             "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", "Microsoft.Windows.Common-Controls"})
        EXPECT_NE(manifest.find(want), std::string::npos) << want;
    // the icon's directory: a 6-byte header with the count, then 14 bytes per image, its width first
    std::string icons = resource(MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_GE(icons.size(), 6u) << "no icon";
    std::set<int> widths;
    for (std::size_t i = 0, n = std::uint8_t(icons[4]); i < n && 6 + 14 * i < icons.size(); ++i)
        widths.insert(std::uint8_t(icons[6 + 14 * i]) ? std::uint8_t(icons[6 + 14 * i]) : 256);
    EXPECT_EQ(widths, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 256}));
    FreeLibrary(m);

    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
    auto text = [&](const wchar_t* key) {
        wchar_t* v = nullptr;
        UINT n = 0;
        std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        return VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&v), &n) && v ? wintest::narrow(v)
                                                                                                : "";
    };
    EXPECT_EQ(text(L"ProductName"), "ostrin installer");
    EXPECT_EQ(text(L"FileVersion"), std::string(version));
    EXPECT_EQ(text(L"OriginalFilename"), "ostrin-launcher.exe");
}

// A controller through the window's own polling of XInput: a shoulder, the D-pad and the stick
// move the focus, A presses; a connected slot is read every frame pass, the empty ones about once a
// second; in the background nothing is read, and a button held on coming back waits to be let go.
TEST_F(Window, AControllerWhileFocused) {
    xinputPads::standIn = fakePad::get;
    run([&](HWND w) {
        auto focused = [&] { return onUi(a, [&] { return a.focus ? a.focus->name : std::string("(none)"); }); };
        // held for one read and let go at the next, however slow the machine: one press, never a
        // repeat
        auto push = [&](WORD buttons, SHORT lx = 0, SHORT ly = 0) {
            fakePad::hold(buttons, lx, ly, true);
            settle();
        };
        PostMessageW(w, WM_SETFOCUS, 0, 0);
        settle();
        std::string platform = platforms(*a.games).at(0);
        push(XINPUT_GAMEPAD_RIGHT_SHOULDER);
        push(XINPUT_GAMEPAD_RIGHT_SHOULDER);
        EXPECT_EQ(focused(), platform);
        push(XINPUT_GAMEPAD_A);
        EXPECT_EQ(onUi(a, [&] { return a.plat; }), platform);
        std::vector<std::string> shown;
        for (const entry& e : *a.games)
            if (e.Platform == platform) shown.push_back(e.Title);
        ASSERT_GE(shown.size(), 5u);
        push(XINPUT_GAMEPAD_DPAD_RIGHT); // on the list: its first game, not the next tab
        EXPECT_EQ(focused(), shown[0]);
        push(0, 0, -30000); // XInput's stick is upwards positive: this is down, a row on
        EXPECT_EQ(focused(), shown[3]);
        push(0, 30000, 0);
        EXPECT_EQ(focused(), shown[4]);

        // 45 reads of the connected slot in 1.5 s at 30 ticks a second; a machine busy with other
        // tests may tick slower, so the count is taken until it reaches 10, and the empty slots
        // may have been read once a second meanwhile
        fakePad::counted();
        auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1500ms);
        std::array<int, 4> reads = fakePad::counted();
        while (reads[0] < 10 && std::chrono::steady_clock::now() - began < 20s) {
            std::this_thread::sleep_for(100ms);
            auto more = fakePad::counted();
            for (int user = 0; user < 4; ++user) reads[user] += more[user];
        }
        int seconds = int(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        EXPECT_GE(reads[0], 10);
        for (int user = 1; user < 4; ++user) EXPECT_LE(reads[user], 1 + seconds) << "slot " << user;

        PostMessageW(w, WM_KILLFOCUS, 0, 0);
        settle();
        fakePad::counted();
        fakePad::hold(XINPUT_GAMEPAD_DPAD_LEFT);
        settle();
        EXPECT_EQ(fakePad::counted(), (std::array<int, 4>{}));
        PostMessageW(w, WM_SETFOCUS, 0, 0);
        settle(); // still held: not a key until let go
        EXPECT_EQ(focused(), shown[4]);
        fakePad::hold(0);
        settle();
        push(XINPUT_GAMEPAD_DPAD_LEFT);
        EXPECT_EQ(focused(), shown[3]);
    });
    xinputPads::standIn = nullptr;
}

// The palette follows the system's high-contrast setting while the window runs: read again when
// the system says a setting or its colours changed.
TEST_F(Window, HighContrastFollowsTheSystem) {
    readSystemPalette = fakeSystem::read;
    fakeSystem::on = true;
    run([&](HWND w) {
        EXPECT_TRUE(onUi(a, [&] { return a.pal == fakeSystem::black(); })); // read at the start
        fakeSystem::on = false;
        PostMessageW(w, WM_SYSCOLORCHANGE, 0, 0);
        settle();
        EXPECT_TRUE(onUi(a, [&] { return a.pal == palette{}; }));
        fakeSystem::on = true;
        // sent, as the system sends it: a posted one is refused (its lParam may carry a pointer)
        SendMessageW(w, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
        settle();
        EXPECT_TRUE(onUi(a, [&] { return a.pal == fakeSystem::black(); }));
    });
    readSystemPalette = systemPalette;
    fakeSystem::on = false;
}
