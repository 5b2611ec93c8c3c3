// Desktop notices against a bus of the test's own: a dbus-daemon on a socket in the test's folder
// and, where a case needs one, a stand-in notification service on a thread that records each call.
// The daemon has no service files, so a missing service is answered at once, never activated.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "platform/notice.h"
#include "scratch.h"
#include "tests/test_files.h"

using namespace ostrin;
using namespace std::literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* iface = "org.freedesktop.Notifications";
const std::string fffd = "\xEF\xBF\xBD"; // U+FFFD

// A value for an address's key: the folder names of the tests hold characters an address reserves.
std::string escaped(const std::string& s) {
    char* e = dbus_address_escape_value(s.c_str());
    std::string out = e ? e : "";
    dbus_free(e);
    return out;
}

// A dbus-daemon of the test's own, killed when it goes even if the test failed.
struct busDaemon {
    pid_t pid = -1;
    std::string address; // what it printed; empty when it did not start

    // listen: the address it listens on, e.g. unix:dir=/tmp/x
    busDaemon(const fs::path& dir, const std::string& listen) {
        fs::path conf = dir / "bus.conf";
        // no service files, so nothing is ever activated; an escaped address holds no XML markup
        std::ofstream(conf) << "<busconfig><type>session</type><listen>" << listen
                            << "</listen><auth>EXTERNAL</auth>"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        int p[2];
        if (pipe(p) != 0) return;
        std::string conf_arg = "--config-file=" + conf.string(), print = "--print-address=" + std::to_string(p[1]),
                    err = (dir / "bus.err").string();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with the test even when it crashes
            close(p[0]);
            int null = open("/dev/null", O_RDWR), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0), dup2(null, 1), dup2(e, 2);
            execlp("dbus-daemon", "dbus-daemon", conf_arg.c_str(), "--nofork", print.c_str(), nullptr);
            _exit(127);
        }
        close(p[1]);
        // the address line, or nothing when the daemon ends or takes too long
        pollfd pf{p[0], POLLIN, 0};
        char buf[512];
        while (address.find('\n') == std::string::npos && poll(&pf, 1, 10000) > 0) {
            ssize_t n = read(p[0], buf, sizeof buf);
            if (n <= 0) break;
            address.append(buf, n);
        }
        close(p[0]);
        if (address.find('\n') == std::string::npos)
            address.clear();
        else
            address.resize(address.find('\n'));
    }
    ~busDaemon() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// One Notify call as the service received it.
struct notice {
    std::string signature, app, icon, summary, body;
    dbus_uint32_t replaces = 99;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints; // each value as "<type code>:<value>"
    dbus_int32_t expire = 99;
};

std::string takeString(DBusMessageIter* it) {
    const char* s = "";
    if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(it, &s);
    dbus_message_iter_next(it);
    return s;
}

notice readNotify(DBusMessage* m) {
    notice n;
    n.signature = dbus_message_get_signature(m);
    if (n.signature != "susssasa{sv}i") return n;
    DBusMessageIter it, sub;
    dbus_message_iter_init(m, &it);
    n.app = takeString(&it);
    dbus_message_iter_get_basic(&it, &n.replaces);
    dbus_message_iter_next(&it);
    n.icon = takeString(&it);
    n.summary = takeString(&it);
    n.body = takeString(&it);
    dbus_message_iter_recurse(&it, &sub);
    while (dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID) n.actions.push_back(takeString(&sub));
    dbus_message_iter_next(&it);
    dbus_message_iter_recurse(&it, &sub);
    for (; dbus_message_iter_get_arg_type(&sub) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&sub)) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&sub, &entry);
        std::string key = takeString(&entry);
        dbus_message_iter_recurse(&entry, &value);
        int type = dbus_message_iter_get_arg_type(&value);
        std::string v = std::string(1, char(type)) + ":";
        if (type == DBUS_TYPE_STRING) {
            v += takeString(&value);
        } else if (type == DBUS_TYPE_BYTE) {
            unsigned char b = 0;
            dbus_message_iter_get_basic(&value, &b);
            v += std::to_string(b);
        }
        n.hints[key] = v;
    }
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &n.expire);
    return n;
}

// A notification service on a thread of its own: owns the name, records Notify calls, answers them
// with an id unless told to stay silent, and reports the capabilities it is given.
struct standIn {
    std::mutex mu;
    std::vector<notice> got;
    std::vector<std::string> caps = {"body"};
    bool answer = true;

    DBusConnection* c = nullptr;
    std::atomic<bool> stop{false};
    std::thread loop;

    testing::AssertionResult start(const std::string& address) {
        dbus_threads_init_default();
        DBusError e;
        dbus_error_init(&e);
        c = dbus_connection_open_private(address.c_str(), &e);
        if (c && dbus_bus_register(c, &e) &&
            dbus_bus_request_name(c, iface, DBUS_NAME_FLAG_DO_NOT_QUEUE, &e) == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            loop = std::thread([this] { run(); });
            return testing::AssertionSuccess();
        }
        auto r = testing::AssertionFailure() << "stand-in service: " << (e.message ? e.message : "name not owned");
        dbus_error_free(&e);
        return r;
    }
    ~standIn() {
        stop = true;
        if (loop.joinable()) loop.join();
        if (c) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
        }
    }

    void run() {
        while (!stop && dbus_connection_read_write(c, 20)) {
            while (DBusMessage* m = dbus_connection_pop_message(c)) {
                handle(m);
                dbus_message_unref(m);
            }
        }
    }

    void handle(DBusMessage* m) {
        std::lock_guard lock(mu);
        DBusMessage* r = nullptr;
        if (dbus_message_is_method_call(m, iface, "GetCapabilities")) {
            std::vector<const char*> list;
            for (auto& s : caps) list.push_back(s.c_str());
            const char** p = list.data();
            r = dbus_message_new_method_return(m);
            dbus_message_append_args(r, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &p, int(list.size()), DBUS_TYPE_INVALID);
        } else if (dbus_message_is_method_call(m, iface, "Notify")) {
            got.push_back(readNotify(m));
            if (!answer) return;
            dbus_uint32_t id = 7;
            r = dbus_message_new_method_return(m);
            dbus_message_append_args(r, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        }
        if (!r) return;
        dbus_connection_send(c, r, nullptr);
        dbus_connection_flush(c);
        dbus_message_unref(r);
    }

    std::vector<notice> take() {
        std::lock_guard lock(mu);
        return std::exchange(got, {});
    }
};

// Sets (or, for nullopt, removes) environment variables and puts back the old values at the end.
struct envScope {
    std::map<std::string, std::optional<std::string>> old;
    void set(const std::string& k, std::optional<std::string> v) {
        if (!old.contains(k)) {
            const char* o = std::getenv(k.c_str());
            old[k] = o ? std::optional<std::string>(o) : std::nullopt;
        }
        v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
    }
    ~envScope() {
        for (auto& [k, v] : old) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
    }
};

struct Notice : ::testing::Test {
    fs::path dir = testDir("notice");
    envScope env;
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // with a display, libdbus's own session lookup would autolaunch a bus through X11
        env.set("DISPLAY", ":97");
    }
    void TearDown() override { fs::remove_all(dir); }
};

// A notice reaches the service whole: summary and body as given (bytes that are not UTF-8 as U+FFFD,
// so libdbus never aborts), the program's name, icon and desktop entry, normal urgency, no actions,
// the service's own timeout; the body escaped only for a service that reads markup.
TEST_F(Notice, Arrives) {
    busDaemon bus(dir, "unix:dir=" + escaped(dir.string()));
    ASSERT_FALSE(bus.address.empty()) << testing_files::readFile(dir / "bus.err");
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
    standIn svc;
    ASSERT_TRUE(svc.start(bus.address));
    struct {
        std::string_view summary, body;
        std::vector<std::string> caps;
        std::string wantSummary, wantBody;
    } cases[] = {
        {"Brackmoor is ready to play",
         "Play it from the launcher.",
         {"body"},
         "Brackmoor is ready to play",
         "Play it from the launcher."},
        {"The build stopped", "", {"body"}, "The build stopped", ""},
        {"Spïel 游戏 🎮", "Dossier «élève»", {"body"}, "Spïel 游戏 🎮", "Dossier «élève»"},
        {"Brack\xFFmoor", "step 3\xE2\x82", {"body"}, "Brack" + fffd + "moor", "step 3" + fffd + fffd},
        {"cut\0here"sv,
         "\xC0\xAF/\xED\xA0\x80",
         {"body"},
         "cut" + fffd + "here",
         fffd + fffd + "/" + fffd + fffd + fffd},
        {"Failed", "a < b && c > d", {"body"}, "Failed", "a < b && c > d"},
        {"Failed", "a < b && c > d", {"body", "body-markup"}, "Failed", "a &lt; b &amp;&amp; c &gt; d"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.summary) + " / " + std::string(c.body));
        {
            std::lock_guard lock(svc.mu);
            svc.caps = c.caps;
        }
        auto r = desktopNotice(c.summary, c.body);
        ASSERT_TRUE(r) << r.error().text;
        auto got = svc.take();
        ASSERT_EQ(got.size(), 1u);
        auto& n = got[0];
        ASSERT_EQ(n.signature, "susssasa{sv}i");
        EXPECT_EQ(n.summary, c.wantSummary);
        EXPECT_EQ(n.body, c.wantBody);
        EXPECT_EQ(n.app, "ostrin-launcher");
        EXPECT_EQ(n.replaces, 0u);
        EXPECT_EQ(n.icon, "ostrin-launcher");
        EXPECT_TRUE(n.actions.empty());
        EXPECT_EQ(n.hints,
                  (std::map<std::string, std::string>{{"desktop-entry", "s:ostrin-launcher"}, {"urgency", "y:1"}}));
        EXPECT_EQ(n.expire, -1);
    }
}

// Without the variable (or with it empty, or naming only an autolaunch), the bus is the socket in
// the runtime folder, whose path may hold characters that mean something in an address.
TEST_F(Notice, RuntimeFolderBus) {
    fs::path run = dir / "run;x,y=z";
    fs::create_directories(run);
    busDaemon bus(dir, "unix:path=" + escaped((run / "bus").string()));
    ASSERT_FALSE(bus.address.empty()) << testing_files::readFile(dir / "bus.err");
    standIn svc;
    ASSERT_TRUE(svc.start(bus.address));
    env.set("XDG_RUNTIME_DIR", run.string());
    for (std::optional<std::string> v :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("autolaunch:")}) {
        SCOPED_TRACE(v.value_or("(unset)"));
        env.set("DBUS_SESSION_BUS_ADDRESS", v);
        auto r = desktopNotice("Brackmoor is ready to play");
        ASSERT_TRUE(r) << r.error().text;
        auto got = svc.take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].summary, "Brackmoor is ready to play");
    }
}

// A bus with no notification service answers at once, and the error says so in words with the
// bus's own reason (not a timeout's).
TEST_F(Notice, NoService) {
    busDaemon bus(dir, "unix:dir=" + escaped(dir.string()));
    ASSERT_FALSE(bus.address.empty()) << testing_files::readFile(dir / "bus.err");
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
    for (std::string_view body : {"", "a < b"}) { // with and without asking for the capabilities first
        auto r = desktopNotice("The build stopped", body);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with("no desktop notification service: ")) << r.error().text;
        EXPECT_NE(r.error().text.find("org.freedesktop.Notifications"), std::string::npos) << r.error().text;
    }
}

std::atomic<int> children = 0; // lock-free, so the handler may touch it
void countChild(int) { ++children; }

// Everything written to standard output and error while f runs.
template <class F> std::string output(const fs::path& file, F f) {
    fflush(stdout), fflush(stderr);
    int out = dup(1), err = dup(2), to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(to, 1), dup2(to, 2);
    f();
    fflush(stdout), fflush(stderr);
    dup2(out, 1), dup2(err, 2);
    close(out), close(err), close(to);
    return testing_files::readFile(file);
}

// No bus at all: an error that says so, nothing printed and no process started (libdbus would
// autolaunch a bus daemon through X11 when asked for "the session bus" without an address).
TEST_F(Notice, NoBus) {
    fs::path empty = dir / "run";
    fs::create_directories(empty);
    std::string missing = "unix:path=" + escaped((dir / "missing").string());
    struct {
        std::optional<std::string> address, runtime;
        std::string want;
    } cases[] = {
        {missing, std::nullopt, "cannot connect to the session bus: "},
        {missing, empty.string(), "cannot connect to the session bus: "},
        {std::nullopt, empty.string(), "no session bus"},
        {std::nullopt, std::nullopt, "no session bus"},
        {"autolaunch:", empty.string(), "no session bus"},
    };
    struct sigaction sa {
    }, old{};
    sa.sa_handler = countChild;
    sigaction(SIGCHLD, &sa, &old);
    for (auto& c : cases) {
        SCOPED_TRACE(c.address.value_or("(unset)") + " / " + c.runtime.value_or("(unset)"));
        env.set("DBUS_SESSION_BUS_ADDRESS", c.address);
        env.set("XDG_RUNTIME_DIR", c.runtime);
        children = 0;
        Result<void> r;
        EXPECT_EQ(output(dir / "out", [&] { r = desktopNotice("The build stopped", "exit code 2"); }), "");
        EXPECT_EQ(children, 0);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with(c.want)) << r.error().text;
    }
    sigaction(SIGCHLD, &old, nullptr);
}

// A service that takes the call and a socket that takes the connection, both never answering: the
// notice gives up with an error rather than hang the caller (libdbus alone would wait for ever on the socket).
TEST_F(Notice, SilentPeer) {
    busDaemon bus(dir, "unix:dir=" + escaped(dir.string()));
    ASSERT_FALSE(bus.address.empty()) << testing_files::readFile(dir / "bus.err");
    standIn svc;
    svc.answer = false;
    ASSERT_TRUE(svc.start(bus.address));

    fs::path mute = dir / "mute";
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", mute.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(s, 4), 0); // connections wait in the queue, never accepted

    struct {
        std::string address, want;
    } cases[] = {
        {bus.address, "the desktop notification service did not answer"},
        {"unix:path=" + escaped(mute.string()), "the session bus did not answer"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.address);
        env.set("DBUS_SESSION_BUS_ADDRESS", c.address);
        auto r = desktopNotice("Brackmoor is ready to play");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with(c.want)) << r.error().text;
    }
    close(s);
}

} // namespace
