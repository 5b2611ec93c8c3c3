// One build of the port, from the click to the done or fail screen.
//
// build() checks and prepares on the frame loop and starts the build task; the task downloads the
// sources, runs the setup in a pseudo terminal, feeds its cleaned output through out() into
// `lines` and the build log, and ends in finish(), which settles the reason and queues the outcome
// for the frame loop. Everything the task shares with the screens is touched under App.mu.
//
// How a build ends, and where each way is handled:
//   [no setup]  no setup command for this system: runBuild, code -1, nothing downloaded.
//   [bad name]  a folder name from the manifest that is not one plain name: runBuild, code -1.
//   [download]  a source fails to download or unpack: runBuild, code -1 (or -2 when cancelled).
//   [start]     the setup cannot be started: runBuild, code -1.
//   [exit]      the setup ends: its exit code; finish reads "Setup stopped:" lines.
//   [cancel]    cancel() flips the screen at once; the task winds down and finish records -2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app.h"
#include "fatal.h"
#include "files.h"
#include "net/fetch.h"
#include "paths.h"
#include "platform/fatal_sys.h"
#include "term/term.h"
#include "utf8.h"

namespace ostrin {

namespace fs = std::filesystem;

// The work order of one build, owned by its task.
struct job {
    std::stop_source ctx; // only the downloads watch it
    std::string root;     // the build root when the build started
    std::string dir;      // the port's own folder; the setup runs here
    std::vector<source> srcs;
    std::vector<std::string> argv;
};

// The build log: everything the run prints, carriage returns as line feeds. Owned by the task once
// build() has written its header.
class buildLog {
public:
    explicit buildLog(const fs::path& p) : path(fromPath(p)) {
        if (auto made = files::replace(p)) f = std::move(*made);
    }
    explicit operator bool() const { return bool(f); }
    void write(std::string s) {
        if (!f) return;
        std::ranges::replace(s, '\r', '\n');
        (void)f.write(s); // unbuffered, so readable while the build runs; a failure only costs the log
    }
    void close() {
        if (f) (void)f.close();
    }

    const std::string path; // for the launcher log's note, which the task writes

private:
    files::output f;
};

// The pattern ^\[(\d+)/(\d+)\]\s*(.+)$ scanned by hand: output lines can be very long, and a
// backtracking regex engine recurses once per character.
std::optional<stepLine> matchStep(std::string_view line) {
    std::size_t i = 0;
    auto number = [&](int& v) {
        std::size_t from = i;
        long long x = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') x = std::min(x * 10 + (line[i++] - '0'), 1LL << 40);
        v = x > 0x7fffffff ? 0 : int(x); // a number too large to use reads as 0
        return i > from;
    };
    stepLine s{};
    if (line.empty() || line[i++] != '[' || !number(s.n) || i >= line.size() || line[i++] != '/' || !number(s.m) ||
        i >= line.size() || line[i++] != ']')
        return std::nullopt;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f' || line[i] == '\r')) ++i;
    if (i >= line.size()) return std::nullopt;
    s.text = std::string(line.substr(i));
    return s;
}

namespace {

// Within one piece of output, a line beyond this many bytes is cut to its ends at once, so a long
// piece never grows it far; cutting only at this size (at least four times a cut line's) keeps
// the cost per character constant. Every line is cut exactly at its end and at the end of a piece.
constexpr std::size_t lineBytes = 16 * lineKeep;
constexpr std::string_view cutMark = " \u2026 ";

// Keeps the first and the last lineKeep code points of line with cutMark between, which is all a
// panel can show of it; a line cut before keeps its start and mark. line is valid UTF-8 (out()
// writes it), so a code point is a byte that is not a continuation byte, 10xxxxxx.
void cutMiddle(std::string& line) {
    if (line.size() <= 2 * lineKeep + cutMark.size()) return; // no more code points than that
    auto lead = [&](std::size_t i) { return (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80; };
    std::size_t head = 0;
    for (std::size_t n = 0; head < line.size(); ++head)
        if (lead(head) && n++ == lineKeep) break;
    std::size_t tail = line.size();
    for (std::size_t n = 0; tail > head && n < lineKeep;)
        if (lead(--tail)) ++n;
    if (tail > head + cutMark.size()) line.replace(head, tail - head, cutMark);
}

// One plain folder name on every system: not empty, not "." or "..", no separator, and nothing that
// Windows reads as something else ("C:" a drive, "src." the folder src, "nul" a device), since a
// catalogue's manifests serve both systems.
bool plainName(const std::string& s) { return !s.empty() && !files::windowsNameFault(s); }

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " ") + e;
    return s;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

} // namespace

std::string elapsedText(long long s) {
    if (s < 0) s = 0;
    std::string out;
    if (s >= 3600) out += std::to_string(s / 3600) + "h";
    if (s >= 60) out += std::to_string(s / 60 % 60) + "m";
    return out + std::to_string(s % 60) + "s";
}

std::string exitReason(long long code) {
    // The statuses a program ends with when Windows ends it, rather than its own exit code.
    static constexpr std::pair<std::uint32_t, const char*> statuses[] = {
        {0xC0000135, "a DLL it needs was not found"},
        {0xC06D007E, "a DLL it needs was not found"}, // the same, for a DLL loaded late
        {0xC0000139, "a DLL it needs lacks a function it uses (the DLL is too old)"},
        {0xC000007B, "a program or DLL it needs is not for this kind of Windows (32-bit and 64-bit mixed)"},
        {0xC0000142, "a DLL it needs could not start"},
        {0xC0000005, "it crashed (access violation)"},
        {0xC00000FD, "it crashed (stack overflow)"},
        {0xC0000374, "it crashed (heap corruption)"},
        {0xC0000409, "it crashed (it stopped itself on a fatal fault)"},
        {0xC000001D, "it crashed (illegal instruction)"},
        {0xC0000094, "it crashed (integer division by zero)"},
        {0x80000003, "it crashed (breakpoint)"},
        {0xC0000017, "it ran out of memory"},
        {0xC000013A, "it was interrupted (Ctrl+C)"},
    };
    std::string text = "The setup ended with exit code " + std::to_string(code);
    for (auto [status, words] : statuses)
        if (code == status) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", unsigned(status));
            return text + " (" + hex + "): " + words + ".";
        }
    return text + ".";
}

std::optional<std::string> downloadMeter::update(std::uint64_t got, std::optional<std::uint64_t> total,
                                                 clock::time_point now) {
    seen.emplace_back(now, got);
    while (now - seen.front().first > std::chrono::seconds(2)) seen.pop_front();
    if (shown && now - *shown < std::chrono::milliseconds(250)) return std::nullopt;
    shown = now;
    auto mb = [](double bytes) {
        char b[32];
        std::snprintf(b, sizeof b, "%.1f MB", bytes / 1e6);
        return std::string(b);
    };
    std::string text = name + ": " + mb(double(got)) + (total ? " of " + mb(double(*total)) : " so far");
    double span = std::chrono::duration<double>(now - seen.front().first).count();
    if (span >= 0.25) text += ", " + mb(double(got - seen.front().second) / span) + "/s";
    return text;
}

std::string App::stallNotice() const {
    if (!heard) return {};
    long long s = std::chrono::duration_cast<std::chrono::seconds>(clock() - *heard).count();
    if (s < 60) return {};
    char quiet[48];
    if (s >= 3600)
        std::snprintf(quiet, sizeof quiet, "%lldh%02lldm%02llds", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(quiet, sizeof quiet, "%lldm%02llds", s / 60, s % 60);
    return "No output for " + std::string(quiet) + "; the step may still be working.";
}

// ---- the frame-loop side ------------------------------------------------------------------------

std::vector<std::string> App::setupCommand() const {
    std::string choices;
    for (const std::string& id : m.picked(st.Picked.value_or(std::vector<std::string>{})))
        choices += (choices.empty() ? "" : ",") + id;
    std::vector<std::string> argv = perOS(m.Setup);
    std::string game = fromPath(toPath(st.Game)); // the system's own separators, whatever was saved
    for (std::string& a : argv) a = replaceAll(replaceAll(a, "{game}", game), "{choices}", choices);
    return argv;
}

// ---- the build folder's lock ---------------------------------------------------------------------
//
// Two programs building one port into one folder at once would unpack over each other's setup. A
// build holds the lock file beside the port's folder from its click to its end; another program
// finds it held, says so and keeps Build off, looking again once a second until it is free. The
// file sits beside the folder, not in it, so that it is one path whether or not the folder exists
// yet: a program that started before the first download and one that starts after it agree.

struct lockLook {
    std::mutex mu;
    std::optional<bool> held; // the answer, once the task has it
};

std::string App::lockPath() const {
    std::string name = m.name();
    if (!plainName(name) || st.Root.empty()) return {};
    return fromPath(toPath(st.Root) / toPath(".ostrin-build-" + name + ".lock"));
}

void App::showHeld(const std::string& path, const std::string& title, bool held) {
    bool current = path == lockPath();
    if (held && current) {
        if (heldElsewhere != path) note("another program is building into the same folder; its lock: " + path);
        heldElsewhere = path;
        msg = heldMsg = title + " is being built by another window.";
    } else if (!heldElsewhere.empty() && (heldElsewhere == path || heldElsewhere != lockPath())) {
        // let go, or about another game or build root than the current one
        heldElsewhere.clear();
        if (msg == heldMsg) msg.clear();
    } else {
        return;
    }
    changed();
}

void App::probeLock() {
    if (look) {
        std::optional<bool> held;
        {
            std::lock_guard lock(look->mu);
            held = look->held;
        }
        if (!held) return;
        look.reset();
        if (!building()) showHeld(lookPath, lookTitle, *held); // our own build holds it by now
    }
    if (!shots.empty() || frame < nextLook || m.Repo.empty()) return;
    nextLook = frame + 30; // once a second
    std::string path = lockPath();
    if (path.empty() || building()) return;
    look = std::make_shared<lockLook>();
    lookPath = path, lookTitle = m.Title;
    task([box = look, path] {
        // Held elsewhere, or free: taken and let go at once, or no lock file at all. Without create,
        // a look never makes a file in a folder no build has used.
        auto taken = files::tryLock(toPath(path), false);
        std::lock_guard lock(box->mu);
        box->held = taken && !*taken;
    });
}

void App::build() {
    if (!m.isGame(st.Game)) return;
    {
        std::lock_guard lock(mu);
        if (running) {
            msg = "The last build is still stopping. Try again in a moment.";
            return;
        }
    }
    // The lock before anything is written under the root. A lock that cannot be made at all (a
    // folder that cannot be written) goes to the launcher log only: the build then says what is
    // wrong with the folder in its own words.
    std::optional<files::lock> got;
    if (std::string path = lockPath(); !path.empty()) {
        std::error_code ec;
        fs::create_directories(toPath(st.Root), ec);
        for (int tries = 1;; ++tries) {
            auto taken = files::tryLock(toPath(path));
            if (!taken) {
                note("building without the build folder's lock: " + taken.error().text);
                break;
            }
            if (*taken) {
                got = std::move(*taken);
                showHeld(path, m.Title, false);
                break;
            }
            // Another window's look holds it for an instant only; a build holds it for good.
            if (tries == 5) {
                showHeld(path, m.Title, true);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    st.Unfinished = true; // until the outcome shows: a close or a crash leaves it for the next start
    bool saved = save();

    auto j = std::make_shared<job>();
    j->dir = repoDir();
    j->argv = setupCommand();
    j->srcs.push_back({m.Repo, commit, m.name()});
    j->srcs.insert(j->srcs.end(), m.Sources.begin(), m.Sources.end());
    j->root = st.Root;

    auto now = std::chrono::system_clock::now();
    {
        std::lock_guard lock(mu);
        scr = scWork;
        if (saved) msg.clear(); // else it says the settings were not saved
        details = false;
        lines = {""}, linesGone = 0;
        step = steps = 0;
        stepText = "Getting the recomp's source";
        fetching.clear();
        fetchShare.reset();
        reason.clear();
        start = now;
        running = true;
        cancelled = false;
        stopWhy.clear();
        hold = std::move(got);
        stop = [src = j->ctx]() mutable { src.request_stop(); };
    }

    // logs/<name>-YYYYMMDD-HHMMSS.log, the time local
    fs::path logs = toPath(st.Root) / "logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    long long t = std::chrono::system_clock::to_time_t(now);
    char stamp[32];
    formatTime(stamp, t, sys::localOffset(t)); // 2025-03-01T14:05:09...
    std::string when = std::string(stamp, 4) + std::string(stamp + 5, 2) + std::string(stamp + 8, 2) + "-" +
                       std::string(stamp + 11, 2) + std::string(stamp + 14, 2) + std::string(stamp + 17, 2);
    fs::path file = logs / toPath(m.name() + "-" + when + ".log");
    auto log = std::make_shared<buildLog>(file);
    if (*log) {
        logPath = fromPath(file);
        log->write("ostrin installer: " + m.Repo + " at " + commit + ", " + std::string(osName) + "/" +
                   std::string(archName) + "\ngame: " + st.Game + "\nbuilding in: " + j->dir + "\n");
    } else {
        logPath.clear();
    }

    task([this, j, log] { finish(runBuild(*j, *log), *log); });
}

void App::cancel() {
    std::shared_ptr<term::Proc> p;
    std::function<void()> s;
    {
        std::lock_guard lock(mu);
        p = proc;
        s = stop;
        cancelled = true;
        scr = scStart;
        msg = "Stopped. Build again to carry on: finished steps are kept.";
    }
    if (s) s(); // aborts a download in progress
    // the tree may take a moment to die; the frame loop never waits for it
    if (p) std::thread([p] { p->Kill(); }).detach();
}

void App::showOutcome(long long code) {
    findLaunchers();
    st.Unfinished = false; // it ended here, whatever came of it
    if (code == 0 && !launchers.empty()) {
        st.Built = commit;
        scr = scDone;
    } else if (code != -2) {
        scr = scFail;
    }
    save();
    // a player who switched away during the long wait is told it is over
    if (!windowFocused && code != -2) attention = scr == scDone ? m.Title + " is ready to play" : "The build stopped";
}

taskbarState App::taskbar() const {
    if (scr == scFail) return {taskbarState::failed};
    if (scr != scWork) return {};
    if (!fetching.empty() || steps <= 0) return {taskbarState::busy};
    return {taskbarState::steps, std::clamp(step - 1, 0, steps), steps}; // as the bar shows it
}

// ---- the build task -----------------------------------------------------------------------------

void App::setReason(std::string r) {
    std::lock_guard lock(mu);
    reason = std::move(r);
}

void App::out(std::string_view s, buildLog& log) {
    log.write(std::string(s)); // before the lock: a slow disk never holds up drawing
    std::lock_guard lock(mu);
    std::string* last = &lines.back();
    for (std::size_t i = 0; i < s.size();) {
        rune r = decodeRune(s, i);
        i += r.len ? r.len : 1;
        switch (r.len ? r.cp : 0xFFFD) {
        case '\t': *last += "    "; break;
        case '\r': last->clear(); break; // what follows redraws the line
        case '\n':
            cutMiddle(*last);
            if (auto st = matchStep(trimmed(*last))) step = st->n, steps = st->m, stepText = std::move(st->text);
            lines.emplace_back();
            last = &lines.back();
            break;
        default: appendRune(*last, r.len ? r.cp : 0xFFFD);
        }
        if (last->size() > lineBytes) cutMiddle(*last);
    }
    cutMiddle(*last); // the line still being written is bounded too
    if (lines.size() > 5000) {
        linesGone += (long long)lines.size() - 5000;
        lines.erase(lines.begin(), lines.end() - 5000);
    }
}

long long App::runBuild(const job& j, buildLog& log) {
    if (j.argv.empty()) {
        setReason("This installer has no setup command for " + std::string(osName) + ".");
        return -1;
    }
    // A manifest from the network names these folders: each must stay one folder under the root.
    for (std::size_t i = 0; i < j.srcs.size(); ++i)
        if (const source& s = j.srcs[i]; !plainName(s.Dir)) {
            // the first source is the manifest's own repository, whose short name is its folder
            std::string field = i == 0 ? "repo" : "sources[" + std::to_string(i - 1) + "].dir";
            out("Refusing the folder name \"" + s.Dir + "\" of " + s.Repo + " (" + field + ")\n", log);
            setReason("This game's manifest names an unsafe folder in " + field + ": \"" + s.Dir + "\".");
            return -1;
        }

    for (const source& s : j.srcs) {
        out("Downloading " + s.Repo + " (" + s.Ref + ")\n", log);
        downloadMeter meter(s.Dir);
        fetchEvents events;
        events.progress = [&](std::uint64_t got, std::optional<std::uint64_t> total) {
            if (auto text = meter.update(got, total)) {
                std::lock_guard lock(mu);
                fetching = std::move(*text);
                fetchShare.reset();
                if (total && *total > 0) fetchShare = std::min(double(got) / double(*total), 1.0);
            }
        };
        events.retry = [&](const std::string& line) {
            out(line + "\n", log);
            std::lock_guard lock(mu);
            fetching = line;
        };
        // a download that fails part way is kept beside its folder in the build root, so that trying
        // again goes on from there; the name is plain (checked above)
        std::string keep = fromPath(toPath(j.root) / toPath(s.Dir + ".partial.zip"));
        auto r = fetch(j.ctx.get_token(), s.Repo, s.Ref, fromPath(toPath(j.root) / toPath(s.Dir)), events, keep);
        {
            std::lock_guard lock(mu);
            fetching.clear();
            fetchShare.reset();
        }
        if (!r) {
            if (j.ctx.stop_requested()) return -2;
            out(r.error().text + "\n", log);
            if (r.error().unpacking)
                setReason("Could not unpack the sources of " + s.Repo + ": " + r.error().text + ".");
            else
                setReason("Could not download " + s.Repo + ". Check the internet connection and try again.");
            return -1;
        }
    }

    out("\n> " + joined(j.argv) + "\n", log);
    auto started = term::Start(j.dir, j.argv[0], std::vector<std::string>(j.argv.begin() + 1, j.argv.end()));
    if (!started) {
        out(started.error() + "\n", log);
        setReason("Could not start the setup: " + started.error());
        return -1;
    }
    std::shared_ptr<term::Proc> p = std::move(*started);
    bool killNow;
    {
        std::lock_guard lock(mu);
        proc = p;
        killNow = cancelled; // a cancel that came before the process was known
        heard = clock(), stallNoted = false;
    }
    if (killNow) p->Kill();

    term::Cleaner cleaner;
    char buf[4096];
    for (;;) {
        auto n = p->Read(buf);
        if (!n || *n == 0) break;
        {
            std::lock_guard lock(mu);
            heard = clock(), stallNoted = false;
        }
        out(cleaner.Clean(std::string_view(buf, *n)), log);
    }
    out(cleaner.Flush(), log);
    return p->Wait();
}

void App::finish(long long code, buildLog& log) {
    std::lock_guard lock(mu);
    proc.reset();
    heard.reset();
    hold.reset(); // before running goes: a new build of ours must find the lock free
    running = false;
    if (stop) stop(); // every build's downloads end with it
    if (cancelled) {
        reason = stopWhy.empty() ? "stopped by the player" : stopWhy;
        code = -2;
    }
    later.push_back([this, code] { showOutcome(code); }); // directly: mu is held
    if (reason.empty()) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (auto at = it->find("Setup stopped:"); at != std::string::npos) {
                reason = std::string(trimmed(std::string_view(*it).substr(at + 14)));
                break;
            }
    }
    if (reason.empty() && code != 0) reason = exitReason(code);
    if (!reason.empty()) {
        rune first = decodeRune(reason, 0);
        if (first.len) {
            std::string up;
            appendRune(up, upperRune(first.cp));
            reason.replace(0, first.len, up);
        }
    }
    std::string line = "setup exit " + std::to_string(code) + ": " + reason;
    if (log) {
        auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - start);
        if (cancelled) log.write("\n== " + reason);
        log.write("\n== exit code " + std::to_string(code) + " after " + elapsedText(took.count()) + "\n");
        log.close();
        note(line + " (its output: " + log.path + ")");
    } else {
        note(line);
    }
}

} // namespace ostrin
