// The MSAA bridge: IAccessible objects over the last scene the frame loop gave, and WinEvents for
// its events. One kind of object stands for the client area (node -1) or for one node of the scene.
// The client area's children are the nodes outside the list, by position (child ids 1…n); the list
// is a child object whose games are its own children by position. A node inside the list that an
// event names gets a negative id from the client area (-1 - its index in the scene), which
// get_accChild turns into an object of its own, as AccessibleObjectFromEvent asks.
//
// Ids stay valid while the scene keeps its shape: a new shape (access::change::replaced) makes the
// child objects handed out before stale. They are cut from their clients then (CoDisconnectObject)
// and answer CO_E_OBJNOTCONNECTED to whoever in this process still holds one; after the window is
// destroyed every object, the client area's too, answers RPC_E_DISCONNECTED. A child id that names
// no node of the present scene is E_INVALIDARG, whatever scene it came from.
//
// Where Microsoft's contract and the MSAA server guidelines say how: WM_GETOBJECT compares lParam
// as a DWORD and answers only OBJID_CLIENT, passing wParam to LresultFromObject untouched; the
// object is made once and kept (LresultFromObject takes its own reference for the client);
// accDoDefaultAction and accSelect return at once and the frame loop acts at its next tick, as a
// click would.
#include "platform/access_msaa.h"

#include <windows.h>

#include <oleacc.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <new>

#include "platform/winsys.h"

namespace ostrin {

namespace {

struct element;

using access::role;

} // namespace

struct msaaBridge::core {
    HWND hwnd = nullptr;
    std::function<void(access::action)> act;
    access::scene scene;
    double scale = 1;
    bool focused = false;
    bool attached = true;
    unsigned generation = 0;          // counts the scenes of a new shape: objects of an older one are stale
    std::vector<element*> live;       // every object not yet freed, for the cut at the end
    std::map<int, element*> objects;  // the present scene's child objects by node, handed out again
    element* root = nullptr;          // the client area's object; the bridge's own reference
    std::optional<win::ComScope> com; // until detached

    bool valid(int n) const { return n >= 0 && std::size_t(n) < scene.nodes.size(); }
    // -2: none (the client area's, or a node's that is not in the scene)
    int parentOf(int n) const { return valid(n) ? scene.nodes[std::size_t(n)].parent : -2; }
    // The nodes directly inside n (-1: the client area), in the scene's order.
    std::vector<int> children(int n) const {
        std::vector<int> out;
        for (std::size_t i = 0; i < scene.nodes.size(); ++i)
            if (scene.nodes[i].parent == n && int(i) != n) out.push_back(int(i));
        return out;
    }
    // The position of node n among its parent's children, from 1.
    long position(int n) const {
        auto kids = children(parentOf(n));
        return long(std::ranges::find(kids, n) - kids.begin()) + 1;
    }
    // A node with children of its own is an object; the rest are simple elements of their parent.
    bool object(int n) const { return valid(n) && scene.nodes[std::size_t(n)].role == role::list; }
    // The id by which the client area names node n in a WinEvent.
    long eventId(int n) const {
        if (!valid(n)) return CHILDID_SELF;
        return parentOf(n) < 0 ? position(n) : -1 - long(n);
    }
    element* objectFor(const std::shared_ptr<core>& self, int n);
    void cut(bool all);
};

namespace {

// UTF-16 text for a reader, owned by the caller; throws when out of memory.
BSTR text(std::string_view utf8) {
    std::wstring w = win::wide(utf8);
    BSTR b = SysAllocStringLen(w.data(), UINT(w.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

HRESULT textOrNone(std::string_view utf8, BSTR* out) {
    if (utf8.empty()) return S_FALSE;
    *out = text(utf8);
    return S_OK;
}

long roleOf(role r) {
    switch (r) {
    case role::heading: return ROLE_SYSTEM_STATICTEXT; // MSAA has no heading; readers read it as text
    case role::text: return ROLE_SYSTEM_STATICTEXT;
    case role::status: return ROLE_SYSTEM_STATUSBAR;
    case role::button: return ROLE_SYSTEM_PUSHBUTTON;
    case role::link: return ROLE_SYSTEM_LINK;
    case role::checkBox: return ROLE_SYSTEM_CHECKBUTTON;
    case role::progressBar: return ROLE_SYSTEM_PROGRESSBAR;
    case role::output: return ROLE_SYSTEM_TEXT;
    case role::list: return ROLE_SYSTEM_LIST;
    }
    return ROLE_SYSTEM_STATICTEXT;
}

bool readOnly(role r) {
    return r == role::heading || r == role::text || r == role::status || r == role::progressBar || r == role::output;
}

struct element final : IAccessible {
    element(std::shared_ptr<msaaBridge::core> c, int node)
        : c(std::move(c)), node(node), generation(this->c->generation) {
        this->c->live.push_back(this);
    }
    ~element() {
        std::erase(c->live, this);
        if (auto it = c->objects.find(node); it != c->objects.end() && it->second == this) c->objects.erase(it);
    }

    std::shared_ptr<msaaBridge::core> c;
    const int node; // -1: the client area
    const unsigned generation;
    LONG refs = 1;

    // Every method: gone or stale objects answer so, and no exception leaves through COM.
    template <class F> HRESULT call(F f) noexcept {
        if (!c->attached) return RPC_E_DISCONNECTED;
        if (node >= 0 && (generation != c->generation || !c->valid(node))) return CO_E_OBJNOTCONNECTED;
        try {
            return f();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_FAIL;
        }
    }

    // The node a child id names from this object: CHILDID_SELF this object's own, 1…n its children
    // in order, a negative id any node by its place in the scene (the ids of events).
    bool target(const VARIANT& v, int& n) const {
        if (v.vt != VT_I4 && v.vt != VT_INT) return false;
        long id = v.vt == VT_I4 ? v.lVal : v.intVal;
        if (id == CHILDID_SELF) {
            n = node;
            return true;
        }
        if (id > 0) {
            auto kids = c->children(node);
            if (std::size_t(id) > kids.size()) return false;
            n = kids[std::size_t(id) - 1];
            return true;
        }
        long long at = -1 - (long long)id;
        if (at >= (long long)c->scene.nodes.size()) return false;
        n = int(at);
        return true;
    }
    const access::node& at(int n) const { return c->scene.nodes[std::size_t(n)]; }

    // Node t as this object answers it to a client: a simple child by its id, anything else as an object.
    void answer(int t, VARIANT* out) {
        if (t == node) {
            out->vt = VT_I4, out->lVal = CHILDID_SELF;
        } else if (c->parentOf(t) == node && !c->object(t)) {
            out->vt = VT_I4, out->lVal = c->position(t);
        } else {
            out->pdispVal = c->objectFor(c, t);
            out->vt = VT_DISPATCH;
        }
    }

    // Where node n is on the screen, in device pixels (the client area for -1).
    RECT screenBox(int n) const {
        RECT r{};
        if (n < 0) {
            GetClientRect(c->hwnd, &r);
        } else {
            const rect& b = at(n).box;
            double k = c->scale;
            r = {LONG(std::lround(b.x0 * k)), LONG(std::lround(b.y0 * k)), LONG(std::lround(b.x1 * k)),
                 LONG(std::lround(b.y1 * k))};
        }
        POINT o{0, 0};
        ClientToScreen(c->hwnd, &o);
        OffsetRect(&r, o.x, o.y);
        return r;
    }

    // ---- IUnknown, IDispatch --------------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != __uuidof(IAccessible)) return E_NOINTERFACE;
        *out = static_cast<IAccessible*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&refs);
        if (n == 0) delete this;
        return ULONG(n);
    }
    // Readers call IAccessible directly; no type information is offered.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (!n) return E_INVALIDARG;
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // ---- the tree -------------------------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return call([&]() -> HRESULT {
            // the client area's parent is the window, as the system's own object for it says
            if (node < 0)
                return CreateStdAccessibleObject(c->hwnd, OBJID_WINDOW, IID_IDispatch, reinterpret_cast<void**>(out));
            int p = c->parentOf(node);
            *out = p < 0 ? (c->root->AddRef(), c->root) : c->objectFor(c, p);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* out) override {
        if (!out) return E_INVALIDARG;
        *out = 0;
        return call([&] {
            *out = long(c->children(node).size());
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT id, IDispatch** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            if (n == node) {
                AddRef();
                *out = this;
                return S_OK;
            }
            // a simple element is answered through this object; a list, or a node named from
            // elsewhere in the tree, is an object of its own
            if (c->parentOf(n) == node && !c->object(n) && (id.vt == VT_I4 ? id.lVal : id.intVal) > 0) return S_FALSE;
            *out = c->objectFor(c, n);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long dir, VARIANT start, VARIANT* out) override {
        if (!out) return E_INVALIDARG;
        VariantInit(out);
        return call([&]() -> HRESULT {
            int s;
            if (!target(start, s)) return E_INVALIDARG;
            int t = -1;
            switch (dir) {
            case NAVDIR_FIRSTCHILD:
            case NAVDIR_LASTCHILD: {
                auto kids = c->children(s);
                if (kids.empty()) return S_FALSE;
                t = dir == NAVDIR_FIRSTCHILD ? kids.front() : kids.back();
                break;
            }
            case NAVDIR_NEXT:
            case NAVDIR_PREVIOUS: {
                if (s < 0) return S_FALSE; // the window's siblings are the system's to answer
                auto kids = c->children(c->parentOf(s));
                auto it = std::ranges::find(kids, s);
                if (dir == NAVDIR_NEXT ? it + 1 >= kids.end() : it == kids.begin()) return S_FALSE;
                t = dir == NAVDIR_NEXT ? *(it + 1) : *(it - 1);
                break;
            }
            case NAVDIR_UP:
            case NAVDIR_DOWN:
            case NAVDIR_LEFT:
            case NAVDIR_RIGHT: return S_FALSE; // no spatial moves: readers use the order
            default: return E_INVALIDARG;
            }
            answer(t, out);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override {
        if (!out) return E_INVALIDARG;
        VariantInit(out);
        return call([&]() -> HRESULT {
            POINT p{x, y};
            RECT box = screenBox(node);
            if (!PtInRect(&box, p)) return S_FALSE;
            ScreenToClient(c->hwnd, &p);
            int lx = int(std::floor(p.x / c->scale)), ly = int(std::floor(p.y / c->scale));
            int t = node;
            // what is drawn last is on top
            for (int k : c->children(node))
                if (at(k).box.contains(lx, ly)) t = k;
            answer(t, out);
            return S_OK;
        });
    }

    // ---- what a node is -------------------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT id, BSTR* out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            return textOrNone(n < 0 ? c->scene.title : at(n).name, out);
        });
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT id, BSTR* out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            if (n < 0) return S_FALSE;
            const access::node& d = at(n);
            if (d.role == role::progressBar) {
                // whole percent, as the system's own progress bars give it; the step is the description
                *out = text(std::to_string(int(std::floor(std::clamp(d.value, 0.0, 1.0) * 100))) + "%");
                return S_OK;
            }
            if (d.role != role::output) return S_FALSE;
            std::string all;
            for (const std::string& l : d.lines) {
                if (!all.empty()) all += "\r\n";
                all += l;
            }
            *out = text(all);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT id, BSTR* out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            if (n < 0) return S_FALSE;
            return textOrNone(at(n).role == role::progressBar ? at(n).valueText : at(n).description, out);
        });
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT id, VARIANT* out) override {
        if (!out) return E_INVALIDARG;
        VariantInit(out);
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            out->vt = VT_I4, out->lVal = n < 0 ? ROLE_SYSTEM_CLIENT : roleOf(at(n).role);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT id, VARIANT* out) override {
        if (!out) return E_INVALIDARG;
        VariantInit(out);
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            long s = 0;
            bool focus = c->focused && c->scene.focus == n; // the client area's when no node has it
            if (n < 0) {
                s = STATE_SYSTEM_FOCUSABLE;
            } else {
                const access::node& d = at(n);
                if (!d.enabled) s |= STATE_SYSTEM_UNAVAILABLE;
                if (d.hit >= 0) s |= STATE_SYSTEM_FOCUSABLE;
                if (d.checked) s |= STATE_SYSTEM_CHECKED;
                if (readOnly(d.role)) s |= STATE_SYSTEM_READONLY;
                if (d.role == role::link) s |= STATE_SYSTEM_LINKED;
            }
            if (focus) s |= STATE_SYSTEM_FOCUSED;
            out->vt = VT_I4, out->lVal = s;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return call([] { return S_FALSE; });
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        if (!file || !topic) return E_INVALIDARG;
        *file = nullptr, *topic = 0;
        return call([] { return S_FALSE; });
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return call([] { return S_FALSE; });
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
        if (!out) return E_INVALIDARG;
        VariantInit(out);
        return call([&]() -> HRESULT {
            if (!c->focused) return S_FALSE; // another window has it
            int f = c->valid(c->scene.focus) ? c->scene.focus : -1;
            if (f == node || f < 0) {
                if (node >= 0 && f != node) return S_FALSE;
                out->vt = VT_I4, out->lVal = CHILDID_SELF;
                return S_OK;
            }
            // the focused node itself, or the child object that holds it
            for (int p = f, up = 0; p >= 0 && up <= int(c->scene.nodes.size()); p = c->parentOf(p), ++up)
                if (c->parentOf(p) == node) {
                    answer(p, out);
                    return S_OK;
                }
            return S_FALSE;
        });
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
        if (!out) return E_INVALIDARG;
        VariantInit(out);
        return call([] { return S_FALSE; }); // nothing is selected apart from the focus
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT id, BSTR* out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            if (n < 0 || at(n).hit < 0) return S_FALSE;
            const access::node& d = at(n);
            *out = text(d.role == role::checkBox ? (d.checked ? "Uncheck" : "Check")
                        : d.role == role::link   ? "Jump"
                                                 : "Press");
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT id) override {
        if (!x || !y || !w || !h) return E_INVALIDARG;
        *x = *y = *w = *h = 0;
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            RECT r = screenBox(n);
            *x = r.left, *y = r.top, *w = r.right - r.left, *h = r.bottom - r.top;
            return S_OK;
        });
    }

    // ---- what a reader asks done: queued for the frame loop's next tick, as a click ---------------

    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT id) override {
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            if (n < 0 || at(n).hit < 0) return DISP_E_MEMBERNOTFOUND; // no action, or disabled now
            c->act({access::action::press, at(n).hitRect, at(n).hitName});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT id) override {
        return call([&]() -> HRESULT {
            int n;
            if (!target(id, n)) return E_INVALIDARG;
            // only the focus: no node is selectable apart from it
            if (flags != SELFLAG_TAKEFOCUS || n < 0 || at(n).hit < 0) return DISP_E_MEMBERNOTFOUND;
            c->act({access::action::focus, at(n).hitRect, at(n).hitName});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }
};

} // namespace

element* msaaBridge::core::objectFor(const std::shared_ptr<core>& self, int n) {
    if (n < 0) {
        root->AddRef();
        return root;
    }
    if (auto it = objects.find(n); it != objects.end()) {
        it->second->AddRef();
        return it->second;
    }
    auto* e = new element(self, n); // its one reference is the caller's
    objects[n] = e;
    return e;
}

void msaaBridge::core::cut(bool all) {
    // Cutting an object may free it (its stub held the last reference), so each is held meanwhile.
    std::vector<element*> gone;
    for (element* e : live)
        if (all || e->node >= 0) {
            e->AddRef();
            gone.push_back(e);
        }
    objects.clear();
    for (element* e : gone) {
        CoDisconnectObject(static_cast<IAccessible*>(e), 0);
        e->Release();
    }
}

msaaBridge::msaaBridge(void* hwnd, std::function<void(access::action)> act) : c(std::make_shared<core>()) {
    // LresultFromObject marshals the object into the reader's process: this thread needs COM, as the
    // single-threaded apartment that owns the window, so that readers' calls arrive on it.
    c->com.emplace();
    c->hwnd = static_cast<HWND>(hwnd);
    c->act = std::move(act);
    c->focused = GetFocus() == c->hwnd;
    c->root = new element(c, -1);
}

msaaBridge::~msaaBridge() { detach(); }

void msaaBridge::show(const access::scene& now, const std::vector<access::event>& events, double scale) {
    if (!c->attached) return;
    bool replaced =
        std::ranges::any_of(events, [](const access::event& e) { return e.what == access::change::replaced; });
    // the scene first: a reader's hook may ask about it from inside NotifyWinEvent
    c->scene = now;
    c->scale = scale;
    if (replaced) {
        ++c->generation;
        c->cut(false);
    }
    HWND h = c->hwnd;
    for (const access::event& e : events) {
        if (e.what != access::change::replaced && e.node >= 0 && !c->valid(e.node)) continue;
        long id = c->eventId(e.node);
        switch (e.what) {
        case access::change::replaced: NotifyWinEvent(EVENT_OBJECT_REORDER, h, OBJID_CLIENT, CHILDID_SELF); break;
        case access::change::focus:
            if (c->focused) NotifyWinEvent(EVENT_OBJECT_FOCUS, h, OBJID_CLIENT, id);
            break;
        case access::change::name:
            NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, h, OBJID_CLIENT, id);
            // the message line is read out where it changes, as a live region's text is
            if (c->scene.nodes[std::size_t(e.node)].role == role::status)
                NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, h, OBJID_CLIENT, id);
            break;
        case access::change::state: NotifyWinEvent(EVENT_OBJECT_STATECHANGE, h, OBJID_CLIENT, id); break;
        case access::change::value:
        case access::change::lines: NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, h, OBJID_CLIENT, id); break;
        }
    }
}

std::optional<std::intptr_t> msaaBridge::getObject(std::uintptr_t wParam, std::intptr_t lParam) {
    // The id is a 32-bit value that 64-bit Windows may carry sign-extended or not: compared as a
    // DWORD. The rest go to DefWindowProc: UiaRootObjectId there makes UI Automation read this object
    // through its MSAA proxy, and the other system ids get the system's own objects.
    if (!c->attached || DWORD(lParam) != DWORD(OBJID_CLIENT)) return std::nullopt;
    return LresultFromObject(__uuidof(IAccessible), WPARAM(wParam), static_cast<IAccessible*>(c->root));
}

void msaaBridge::focus(bool has) {
    c->focused = has;
    // the system tells readers the window has the focus; then which of its nodes has it
    if (has && c->attached && c->valid(c->scene.focus))
        NotifyWinEvent(EVENT_OBJECT_FOCUS, c->hwnd, OBJID_CLIENT, c->eventId(c->scene.focus));
}

void msaaBridge::scaled(double scale) { c->scale = scale; }

void msaaBridge::detach() {
    if (!c->attached) return;
    c->attached = false;
    c->cut(true);
    std::exchange(c->root, nullptr)->Release();
    c->com.reset();
}

} // namespace ostrin
