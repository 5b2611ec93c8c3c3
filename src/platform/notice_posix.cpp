// Desktop notifications through org.freedesktop.Notifications on the session bus, with libdbus.
// Each notice opens a private connection to an address found here and closes it at the end: the
// shared connection (dbus_bus_get) ends the process when the bus goes away and, with no address
// set, autolaunches a bus daemon through X11, neither of which a launcher should risk for a notice.
//
// How a notice ends (each marked at its site):
//   [sent]      the service answered the call
//   [no-bus]    no address, or the address names no bus that takes the connection
//   [no-answer] the bus or the service said nothing within the time limit
//   [refused]   the bus or the service answered with an error: no such service, a bad call
#include "platform/notice.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <dbus/dbus.h>
#include <sys/stat.h>

#include "platform/env.h"
#include "utf8.h"

namespace ostrin {
namespace {

// The whole wait, connecting included: a hung bus or service must not hold up a finished build.
constexpr auto answerLimit = std::chrono::seconds(2);

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* servicePath = "/org/freedesktop/Notifications";
constexpr const char* appName = "ostrin-launcher"; // also the icon name and desktop entry the packages install

struct busError {
    DBusError e;
    busError() { dbus_error_init(&e); }
    ~busError() { dbus_error_free(&e); }
    busError(const busError&) = delete;
    busError& operator=(const busError&) = delete;
    bool is(const char* name) const { return dbus_error_has_name(&e, name); }
    std::string text() const { return e.message ? e.message : e.name ? e.name : "unknown error"; }
};

// A private connection must be closed before its last reference goes.
struct closeConnection {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using connection = std::unique_ptr<DBusConnection, closeConnection>;

struct unrefMessage {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using message = std::unique_ptr<DBusMessage, unrefMessage>;

// Text as libdbus takes it: it ends the process on a string that is not UTF-8, and a string stops
// at NUL, so both become U+FFFD, one for each byte that begins no valid character.
std::string busText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        rune r = decodeRune(s, i);
        if (r.len == 0 || r.cp == 0) {
            appendRune(out, 0xFFFD);
            ++i;
        } else {
            out.append(s.substr(i, r.len));
            i += r.len;
        }
    }
    return out;
}

// The body for a service that reads markup in it, where "<" and "&" would otherwise start tags and
// entities and the text would come out cut or not at all.
std::string markupText(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The session bus's address: the variable's entries but autolaunch ones (a bus daemon started
// through X11 for a notice), else the per-user bus socket in the runtime folder.
Result<std::string> sessionBus() {
    std::string list;
    std::string all = getEnv("DBUS_SESSION_BUS_ADDRESS").value_or("");
    // entries are separated by ';', which a value inside an entry holds only escaped
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = std::min(all.find(';', start), all.size());
        std::string_view entry = std::string_view(all).substr(start, end - start);
        start = end + 1;
        if (entry.empty() || entry.substr(0, entry.find(':')) == "autolaunch") continue;
        if (!list.empty()) list += ';';
        list += entry;
    }
    if (!list.empty()) return list;
    std::string dir = getEnv("XDG_RUNTIME_DIR").value_or("");
    std::string socket = dir + "/bus";
    struct stat st {};
    if (dir.empty() || stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return fail("no session bus"); // [no-bus]
    // the folder is the environment's: escaped, so no ',' or ';' in it adds to the address
    char* escaped = dbus_address_escape_value(socket.c_str());
    if (!escaped) return fail("out of memory for the session bus's address");
    std::string address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

struct deadline {
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + answerLimit;
    // the milliseconds left, as libdbus counts time
    int left() const {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::max<long long>(ms, 0));
    }
};

struct cancelPending {
    void operator()(DBusPendingCall* p) const {
        dbus_pending_call_cancel(p);
        dbus_pending_call_unref(p);
    }
};

// Sends a call and waits for its answer until the deadline; the error says who failed, in words.
// Not libdbus's blocking send: it first flushes the outgoing queue with no time limit, which never
// ends on a peer that takes the connection and then stays silent (messages wait for authentication).
Result<message> ask(DBusConnection* c, DBusMessage* m, const deadline& d, std::string_view who) {
    DBusPendingCall* raw = nullptr;
    if (!dbus_connection_send_with_reply(c, m, &raw, DBUS_TIMEOUT_INFINITE))
        return fail("out of memory for a desktop notice");
    if (!raw) return fail("lost the session bus"); // [no-bus]
    std::unique_ptr<DBusPendingCall, cancelPending> pending(raw);
    // dispatching is what hands a reply to its pending call; false once the connection is gone
    while (!dbus_pending_call_get_completed(raw) && d.left() > 0 && dbus_connection_read_write_dispatch(c, d.left())) {}
    if (!dbus_pending_call_get_completed(raw)) {
        if (!dbus_connection_get_is_connected(c)) return fail("lost the session bus"); // [no-bus]
        return fail(std::string(who) + " did not answer in " + std::to_string(answerLimit.count()) +
                    " seconds"); // [no-answer]
    }
    message reply(dbus_pending_call_steal_reply(raw));
    busError err;
    if (!reply) return fail("lost the session bus");                     // [no-bus]
    if (!dbus_set_error_from_message(&err.e, reply.get())) return reply; // [sent]
    if (err.is(DBUS_ERROR_NO_REPLY) || err.is(DBUS_ERROR_TIMEOUT) || err.is(DBUS_ERROR_TIMED_OUT))
        return fail(std::string(who) + " did not answer: " + err.text()); // [no-answer]
    if (err.is(DBUS_ERROR_SERVICE_UNKNOWN) || err.is(DBUS_ERROR_NAME_HAS_NO_OWNER))
        return fail("no desktop notification service: " + err.text());                       // [refused]
    if (err.is(DBUS_ERROR_DISCONNECTED)) return fail("lost the session bus: " + err.text()); // [no-bus]
    return fail(std::string(who) + " refused: " + err.text());                               // [refused]
}

message serviceCall(const char* method) {
    return message(dbus_message_new_method_call(service, servicePath, service, method));
}

// Whether the service reads markup in the body (its "body-markup" capability).
Result<bool> readsMarkup(DBusConnection* c, const deadline& d) {
    message call = serviceCall("GetCapabilities");
    if (!call) return fail("out of memory for a desktop notice");
    auto reply = ask(c, call.get(), d, "the desktop notification service");
    if (!reply) return std::unexpected(reply.error());
    busError err;
    char** caps = nullptr;
    int n = 0;
    if (!dbus_message_get_args(reply->get(), &err.e, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &caps, &n, DBUS_TYPE_INVALID))
        return false;
    bool markup = false;
    for (int i = 0; i < n; ++i) markup = markup || std::string_view(caps[i]) == "body-markup";
    dbus_free_string_array(caps);
    return markup;
}

// Appends one hint of the a{sv} dictionary, its value of the basic type `type` at value. On a
// failure (memory only) the caller abandons the dictionary.
bool appendHint(DBusMessageIter* dict, const char* key, int type, const void* value) {
    DBusMessageIter entry = DBUS_MESSAGE_ITER_INIT_CLOSED, variant = DBUS_MESSAGE_ITER_INIT_CLOSED;
    const char sig[2] = {static_cast<char>(type), 0};
    bool ok = dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
              dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
              dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, sig, &variant) &&
              dbus_message_iter_append_basic(&variant, type, value) &&
              dbus_message_iter_close_container(&entry, &variant) && dbus_message_iter_close_container(dict, &entry);
    if (!ok) {
        dbus_message_iter_abandon_container_if_open(&entry, &variant);
        dbus_message_iter_abandon_container_if_open(dict, &entry);
    }
    return ok;
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
message notifyCall(const std::string& summary, const std::string& body) {
    message m = serviceCall("Notify");
    if (!m) return m;
    const char* app = appName;
    const char* sum = summary.c_str();
    const char* text = body.c_str();
    dbus_uint32_t replaces = 0;
    dbus_int32_t expire = -1;  // the service's own default
    unsigned char urgency = 1; // normal
    DBusMessageIter args, list = DBUS_MESSAGE_ITER_INIT_CLOSED;
    dbus_message_iter_init_append(m.get(), &args);
    bool ok = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &sum) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &text) &&
              dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &list) && // no actions
              dbus_message_iter_close_container(&args, &list) &&
              dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &list) &&
              appendHint(&list, "desktop-entry", DBUS_TYPE_STRING, &app) &&
              appendHint(&list, "urgency", DBUS_TYPE_BYTE, &urgency) &&
              dbus_message_iter_close_container(&args, &list) &&
              dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
    if (!ok) {
        dbus_message_iter_abandon_container_if_open(&args, &list);
        return {};
    }
    return m;
}

} // namespace

Result<void> desktopNotice(std::string_view summary, std::string_view body) {
    deadline d;
    if (!dbus_threads_init_default()) return fail("out of memory for a desktop notice");
    auto address = sessionBus();
    if (!address) return std::unexpected(address.error());

    busError err;
    connection c(dbus_connection_open_private(address->c_str(), &err.e));
    if (!c) return fail("cannot connect to the session bus: " + err.text()); // [no-bus]
    // The bus's Hello by hand rather than dbus_bus_register, which waits with no limit for a bus
    // that takes the connection and then says nothing.
    message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
    if (!hello) return fail("out of memory for a desktop notice");
    if (auto r = ask(c.get(), hello.get(), d, "the session bus"); !r) return std::unexpected(r.error());

    std::string text = busText(body);
    // only text that markup would change costs the extra question
    if (text.find_first_of("&<>") != std::string::npos) {
        auto markup = readsMarkup(c.get(), d);
        if (!markup) return std::unexpected(markup.error());
        if (*markup) text = markupText(text);
    }
    message notify = notifyCall(busText(summary), text);
    if (!notify) return fail("out of memory for a desktop notice");
    // the answer is the notice's id, of no use to a notice that is never replaced or closed
    if (auto r = ask(c.get(), notify.get(), d, "the desktop notification service"); !r)
        return std::unexpected(r.error());
    return {};
}

} // namespace ostrin
