// The Win32 window: messages, cursor, DPI, title and presenting; the loop itself is platform/frame.
// The window is sized in logical pixels times the scale of the monitor it is on, or the largest
// smaller one at which it fits that monitor's work area, and follows the scale when moved to
// another monitor. Drawing is paced to the display's refresh rate; between
// frames the thread sleeps until a message or the next tick is due. While the system runs its own
// loop (the player dragging the window) a timer keeps the frames coming. The taskbar button shows
// a build's progress and flashes when one ends while the window is in the background. Screen readers
// read each frame's scene through platform/access_msaa.
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "fatal.h"
#include "platform/access_msaa.h"
#include "platform/frame.h"
#include "platform/pads.h"
#include "platform/taskbar.h"
#include "platform/window.h"
#include "platform/window_win32.h"
#include "platform/winsys.h"
#include "ui/palette.h"

namespace ostrin {

namespace {

constexpr const wchar_t* className = windowClassName;
constexpr UINT_PTR modalTimer = 1;

// The system's own cursors and icons by number (the IDC_ and IDI_ names are typed for the narrow API).
HCURSOR systemCursor(int id) { return LoadCursorW(nullptr, MAKEINTRESOURCEW(id)); }

Error systemError(const char* what) { return Error(std::string(what) + ": " + win::errorText(GetLastError())); }

// The program's manifest asks for per-monitor awareness (v2, else v1); a program without it (a
// test) asks here. A refusal means it is already set, by the manifest or the system (Wine starts
// every process aware and refuses v2 with an invalid-parameter error).
void dpiAware() {
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
}

// The keys the launcher acts on; nothing for the rest. Enter, Space and Escape act once per press,
// not again while held (bit 30 of the message's lParam: the key was already down).
std::optional<key> keyOf(WPARAM vk, LPARAM lp) {
    switch (vk) {
    case VK_TAB: return key::tab;
    case VK_UP: return key::up;
    case VK_DOWN: return key::down;
    case VK_LEFT: return key::left;
    case VK_RIGHT: return key::right;
    case VK_PRIOR: return key::pageUp;
    case VK_NEXT: return key::pageDown;
    case VK_HOME: return key::home;
    case VK_END: return key::end;
    default: break;
    }
    if (lp & (1 << 30)) return std::nullopt;
    switch (vk) {
    case VK_RETURN: return key::enter;
    case VK_SPACE: return key::space;
    case VK_ESCAPE: return key::escape;
    default: return std::nullopt;
    }
}

int refreshRate() {
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    // 0 and 1 stand for the hardware's default rate
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) || mode.dmDisplayFrequency <= 1) return 0;
    return int(mode.dmDisplayFrequency);
}

struct window {
    explicit window(App& app) : a(app) {}
    App& a;
    frameLoop loop{a};
    HWND hwnd = nullptr;
    std::optional<taskbarButton> bar; // made before the window is first shown
    std::optional<msaaBridge> msaa;   // what screen readers read; made before the window is first shown
    std::vector<access::event> told;  // the events of the last scene given to it
    pointer p;                        // as the last mouse messages left it
    wchar_t highSurrogate = 0;        // the first half of a character typed as two messages
    bool tracking = false;            // asked to be told when the pointer leaves
    bool hand = false;                // the cursor over the drawing area is the pointing hand
    bool ended = false;               // Update ended the loop
    bool blocking = false;            // a reason to hold off the session's end is registered
    bool focused = false;             // the window has the keyboard focus (WM_SETFOCUS, WM_KILLFOCUS)
    xinputPads pads;                  // read only while focused: in the background the game uses them
    int hz = refreshRate();           // of the display, 0 when unknown
    HCURSOR arrow = systemCursor(32512), handCursor = systemCursor(32649); // IDC_ARROW, IDC_HAND

    double k = 1.0; // the scale drawn at: the monitor's (its DPI / 96), or less where the window would not fit

    // The outer size for a drawing area of LW by LH logical pixels at scale by on a monitor of DPI at.
    SIZE outerSize(UINT at, double by) const {
        RECT r{0, 0, LONG(std::lround(LW * by)), LONG(std::lround(LH * by))};
        AdjustWindowRectExForDpi(&r, GetWindowLongW(hwnd, GWL_STYLE), FALSE, GetWindowLongW(hwnd, GWL_EXSTYLE), at);
        return {r.right - r.left, r.bottom - r.top};
    }

    // The largest scale, never above the monitor's (at / 96), at which the window with its frame fits
    // the work area: at 175 % a 1080p screen has no room for 900 by 580 logical pixels. Not below half.
    double fitting(UINT at, const RECT& work) const {
        SIZE frame = outerSize(at, 0);
        double room =
            std::min(double(work.right - work.left - frame.cx) / LW, double(work.bottom - work.top - frame.cy) / LH);
        return std::max(0.5, std::min(at / 96.0, room));
    }

    static RECT workArea(HMONITOR m) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        GetMonitorInfoW(m, &mi);
        return mi.rcWork;
    }

    // The window at the scale that fits the monitor of DPI at whose work area is work, its top left at
    // (x, y) moved as little as keeps it inside the work area.
    void place(UINT at, const RECT& work, int x, int y) {
        k = fitting(at, work);
        SIZE s = outerSize(at, k);
        x = std::max(int(work.left), std::min(x, int(work.right - s.cx)));
        y = std::max(int(work.top), std::min(y, int(work.bottom - s.cy)));
        SetWindowPos(hwnd, nullptr, x, y, s.cx, s.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        loop.invalidate();
        if (msaa) msaa->scaled(k);
    }

    // Centred on the work area of the monitor the window is on, at that monitor's scale.
    void placeCentred() {
        RECT w = workArea(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY));
        UINT at = GetDpiForWindow(hwnd);
        SIZE s = outerSize(at, fitting(at, w));
        place(at, w, w.left + (w.right - w.left - s.cx) / 2, w.top + (w.bottom - w.top - s.cy) / 2);
    }

    // Copies rows [first, last) of the image to the window.
    void present(HDC dc, const unsigned char* px, int w, int stride, int first, int last) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -(last - first); // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB; // native-endian ARGB words are B, G, R, A in memory
        SetDIBitsToDevice(dc, 0, first, w, last - first, 0, 0, 0, last - first, px + std::size_t(first) * stride, &bi,
                          DIB_RGB_COLORS);
    }

    // One display frame; false once the loop has ended.
    bool frame() {
        if (ended) return false;
        RECT client{};
        GetClientRect(hwnd, &client);
        int ww = int(std::lround(client.right / k)), wh = int(std::lround(client.bottom / k));
        if (focused) loop.pad(pads.read(frameClock::now()));
        auto changed = loop.step(ww, wh, k, p);
        if (!changed) {
            ended = true;
            return false;
        }
        if (auto h = loop.handCursor()) {
            hand = *h;
            POINT at;
            if (GetCursorPos(&at) && WindowFromPoint(at) == hwnd) SetCursor(hand ? handCursor : arrow);
        }
        if (auto t = loop.newTitle()) SetWindowTextW(hwnd, win::wide(*t).c_str());
        if (auto b = loop.newTaskbar()) bar->show(*b);
        if (const access::scene* s = loop.newScene(told); s && msaa) msaa->show(*s, told, k);
        // While a build runs, the shut-down screen says why this program would rather not end now.
        bool building = a.building();
        if (building != blocking) {
            blocking = building;
            building ? ShutdownBlockReasonCreate(hwnd, L"A build is running") : ShutdownBlockReasonDestroy(hwnd);
        }
        if (loop.attention()) bar->flash();
        if (canvas* img = loop.image(); img && !changed->empty()) {
            HDC dc = GetDC(hwnd);
            present(dc, img->pixels(), img->width(), img->stride(), changed->first, changed->last);
            ReleaseDC(hwnd, dc);
        }
        return true;
    }

    LRESULT message(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
        case WM_CLOSE: loop.close(); return 0; // the loop decides, at its next tick
        case WM_LBUTTONDOWN:
            SetCapture(hwnd);
            p.down = true;
            loop.press(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            return 0;
        case WM_LBUTTONUP:
            ReleaseCapture();
            p.down = false;
            return 0;
        // The session ends (shut down, log off, an update's restart): the process may be ended as soon
        // as this returns, so the close path runs here, before it does.
        case WM_QUERYENDSESSION: return TRUE;
        case WM_ENDSESSION:
            if (wp) {
                a.windDown(endedWhy);
                leaving();
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took the mouse while the button was held (the browser we opened, an
            // elevation prompt): its release never comes here, and the next press must be a click.
            if (HWND(lp) != hwnd) p.down = false;
            return 0;
        case WM_MOUSEMOVE:
            p.x = GET_X_LPARAM(lp), p.y = GET_Y_LPARAM(lp), p.over = true;
            if (!tracking) {
                TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, hwnd, 0};
                tracking = TrackMouseEvent(&t);
            }
            return 0;
        case WM_MOUSELEAVE: p.over = false, tracking = false; return 0;
        case WM_MOUSEWHEEL: loop.wheel(GET_WHEEL_DELTA_WPARAM(wp) / double(WHEEL_DELTA)); return 0;
        case WM_KEYDOWN:
            if (auto k = keyOf(wp, lp)) loop.key({*k, GetKeyState(VK_SHIFT) < 0});
            return 0;
        case WM_CHAR: {
            // text, for the list's type-ahead; the keys above also come as control characters
            auto c = wchar_t(wp);
            if (IS_HIGH_SURROGATE(c)) {
                highSurrogate = c;
                return 0;
            }
            std::wstring typed;
            if (IS_LOW_SURROGATE(c) && highSurrogate) typed += highSurrogate;
            highSurrogate = 0;
            if (c >= 0x20 && c != 0x7F) loop.type(win::narrow(typed + c));
            return 0;
        }
        case WM_SETFOCUS:
            focused = true, loop.focus(true);
            if (msaa) msaa->focus(true);
            return 0;
        case WM_KILLFOCUS:
            focused = false, loop.focus(false);
            if (msaa) msaa->focus(false);
            return 0;
        case WM_GETOBJECT:
            if (msaa)
                if (auto r = msaa->getObject(wp, lp)) return LRESULT(*r);
            break;
        // readers that still hold an object are told it is gone; none is handed out from here on
        case WM_DESTROY:
            if (msaa) msaa->detach();
            break;
        case WM_SETCURSOR:
            if (LOWORD(lp) != HTCLIENT) break;
            SetCursor(hand ? handCursor : arrow);
            return TRUE;
        case WM_GETDPISCALEDSIZE: {
            // the size the window will take at the new scale, on the monitor it is on
            UINT at = UINT(wp);
            *reinterpret_cast<SIZE*>(lp) =
                outerSize(at, fitting(at, workArea(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST))));
            return TRUE;
        }
        case WM_DPICHANGED: {
            // the new scale, where the system suggests the window goes at it, within that monitor
            const RECT& r = *reinterpret_cast<const RECT*>(lp);
            place(HIWORD(wp), workArea(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST)), r.left, r.top);
            return 0;
        }
        case WM_SIZE: loop.invalidate(); return 0;
        case WM_DISPLAYCHANGE: hz = refreshRate(); break;
        // High contrast turned on or off (SPI_SETHIGHCONTRAST), or the system's colours changed:
        // the palette follows at the next frame.
        case WM_SETTINGCHANGE:
        case WM_SYSCOLORCHANGE: a.followSystem(readSystemPalette()); return 0;
        case WM_ERASEBKGND: return 1; // every pixel is painted from the image
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            const auto& shown = loop.shownPixels();
            canvas* img = loop.image();
            if (img && shown.size() == std::size_t(img->stride()) * img->height())
                present(dc, shown.data(), img->width(), img->stride(), 0, img->height());
            else
                FillRect(dc, &ps.rcPaint, GetSysColorBrush(COLOR_WINDOW));
            EndPaint(hwnd, &ps);
            return 0;
        }
        // The system's own loop while the window is dragged would stop the frames; a timer
        // reaches this window procedure from inside it.
        case WM_ENTERSIZEMOVE: SetTimer(hwnd, modalTimer, USER_TIMER_MINIMUM * 2, nullptr); return 0;
        case WM_EXITSIZEMOVE: KillTimer(hwnd, modalTimer); return 0;
        case WM_TIMER:
            if (wp == modalTimer) frame();
            return 0;
        default:
            if (msg == raiseMessage()) {
                // A second start of this program, which let us come forward (AllowSetForegroundWindow).
                if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
                SetForegroundWindow(hwnd);
                note("started again: the window comes to the front");
                return 0;
            }
            if (msg == taskbarButton::createdMessage() && bar) {
                bar->buttonCreated();
                return 0;
            }
            break;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            auto* self = static_cast<window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
            self->hwnd = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
        LRESULT r = 0;
        bool handled = false;
        guard([&] {
            r = self->message(msg, wp, lp);
            handled = true;
        });
        return handled ? r : DefWindowProcW(hwnd, msg, wp, lp);
    }
};

} // namespace

unsigned raiseMessage() {
    static const UINT m = RegisterWindowMessageW(L"ostrin-launcher-raise");
    return m;
}

namespace {

bool registerClass(HINSTANCE inst) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window::proc;
    wc.hInstance = inst;
    wc.hCursor = systemCursor(32512);
    // the program's icon resource; programs without one (tests) get the system's
    wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
    if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); // IDI_APPLICATION
    wc.lpszClassName = className;
    return RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

Result<void> runWindow(App& a) {
    dpiAware();
    HINSTANCE inst = GetModuleHandleW(nullptr);
    if (!registerClass(inst)) return std::unexpected(systemError("registering the window class"));

    window w(a);
    HWND hwnd = CreateWindowExW(0, className, win::wide(a.title).c_str(),
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT,
                                LW, LH, nullptr, nullptr, inst, &w);
    if (!hwnd) {
        if (!a.shots.empty()) return runHeadless(a); // pictures need no window
        return std::unexpected(systemError("opening the window"));
    }
    w.placeCentred();
    a.followSystem(readSystemPalette());
    // An elevated window gets no message from a program that is not (the shell's Explorer among
    // them) unless it lets that message through: the taskbar's "button made" is the one it needs.
    ChangeWindowMessageFilterEx(hwnd, taskbarButton::createdMessage(), MSGFLT_ALLOW, nullptr);
    // A second start finds the window by its class and this key, and asks it forward.
    if (a.instance) {
        SetPropW(hwnd, instanceProperty, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(a.instance)));
        ChangeWindowMessageFilterEx(hwnd, raiseMessage(), MSGFLT_ALLOW, nullptr);
    }
    w.bar.emplace(hwnd);
    w.msaa.emplace(hwnd, [&w](access::action ac) { w.loop.act(std::move(ac)); });
    ShowWindow(hwnd, SW_SHOWNORMAL);

    // A frame whenever a message came or the next tick is due, but no sooner after the last one
    // than the display shows them; asleep in between.
    auto paced = frameClock::now();
    for (;;) {
        for (MSG m; PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        auto now = frameClock::now();
        if (now >= paced) {
            paced = nextFrame(now, w.hz);
            if (!w.frame()) break;
        }
        auto until = std::max(paced, w.loop.due());
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - frameClock::now()).count();
        if (wait > 0) MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(wait), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    // Hidden at once; destroying it can take a while on some systems and the program is ending.
    ShowWindow(hwnd, SW_HIDE);
    RemovePropW(hwnd, instanceProperty); // a window's properties go before it does
    DestroyWindow(hwnd);
    return {};
}

void messageBox(std::string_view caption, std::string_view text) {
    MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

} // namespace ostrin
