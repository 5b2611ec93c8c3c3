// The program as a screen reader sees it through MSAA, from another process as readers do: the
// start screen's children with their roles, names, states and places; the choose screen's check
// boxes ticked by their default action; a button's default action doing what its click does; the
// focus taken by accSelect and answered by get_accFocus; WinEvents out of context for the focus,
// a state and a name; child ids of a screen that is gone, and objects of a program that has ended,
// answered with errors. The program is a test build whose port has choices and whose game folder
// its state file names (fixtures/access).
#include <windows.h>

#include <oleacc.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/windows_helpers.h"

using namespace std::chrono_literals;
using wintest::childId;
using wintest::pumpUntil;
using wintest::TempDir;

namespace {

std::string take(BSTR b) {
    std::string s = b ? wintest::narrow(std::wstring_view(b, SysStringLen(b))) : "";
    SysFreeString(b);
    return s;
}

// One child of an object as a reader lists it.
struct child {
    long id = 0; // 0: an object of its own
    std::string name, description, action;
    long role = 0, state = 0;
};

struct Reader : ::testing::Test {
    TempDir dir{"reader"};
    std::optional<wintest::Child> program;
    HWND w = nullptr;
    IAccessible* acc = nullptr;
    HWINEVENTHOOK hook = nullptr;
    static inline std::vector<std::pair<DWORD, std::string>> seen; // WinEvents: kind, the named node's name

    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // a game folder the state file names, so that the start screen can go on to the choices
        dir.write("game/game.dat", "x");
        dir.write("ostrin-launcher/brackmoor.json", "{\"game\": " + quoted(wintest::utf8(dir.path / "game")) +
                                                        ", \"root\": " + quoted(wintest::utf8(dir.path / "recomp")) +
                                                        "}");
        program.emplace(testing_paths::local(LAUNCHER_ACCESS), std::vector<std::string>{},
                        std::map<std::string, std::optional<std::string>>{
                            {"APPDATA", dir.str()}, {"LOCALAPPDATA", dir.str()}, {"USERPROFILE", dir.str()}});
        ASSERT_TRUE(wintest::within(30s, [&] { return (w = windowOf(program->pid)) != nullptr; }))
            << "the program's window did not appear";
        seen.clear();
        hook = SetWinEventHook(EVENT_OBJECT_REORDER, EVENT_OBJECT_VALUECHANGE, nullptr, onEvent, program->pid, 0,
                               WINEVENT_OUTOFCONTEXT);
        ASSERT_TRUE(hook);
        ASSERT_EQ(AccessibleObjectFromWindow(w, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&acc)),
                  S_OK);
        // the first frame's scene
        ASSERT_TRUE(pumpUntil(10s, [&] { return find("Choose what to build").id > 0; })) << "no start screen";
    }
    void TearDown() override {
        if (hook) UnhookWinEvent(hook);
        if (acc) acc->Release();
        if (program && program->running()) {
            PostMessageW(w, WM_CLOSE, 0, 0);
            program->wait(30s);
        }
        CoUninitialize();
    }

    static std::string quoted(std::string s) {
        std::string out = "\"";
        for (char ch : s) out += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        return out + "\"";
    }

    static HWND windowOf(DWORD pid) {
        std::pair<DWORD, HWND> s{pid, nullptr};
        EnumWindows(
            [](HWND h, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<std::pair<DWORD, HWND>*>(p);
                DWORD owner = 0;
                GetWindowThreadProcessId(h, &owner);
                wchar_t name[64]{};
                GetClassNameW(h, name, 64);
                if (owner != s->first || std::wstring_view(name) != L"ostrin-launcher") return TRUE;
                s->second = h;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&s));
        return s.second;
    }

    static void CALLBACK onEvent(HWINEVENTHOOK, DWORD ev, HWND h, LONG obj, LONG id, DWORD, DWORD) {
        IAccessible* a = nullptr;
        VARIANT c;
        VariantInit(&c);
        BSTR n = nullptr;
        if (SUCCEEDED(AccessibleObjectFromEvent(h, DWORD(obj), DWORD(id), &a, &c)) && a) {
            a->get_accName(c, &n);
            a->Release();
        }
        seen.emplace_back(ev, take(n));
    }
    static bool saw(DWORD ev, const std::string& name) {
        return std::ranges::find(seen, std::pair{ev, name}) != seen.end();
    }

    child describe(IAccessible* in, const VARIANT& v) {
        child k;
        VARIANT self = childId(CHILDID_SELF);
        const VARIANT* at = &v;
        IAccessible* object = nullptr;
        if (v.vt == VT_DISPATCH) {
            v.pdispVal->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&object));
            in = object, at = &self;
        } else {
            k.id = v.lVal;
        }
        if (!in) return k;
        BSTR b = nullptr;
        in->get_accName(*at, &b), k.name = take(b), b = nullptr;
        in->get_accDescription(*at, &b), k.description = take(b), b = nullptr;
        in->get_accDefaultAction(*at, &b), k.action = take(b);
        VARIANT r;
        VariantInit(&r);
        if (in->get_accRole(*at, &r) == S_OK) k.role = r.lVal;
        VariantInit(&r);
        if (in->get_accState(*at, &r) == S_OK) k.state = r.lVal;
        if (object) object->Release();
        return k;
    }

    // The client area's children, as AccessibleChildren lists them.
    std::vector<child> children() {
        long n = 0;
        if (acc->get_accChildCount(&n) != S_OK || n <= 0) return {};
        std::vector<VARIANT> got(static_cast<std::size_t>(n));
        long count = 0;
        if (FAILED(AccessibleChildren(acc, 0, n, got.data(), &count))) return {};
        std::vector<child> out;
        for (long i = 0; i < count; ++i) {
            out.push_back(describe(acc, got[std::size_t(i)]));
            VariantClear(&got[std::size_t(i)]);
        }
        return out;
    }
    child find(const std::string& name) {
        for (child& k : children())
            if (k.name == name) return k;
        return {};
    }

    // Waits for a frame: what a request asked is done at the program's next tick.
    bool until(const std::function<bool()>& cond) { return pumpUntil(5s, cond); }
};

std::string roleText(long role) {
    wchar_t t[64]{};
    GetRoleTextW(DWORD(role), t, 64);
    return wintest::narrow(t);
}

} // namespace

// The start screen: the client area named as the window, its children's roles, names and states,
// where they are, and the ways through them.
TEST_F(Reader, StartScreen) {
    VARIANT self = childId(CHILDID_SELF);
    BSTR b = nullptr;
    acc->get_accName(self, &b);
    wchar_t title[200]{};
    GetWindowTextW(w, title, 200);
    EXPECT_EQ(take(b), wintest::narrow(title));
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(acc->get_accRole(self, &r), S_OK);
    EXPECT_EQ(r.lVal, ROLE_SYSTEM_CLIENT);
    // the client area's parent is the window's own object
    IDispatch* parent = nullptr;
    ASSERT_EQ(acc->get_accParent(&parent), S_OK);
    IAccessible* window = nullptr;
    parent->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void**>(&window));
    parent->Release();
    ASSERT_TRUE(window);
    VariantInit(&r);
    // Wine's object for a window does not say its role (E_NOTIMPL); Windows' does
    if (window->get_accRole(self, &r) == S_OK || !wintest::underWine()) {
        EXPECT_EQ(r.lVal, ROLE_SYSTEM_WINDOW);
    }
    window->Release();

    std::vector<child> kids = children();
    struct want {
        const char* name;
        long role;
        long state;    // these bits set...
        long notState; // ...and these not
        const char* action;
    };
    const want wanted[] = {
        {"Brackmoor", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY, STATE_SYSTEM_FOCUSABLE, ""},
        {"YOUR GAME", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY, STATE_SYSTEM_FOCUSABLE, ""},
        {"Choose folder…", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_UNAVAILABLE, "Press"},
        {"Change…", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_UNAVAILABLE, "Press"},
        {"Choose what to build", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_UNAVAILABLE, "Press"},
    };
    for (const want& x : wanted) {
        auto it = std::ranges::find(kids, std::string(x.name), &child::name);
        ASSERT_NE(it, kids.end()) << x.name;
        EXPECT_EQ(roleText(it->role), roleText(x.role)) << x.name;
        EXPECT_EQ(it->state & x.state, x.state) << x.name;
        EXPECT_EQ(it->state & x.notState, 0) << x.name;
        EXPECT_EQ(it->action, x.action) << x.name;
    }

    // every child inside the client area on the screen, and found there again by a hit test
    RECT client;
    GetClientRect(w, &client);
    MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&client), 2);
    for (const child& k : kids) {
        ASSERT_GT(k.id, 0) << k.name << ": the start screen has no child objects";
        long x = 0, y = 0, cx = 0, cy = 0;
        ASSERT_EQ(acc->accLocation(&x, &y, &cx, &cy, childId(k.id)), S_OK) << k.name;
        EXPECT_TRUE(cx > 0 && cy > 0 && x >= client.left && y >= client.top && x + cx <= client.right &&
                    y + cy <= client.bottom)
            << k.name << " at " << x << "," << y << " " << cx << "x" << cy;
        if (k.role == ROLE_SYSTEM_PUSHBUTTON) {
            VARIANT hit;
            VariantInit(&hit);
            ASSERT_EQ(acc->accHitTest(x + cx / 2, y + cy / 2, &hit), S_OK) << k.name;
            EXPECT_EQ(hit.vt, VT_I4);
            EXPECT_EQ(hit.lVal, k.id) << k.name;
        }
    }

    // first and last child, and each one's next and previous
    auto go = [&](long dir, long from) {
        VARIANT to;
        VariantInit(&to);
        HRESULT hr = acc->accNavigate(dir, childId(from), &to);
        return hr == S_OK && to.vt == VT_I4 ? to.lVal : -1;
    };
    EXPECT_EQ(go(NAVDIR_FIRSTCHILD, CHILDID_SELF), 1);
    EXPECT_EQ(go(NAVDIR_LASTCHILD, CHILDID_SELF), long(kids.size()));
    for (long i = 1; i < long(kids.size()); ++i) {
        EXPECT_EQ(go(NAVDIR_NEXT, i), i + 1);
        EXPECT_EQ(go(NAVDIR_PREVIOUS, i + 1), i);
    }
    EXPECT_EQ(go(NAVDIR_NEXT, long(kids.size())), -1);
}

// A button's default action does what its click does; the choose screen's check boxes tick and
// untick by theirs, with a state event for each; a child id of the screen that is gone is refused.
TEST_F(Reader, ChoicesTickByTheirDefaultAction) {
    long before = 0;
    acc->get_accChildCount(&before);
    ASSERT_EQ(acc->accDoDefaultAction(childId(find("Choose what to build").id)), S_OK);
    ASSERT_TRUE(until([&] { return find("What to build").id > 0; })) << "the choose screen did not come";

    std::vector<child> boxes;
    for (child& k : children())
        if (k.role == ROLE_SYSTEM_CHECKBUTTON) boxes.push_back(k);
    ASSERT_EQ(boxes.size(), 3u);
    const char* labels[][2] = {{"The base game", "Needed by the rest"},
                               {"High-resolution textures", ""},
                               {"Restored music", "From the original discs"}};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].name, labels[i][0]);
        EXPECT_EQ(boxes[i].description, labels[i][1]);
        EXPECT_EQ(boxes[i].state & STATE_SYSTEM_CHECKED, 0) << boxes[i].name;
        EXPECT_EQ(boxes[i].action, "Check");
    }
    // the first tick makes Build possible, which changes the screen's shape; the second is a state alone
    ASSERT_EQ(acc->accDoDefaultAction(childId(boxes[0].id)), S_OK);
    ASSERT_TRUE(until([&] { return find("Build 1").id > 0; })) << "the build button does not count it";
    long id = boxes[1].id;
    auto stateOf = [&] {
        VARIANT s;
        VariantInit(&s);
        return acc->get_accState(childId(id), &s) == S_OK ? s.lVal : -1;
    };
    ASSERT_EQ(acc->accDoDefaultAction(childId(id)), S_OK);
    EXPECT_TRUE(until([&] { return (stateOf() & STATE_SYSTEM_CHECKED) != 0; })) << "not ticked";
    EXPECT_EQ(find("High-resolution textures").action, "Uncheck");
    EXPECT_TRUE(until([&] { return saw(EVENT_OBJECT_STATECHANGE, "High-resolution textures"); }));
    EXPECT_TRUE(until([&] { return find("Build 2").id > 0; }));
    ASSERT_EQ(acc->accDoDefaultAction(childId(id)), S_OK);
    EXPECT_TRUE(until([&] { return (stateOf() & STATE_SYSTEM_CHECKED) == 0; })) << "not unticked";

    // ids past the children of this screen, and past every node, name nothing
    long now = 0;
    acc->get_accChildCount(&now);
    BSTR b = nullptr;
    for (long gone : {now + 1, std::max(before, now) + 5, -1000L, 1L << 30}) {
        EXPECT_EQ(acc->get_accName(childId(gone), &b), E_INVALIDARG) << gone;
        EXPECT_EQ(acc->accDoDefaultAction(childId(gone)), E_INVALIDARG) << gone;
        long x, y, cx, cy;
        EXPECT_EQ(acc->accLocation(&x, &y, &cx, &cy, childId(gone)), E_INVALIDARG) << gone;
    }
    VARIANT wrong;
    VariantInit(&wrong);
    wrong.vt = VT_BSTR, wrong.bstrVal = nullptr;
    EXPECT_EQ(acc->get_accName(wrong, &b), E_INVALIDARG);

    // Back, as its click does: the start screen again
    ASSERT_EQ(acc->accDoDefaultAction(childId(find("Back").id)), S_OK);
    EXPECT_TRUE(until([&] { return find("Choose what to build").id > 0; })) << "Back did not go back";
}

// The focus: Tab moves it and a reader hears where; accSelect takes it, get_accFocus and the
// state say so; a name that changes under the focus is told.
TEST_F(Reader, FocusAndNames) {
    PostMessageW(w, WM_KEYDOWN, VK_TAB, 1);
    EXPECT_TRUE(until([&] { return saw(EVENT_OBJECT_FOCUS, "Choose folder…"); })) << "no focus event for Tab";

    long change = find("Change…").id;
    ASSERT_EQ(acc->accSelect(SELFLAG_TAKEFOCUS, childId(change)), S_OK);
    EXPECT_TRUE(until([&] { return saw(EVENT_OBJECT_FOCUS, "Change…"); })) << "no focus event for accSelect";
    VARIANT f;
    VariantInit(&f);
    ASSERT_EQ(acc->get_accFocus(&f), S_OK);
    EXPECT_EQ(f.vt, VT_I4);
    EXPECT_EQ(f.lVal, change);
    EXPECT_NE(find("Change…").state & STATE_SYSTEM_FOCUSED, 0);
    EXPECT_EQ(find("Choose folder…").state & STATE_SYSTEM_FOCUSED, 0);
    // nothing to select but the focus; text takes no focus
    EXPECT_EQ(acc->accSelect(SELFLAG_TAKESELECTION, childId(change)), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(acc->accSelect(SELFLAG_TAKEFOCUS, childId(find("Brackmoor").id)), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(acc->accDoDefaultAction(childId(find("Brackmoor").id)), DISP_E_MEMBERNOTFOUND);

    // "Select all" pressed with Enter where the focus is: its new name is told (one choice ticked
    // first, so that Build stays possible and the screen keeps its shape)
    ASSERT_EQ(acc->accDoDefaultAction(childId(find("Choose what to build").id)), S_OK);
    ASSERT_TRUE(until([&] { return find("Select all").id > 0; }));
    ASSERT_EQ(acc->accDoDefaultAction(childId(find("The base game").id)), S_OK);
    ASSERT_TRUE(until([&] { return find("Build 1").id > 0; }));
    ASSERT_EQ(acc->accSelect(SELFLAG_TAKEFOCUS, childId(find("Select all").id)), S_OK);
    ASSERT_TRUE(until([&] { return saw(EVENT_OBJECT_FOCUS, "Select all"); }));
    PostMessageW(w, WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_TRUE(until([&] { return saw(EVENT_OBJECT_NAMECHANGE, "Select none"); }));
    EXPECT_TRUE(find("Build 3").id > 0);
    // the whole screen changed once: a reader is told to read it again
    EXPECT_TRUE(std::ranges::any_of(seen, [](auto& e) { return e.first == EVENT_OBJECT_REORDER; }));
}

// A reader that still holds the object after the program ended gets an error, not a crash.
TEST_F(Reader, ObjectsOfAnEndedProgram) {
    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_EQ(program->wait(30s), 0u);
    long n = 0;
    EXPECT_TRUE(FAILED(acc->get_accChildCount(&n)));
    BSTR b = nullptr;
    EXPECT_TRUE(FAILED(acc->get_accName(childId(1), &b)));
}
