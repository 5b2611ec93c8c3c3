// The scene as ATK objects, served to screen readers over AT-SPI2 by libatk-bridge. Each object only
// names a node of the latest scene, so a query always reads what the last frame showed; objects are
// made again only when the scene is replaced, and otherwise stay, matched by index, while their
// words and states change. Everything runs on the frame loop's thread: the bridge's D-Bus traffic
// waits in GLib's default context until pump() answers it, and a client's request (press, focus)
// is only queued for the loop, which runs it at its next tick as a click or a key.
//
// Strings reach D-Bus, and libdbus ends the process on one that is not UTF-8: the scene's text,
// which includes a setup's output, is made valid once as each scene arrives.
#include "platform/access_atk.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ostrin {

namespace {

class atkBridgeImpl;

// ---- the objects ----

// Every object the bridge serves: the application, the window and one per node. A node's object
// that outlived its scene has no owner and answers as defunct.
constexpr int appIndex = -2, windowIndex = -1;
struct OstrinPart {
    AtkObject base;
    atkBridgeImpl* owner;
    int index; // the node's, or appIndex, windowIndex
};
struct OstrinPartClass {
    AtkObjectClass base;
};
using OstrinApp = OstrinPart;
using OstrinAppClass = OstrinPartClass;
using OstrinFrame = OstrinPart;
using OstrinFrameClass = OstrinPartClass;
using OstrinBox = OstrinPart;
using OstrinBoxClass = OstrinPartClass;
using OstrinLabel = OstrinPart;
using OstrinLabelClass = OstrinPartClass;
using OstrinControl = OstrinPart;
using OstrinControlClass = OstrinPartClass;
using OstrinMeter = OstrinPart;
using OstrinMeterClass = OstrinPartClass;

OstrinPart* partOf(gpointer o) { return reinterpret_cast<OstrinPart*>(o); }

class atkBridgeImpl final : public access::bridge {
public:
    explicit atkBridgeImpl(accessWindow w);
    ~atkBridgeImpl() override;
    void show(const access::scene& s, const std::vector<access::event>& events, double k) override;
    void pump() override;

    accessWindow w;
    access::scene now;
    double scale = 1;
    AtkObject* app = nullptr;
    AtkObject* frame = nullptr;
    std::vector<AtkObject*> parts;     // one per node of now, made when the scene was replaced
    std::vector<std::vector<int>> kids; // the nodes within each node (a list's games)
    std::vector<int> top;              // the nodes within the window
    std::vector<int> slot;             // each node's index among its parent's children
    bool active = false;
    bool built = false;

    const access::node* node(int i) const {
        return i >= 0 && std::size_t(i) < now.nodes.size() ? &now.nodes[std::size_t(i)] : nullptr;
    }
    AtkObject* object(int i) const { return i >= 0 && std::size_t(i) < parts.size() ? parts[std::size_t(i)] : nullptr; }
    AtkObject* parentOf(const access::node& n) const { return n.parent >= 0 ? object(n.parent) : frame; }
    const std::vector<int>& childrenOf(int i) const {
        static const std::vector<int> none;
        if (i == windowIndex) return top;
        return i >= 0 && std::size_t(i) < kids.size() ? kids[std::size_t(i)] : none;
    }
    void rebuild();
};

// The node an object names, or null for the application, the window and a defunct object.
const access::node* nodeOf(gpointer o) {
    OstrinPart* p = partOf(o);
    return p->owner ? p->owner->node(p->index) : nullptr;
}

// Text as the scene holds it, and as the AtkText interface counts it: in characters.
std::string textOf(const access::node& n) {
    if (n.role != access::role::output) return n.name;
    std::string t;
    for (const std::string& l : n.lines) {
        if (!t.empty() || &l != &n.lines.front()) t += '\n';
        t += l;
    }
    return t;
}
std::u32string chars(const std::string& s) {
    std::u32string out;
    glong n = 0;
    gunichar* u = g_utf8_to_ucs4_fast(s.c_str(), glong(s.size()), &n);
    out.assign(reinterpret_cast<const char32_t*>(u), std::size_t(n));
    g_free(u);
    return out;
}
gchar* utf8(std::u32string_view s) {
    gchar* out = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(s.data()), glong(s.size()), nullptr, nullptr, nullptr);
    return out ? out : g_strdup("");
}

// Made valid for D-Bus: NULs (which would cut a C string short) and bytes that are no UTF-8
// become U+FFFD.
void valid(std::string& s) {
    if (s.find('\0') != std::string::npos) {
        std::string t;
        for (char c : s) t += c ? std::string(1, c) : "\xEF\xBF\xBD";
        s = std::move(t);
    }
    if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return;
    gchar* fixed = g_utf8_make_valid(s.data(), gssize(s.size()));
    s = fixed;
    g_free(fixed);
}
void valid(access::scene& s) {
    valid(s.title);
    for (access::node& n : s.nodes) {
        valid(n.name), valid(n.description), valid(n.valueText);
        for (std::string& l : n.lines) valid(l);
    }
}

// The node's box in device pixels, relative to the window, to the screen or to its parent.
void extents(gpointer o, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
    *x = *y = *w = *h = 0;
    OstrinPart* p = partOf(o);
    if (!p->owner) return;
    atkBridgeImpl& b = *p->owner;
    rect place = b.w.place ? b.w.place() : rect{};
    if (p->index == windowIndex) {
        *w = place.x1 - place.x0, *h = place.y1 - place.y0;
        if (coords == ATK_XY_SCREEN) *x = place.x0, *y = place.y0;
        return;
    }
    const access::node* n = b.node(p->index);
    if (!n) return;
    auto at = [&](int v) { return int(std::lround(v * b.scale)); };
    *x = at(n->box.x0), *y = at(n->box.y0);
    *w = at(n->box.x1) - *x, *h = at(n->box.y1) - *y;
    if (coords == ATK_XY_SCREEN) {
        *x += place.x0, *y += place.y0;
    } else if (coords == ATK_XY_PARENT) {
        if (const access::node* list = b.node(n->parent)) *x -= at(list->box.x0), *y -= at(list->box.y0);
    }
}

// ---- AtkObject ----

const gchar* partName(AtkObject* o) {
    OstrinPart* p = partOf(o);
    if (p->index == appIndex) return "ostrin-launcher";
    if (p->index == windowIndex) return p->owner ? p->owner->now.title.c_str() : "";
    const access::node* n = nodeOf(o);
    return n ? n->name.c_str() : "";
}

const gchar* partDescription(AtkObject* o) {
    const access::node* n = nodeOf(o);
    if (!n) return "";
    // the step line is the bar's description too, for clients that read no value text
    return n->description.empty() && n->role == access::role::progressBar ? n->valueText.c_str()
                                                                           : n->description.c_str();
}

gint partChildCount(AtkObject* o) {
    OstrinPart* p = partOf(o);
    if (!p->owner) return 0;
    if (p->index == appIndex) return 1;
    return gint(p->owner->childrenOf(p->index).size());
}

AtkObject* partChild(AtkObject* o, gint i) {
    OstrinPart* p = partOf(o);
    if (!p->owner || i < 0) return nullptr;
    AtkObject* c = nullptr;
    if (p->index == appIndex) {
        c = i == 0 ? p->owner->frame : nullptr;
    } else {
        const std::vector<int>& k = p->owner->childrenOf(p->index);
        if (std::size_t(i) < k.size()) c = p->owner->object(k[std::size_t(i)]);
    }
    return c ? ATK_OBJECT(g_object_ref(c)) : nullptr;
}

gint partIndexInParent(AtkObject* o) {
    OstrinPart* p = partOf(o);
    if (!p->owner || p->index == appIndex) return -1;
    if (p->index == windowIndex) return 0;
    return std::size_t(p->index) < p->owner->slot.size() ? p->owner->slot[std::size_t(p->index)] : -1;
}

AtkStateSet* partStates(AtkObject* o) {
    AtkStateSet* s = atk_state_set_new();
    OstrinPart* p = partOf(o);
    if (!p->owner) {
        atk_state_set_add_state(s, ATK_STATE_DEFUNCT);
        return s;
    }
    if (p->index == appIndex) return s;
    auto add = [s](AtkStateType t) { atk_state_set_add_state(s, t); };
    add(ATK_STATE_VISIBLE), add(ATK_STATE_SHOWING);
    if (p->index == windowIndex) {
        add(ATK_STATE_ENABLED), add(ATK_STATE_SENSITIVE);
        if (p->owner->active) add(ATK_STATE_ACTIVE);
        return s;
    }
    const access::node* n = nodeOf(o);
    if (!n) return s;
    if (n->enabled) add(ATK_STATE_ENABLED), add(ATK_STATE_SENSITIVE);
    if (n->hit >= 0) add(ATK_STATE_FOCUSABLE);
    if (p->index == p->owner->now.focus) add(ATK_STATE_FOCUSED);
    if (n->role == access::role::checkBox) {
        add(ATK_STATE_CHECKABLE);
        if (n->checked) add(ATK_STATE_CHECKED);
    }
    if (n->role == access::role::output) add(ATK_STATE_READ_ONLY), add(ATK_STATE_MULTI_LINE);
    if (n->role == access::role::heading || n->role == access::role::text || n->role == access::role::status)
        add(ATK_STATE_SINGLE_LINE);
    return s;
}

static void ostrin_part_class_init(OstrinPartClass* k) {
    AtkObjectClass* a = ATK_OBJECT_CLASS(k);
    a->get_name = partName;
    a->get_description = partDescription;
    a->get_n_children = partChildCount;
    a->ref_child = partChild;
    a->get_index_in_parent = partIndexInParent;
    a->ref_state_set = partStates;
}
static void ostrin_part_init(OstrinPart* p) {
    p->owner = nullptr;
    p->index = appIndex;
}
G_DEFINE_TYPE(OstrinPart, ostrin_part, ATK_TYPE_OBJECT)

// ---- AtkComponent: where a node is, and the focus ----

void componentExtents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
    extents(c, x, y, w, h, coords);
}
gboolean componentContains(AtkComponent* c, gint px, gint py, AtkCoordType coords) {
    gint x, y, w, h;
    extents(c, &x, &y, &w, &h, coords);
    return px >= x && px < x + w && py >= y && py < y + h;
}
// Asked of a node the player can reach with Tab: the ring moves there at the next tick.
gboolean componentGrabFocus(AtkComponent* c) {
    OstrinPart* p = partOf(c);
    const access::node* n = nodeOf(c);
    if (!n || n->hit < 0 || !p->owner->w.act) return FALSE;
    p->owner->w.act({access::action::focus, n->hitRect, n->hitName});
    return TRUE;
}
AtkLayer componentLayer(AtkComponent* c) { return partOf(c)->index == windowIndex ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET; }
void componentInit(AtkComponentIface* i) {
    i->get_extents = componentExtents;
    i->contains = componentContains;
    i->grab_focus = componentGrabFocus;
    i->get_layer = componentLayer;
}
void windowInit(AtkWindowIface*) {} // signals only: activate, deactivate

static void ostrin_app_class_init(OstrinAppClass*) {}
static void ostrin_app_init(OstrinApp*) {}
G_DEFINE_TYPE(OstrinApp, ostrin_app, ostrin_part_get_type())
static void ostrin_frame_class_init(OstrinFrameClass*) {}
static void ostrin_frame_init(OstrinFrame*) {}
G_DEFINE_TYPE_WITH_CODE(OstrinFrame, ostrin_frame, ostrin_part_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, componentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, windowInit))
static void ostrin_box_class_init(OstrinBoxClass*) {}
static void ostrin_box_init(OstrinBox*) {}
G_DEFINE_TYPE_WITH_CODE(OstrinBox, ostrin_box, ostrin_part_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, componentInit))

// ---- AtkText: the words of a heading, a line, the message line; the output's lines ----

std::u32string textChars(AtkText* t) {
    const access::node* n = nodeOf(t);
    return n ? chars(textOf(*n)) : std::u32string();
}
gchar* textRange(AtkText* t, gint start, gint end) {
    std::u32string s = textChars(t);
    gint count = gint(s.size());
    start = std::clamp(start, 0, count);
    end = end < 0 || end > count ? count : end; // -1: to the end
    return start < end ? utf8(std::u32string_view(s).substr(std::size_t(start), std::size_t(end - start)))
                       : g_strdup("");
}
gint textCount(AtkText* t) { return gint(textChars(t).size()); }
gint textCaret(AtkText*) { return -1; } // read-only: no caret
gunichar textCharAt(AtkText* t, gint at) {
    std::u32string s = textChars(t);
    return at >= 0 && std::size_t(at) < s.size() ? gunichar(s[std::size_t(at)]) : 0;
}
// The character, word or line at an offset, as ATK's granularities bound them: a word runs to the
// next one's start, a line to the next line's; sentences and paragraphs are lines here.
gchar* textAt(AtkText* t, gint at, AtkTextGranularity g, gint* start, gint* end) {
    std::u32string s = textChars(t);
    std::size_t n = s.size();
    *start = *end = 0;
    if (at < 0 || std::size_t(at) > n) return g_strdup("");
    std::size_t a = std::size_t(at), b = a;
    auto space = [&](std::size_t i) { return s[i] == U' ' || s[i] == U'\t' || s[i] == U'\n'; };
    switch (g) {
    case ATK_TEXT_GRANULARITY_CHAR: b = std::min(n, a + 1); break;
    case ATK_TEXT_GRANULARITY_WORD:
        while (a > 0 && !space(a - 1)) --a;
        while (b < n && !space(b)) ++b;
        while (b < n && space(b)) ++b;
        break;
    default: // line, sentence, paragraph
        while (a > 0 && s[a - 1] != U'\n') --a;
        while (b < n && s[b] != U'\n') ++b;
        if (b < n) ++b;
        break;
    }
    *start = gint(a), *end = gint(b);
    return utf8(std::u32string_view(s).substr(a, b - a));
}
// The same by the boundaries of ATK before 2.10, which older clients still ask by: a word's start
// or end is a word, and a sentence's or line's a line.
gchar* textAtBoundary(AtkText* t, gint at, AtkTextBoundary b, gint* start, gint* end) {
    AtkTextGranularity g = b == ATK_TEXT_BOUNDARY_CHAR                                       ? ATK_TEXT_GRANULARITY_CHAR
                           : b == ATK_TEXT_BOUNDARY_WORD_START || b == ATK_TEXT_BOUNDARY_WORD_END ? ATK_TEXT_GRANULARITY_WORD
                                                                                             : ATK_TEXT_GRANULARITY_LINE;
    return textAt(t, at, g, start, end);
}
void textInit(AtkTextIface* i) {
    i->get_text_at_offset = textAtBoundary;
    i->get_text = textRange;
    i->get_character_count = textCount;
    i->get_caret_offset = textCaret;
    i->get_character_at_offset = textCharAt;
    i->get_string_at_offset = textAt;
}
static void ostrin_label_class_init(OstrinLabelClass*) {}
static void ostrin_label_init(OstrinLabel*) {}
G_DEFINE_TYPE_WITH_CODE(OstrinLabel, ostrin_label, ostrin_box_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, textInit))

// ---- AtkAction: a control's one action, a press as the player's click ----

gint actionCount(AtkAction* a) { return nodeOf(a) ? 1 : 0; }
const gchar* actionName(AtkAction* a, gint i) {
    const access::node* n = nodeOf(a);
    if (!n || i != 0) return nullptr;
    return n->role == access::role::checkBox ? "toggle" : "click";
}
const gchar* actionNothing(AtkAction*, gint) { return ""; }
gboolean actionDo(AtkAction* a, gint i) {
    OstrinPart* p = partOf(a);
    const access::node* n = nodeOf(a);
    if (!n || i != 0 || n->hit < 0 || !n->enabled || !p->owner->w.act) return FALSE;
    p->owner->w.act({access::action::press, n->hitRect, n->hitName});
    return TRUE;
}
void actionInit(AtkActionIface* i) {
    i->get_n_actions = actionCount;
    i->get_name = actionName;
    i->get_localized_name = actionName;
    i->get_description = actionNothing;
    i->get_keybinding = actionNothing;
    i->do_action = actionDo;
}
static void ostrin_control_class_init(OstrinControlClass*) {}
static void ostrin_control_init(OstrinControl*) {}
G_DEFINE_TYPE_WITH_CODE(OstrinControl, ostrin_control, ostrin_box_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, actionInit))

// ---- AtkValue: the build's progress as a percentage, the step line as its text ----

double percentOf(AtkValue* v) {
    const access::node* n = nodeOf(v);
    double p = n ? n->value * 100 : 0;
    return std::isfinite(p) ? std::clamp(p, 0.0, 100.0) : 0;
}
void valueAndText(AtkValue* v, gdouble* value, gchar** text) {
    *value = percentOf(v);
    if (text) {
        const access::node* n = nodeOf(v);
        *text = g_strdup(n ? n->valueText.c_str() : "");
    }
}
AtkRange* valueRange(AtkValue*) { return atk_range_new(0, 100, nullptr); }
// the calls before ATK 2.12, which older clients and bridges still make
void valueCurrent(AtkValue* v, GValue* out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, percentOf(v));
}
void valueMinimum(AtkValue*, GValue* out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, 0);
}
void valueMaximum(AtkValue*, GValue* out) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, 100);
}
void valueInit(AtkValueIface* i) {
    i->get_value_and_text = valueAndText;
    i->get_range = valueRange;
    i->get_current_value = valueCurrent;
    i->get_minimum_value = valueMinimum;
    i->get_maximum_value = valueMaximum;
}
static void ostrin_meter_class_init(OstrinMeterClass*) {}
static void ostrin_meter_init(OstrinMeter*) {}
G_DEFINE_TYPE_WITH_CODE(OstrinMeter, ostrin_meter, ostrin_box_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, valueInit))

// ---- the node kinds ----

AtkRole roleOf(access::role r) {
    switch (r) {
    case access::role::heading: return ATK_ROLE_HEADING;
    case access::role::text: return ATK_ROLE_LABEL;
    case access::role::status: return ATK_ROLE_STATUSBAR;
    case access::role::button: return ATK_ROLE_PUSH_BUTTON;
    case access::role::link: return ATK_ROLE_LINK;
    case access::role::checkBox: return ATK_ROLE_CHECK_BOX;
    case access::role::progressBar: return ATK_ROLE_PROGRESS_BAR;
    case access::role::output: return ATK_ROLE_TEXT;
    case access::role::list: return ATK_ROLE_LIST;
    }
    return ATK_ROLE_UNKNOWN;
}
GType typeOf(access::role r) {
    switch (r) {
    case access::role::button:
    case access::role::link:
    case access::role::checkBox: return ostrin_control_get_type();
    case access::role::progressBar: return ostrin_meter_get_type();
    case access::role::list: return ostrin_box_get_type();
    default: return ostrin_label_get_type();
    }
}

AtkObject* made(GType t, atkBridgeImpl* owner, int index, AtkRole role, AtkObject* parent) {
    AtkObject* o = ATK_OBJECT(g_object_new(t, nullptr));
    partOf(o)->owner = owner, partOf(o)->index = index;
    atk_object_initialize(o, nullptr);
    atk_object_set_role(o, role);
    if (parent) atk_object_set_parent(o, parent);
    return o;
}

// ---- the bridge ----

// The one root the bridge serves (AtkUtil's get_root has no argument to find it by).
AtkObject* root = nullptr;
AtkObject* utilRoot() { return root; }
const gchar* utilToolkit() { return "ostrin-launcher"; }
const gchar* utilVersion() { return "1"; }

atkBridgeImpl::atkBridgeImpl(accessWindow w) : w(std::move(w)) {
    app = made(ostrin_app_get_type(), this, appIndex, ATK_ROLE_APPLICATION, nullptr);
    frame = made(ostrin_frame_get_type(), this, windowIndex, ATK_ROLE_FRAME, app);
    root = app;
}

atkBridgeImpl::~atkBridgeImpl() {
    atk_bridge_adaptor_cleanup();
    root = nullptr;
    for (AtkObject* o : parts) partOf(o)->owner = nullptr, g_object_unref(o);
    partOf(frame)->owner = partOf(app)->owner = nullptr;
    g_object_unref(frame);
    g_object_unref(app);
}

// The scene is another: the old objects become defunct and leave their parents, new ones join.
void atkBridgeImpl::rebuild() {
    std::vector<AtkObject*> old;
    old.swap(parts);
    for (std::size_t i = old.size(); i-- > 0;) {
        OstrinPart* p = partOf(old[i]);
        AtkObject* parent = atk_object_get_parent(old[i]);
        gint at = i < slot.size() ? slot[i] : 0;
        p->owner = nullptr;
        atk_object_notify_state_change(old[i], ATK_STATE_DEFUNCT, TRUE);
        if (parent) g_signal_emit_by_name(parent, "children-changed::remove", guint(at), old[i]);
    }
    for (AtkObject* o : old) g_object_unref(o);

    std::size_t n = now.nodes.size();
    kids.assign(n, {});
    top.clear();
    slot.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        int up = now.nodes[i].parent;
        std::vector<int>& within = up >= 0 && std::size_t(up) < n ? kids[std::size_t(up)] : top;
        slot[i] = int(within.size());
        within.push_back(int(i));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const access::node& d = now.nodes[i];
        parts.push_back(made(typeOf(d.role), this, int(i), roleOf(d.role), nullptr));
    }
    // parents once all are made: a list's games may come before or after it
    for (std::size_t i = 0; i < n; ++i) {
        AtkObject* parent = parentOf(now.nodes[i]);
        if (!parent) parent = frame;
        atk_object_set_parent(parts[i], parent);
        g_signal_emit_by_name(parent, "children-changed::add", guint(slot[i]), parts[i]);
    }
}

void atkBridgeImpl::show(const access::scene& s, const std::vector<access::event>& events, double k) {
    access::scene before = std::move(now);
    now = s;
    valid(now);
    scale = k;
    if (now.title != before.title) g_object_notify(G_OBJECT(frame), "accessible-name");
    bool replaced = !built || std::ranges::any_of(events, [](const access::event& e) {
        return e.what == access::change::replaced;
    });
    built = true;
    if (replaced) rebuild();
    for (const access::event& e : events) {
        AtkObject* o = object(e.node);
        const access::node* n = node(e.node);
        switch (e.what) {
        case access::change::replaced: break;
        case access::change::focus:
            if (AtkObject* was = replaced ? nullptr : object(before.focus)) {
                atk_object_notify_state_change(was, ATK_STATE_FOCUSED, FALSE);
                // the same place with another game under it (the list scrolled): its name is news too
                if (was == o) g_object_notify(G_OBJECT(o), "accessible-name");
            }
            if (o) atk_object_notify_state_change(o, ATK_STATE_FOCUSED, TRUE);
            break;
        case access::change::name:
            if (o) g_object_notify(G_OBJECT(o), "accessible-name");
            break;
        case access::change::state: {
            const access::node* b = e.node >= 0 && std::size_t(e.node) < before.nodes.size()
                                        ? &before.nodes[std::size_t(e.node)]
                                        : nullptr;
            if (!o || !n || !b) break;
            if (b->enabled != n->enabled) {
                atk_object_notify_state_change(o, ATK_STATE_ENABLED, n->enabled);
                atk_object_notify_state_change(o, ATK_STATE_SENSITIVE, n->enabled);
            }
            if (b->checked != n->checked) atk_object_notify_state_change(o, ATK_STATE_CHECKED, n->checked);
            break;
        }
        case access::change::value:
            if (!o) break;
            g_object_notify(G_OBJECT(o), "accessible-value");
            if (n && n->description.empty()) g_object_notify(G_OBJECT(o), "accessible-description");
            break;
        case access::change::lines: {
            if (!o || !n || n->lines.empty()) break;
            // the new lines are the whole ones at the end (the last line shown may still grow);
            // counted again from the scene made valid rather than taken from the event's bytes
            std::size_t added = std::size_t(std::ranges::count(e.text, '\n')) + 1;
            std::size_t last = n->lines.size() - 1, first = last >= added ? last - added : 0;
            std::size_t at = 0;
            std::string text;
            for (std::size_t l = 0; l < last; ++l) {
                std::size_t len = std::size_t(g_utf8_strlen(n->lines[l].c_str(), -1)) + 1; // and its line feed
                if (l < first) at += len;
                else text += n->lines[l] + "\n";
            }
            if (text.empty()) break;
            g_signal_emit_by_name(o, "text-insert::system", gint(at), gint(g_utf8_strlen(text.c_str(), -1)),
                                  text.c_str());
            break;
        }
        }
    }
}

void atkBridgeImpl::pump() {
    // the window's focus, for screen readers that follow the active window
    if (bool a = w.active && w.active(); a != active) {
        active = a;
        atk_object_notify_state_change(frame, ATK_STATE_ACTIVE, a);
        g_signal_emit_by_name(frame, a ? "activate" : "deactivate");
    }
    bool asked = false;
    while (g_main_context_iteration(nullptr, FALSE)) asked = true;
    if (!asked) return;
    // A client's request mostly comes with more (reading a screen is a call per object and
    // property): answered as they come, until the client is quiet for a few milliseconds or a
    // part of a frame has gone, rather than one a tick apart.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
        bool quiet = false;
        GSource* t = g_timeout_source_new(4);
        g_source_set_callback(
            t,
            [](gpointer q) {
                *static_cast<bool*>(q) = true;
                return gboolean(G_SOURCE_REMOVE);
            },
            &quiet, nullptr);
        g_source_attach(t, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(t);
        g_source_unref(t);
        if (quiet) break;
    }
}

// Whether the environment names a bus the bridge can find the accessibility bus through: its own
// address, or a session bus (the variable, else the user's bus socket in XDG_RUNTIME_DIR, as
// libdbus looks). With neither, libdbus would try to start a session bus through X11 instead.
bool busNamed() {
    auto set = [](const char* v) {
        const char* s = std::getenv(v);
        return s && *s;
    };
    if (set("AT_SPI_BUS_ADDRESS") || set("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || !*run) return false;
    struct stat st{};
    return stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// While the bridge starts: the warnings of the libraries it calls (no accessibility bus, a bus that
// does not answer) are dropped, since the window works the same without it.
void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

} // namespace

std::unique_ptr<access::bridge> atkBridge(accessWindow w) {
    if (const char* no = std::getenv("NO_AT_BRIDGE"); no && std::string_view(no) == "1") return nullptr;
    if (!busNamed()) return nullptr;
    auto b = std::make_unique<atkBridgeImpl>(std::move(w));
    AtkUtilClass* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = utilRoot;
    util->get_toolkit_name = utilToolkit;
    util->get_toolkit_version = utilVersion;
    GLogFunc before = g_log_set_default_handler(quiet, nullptr);
    int started = atk_bridge_adaptor_init(nullptr, nullptr);
    g_log_set_default_handler(before, nullptr);
    if (started != 0) return nullptr;
    return b;
}

} // namespace ostrin
