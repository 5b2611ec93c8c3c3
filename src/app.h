// The application record and the frame loop's update side: click regions, the cursor, the wheel,
// and the hand-off from background tasks. App never talks to the window library: the window layer
// feeds Update an input snapshot and hands Draw an image, so tests drive it headless.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build.h"
#include "colour.h"
#include "error.h"
#include "files.h"
#include "manifest.h"
#include "rect.h"
#include "state.h"
#include "ui/access.h"
#include "ui/palette.h"

namespace term {
class Proc;
}

namespace ostrin {

class fontSource; // ui/canvas.h
struct job;       // build.cpp
class buildLog;   // build.cpp
struct lockLook;  // build.cpp
class textFace;
class canvas;

using screen = int;
inline constexpr screen scStart = 0, scWork = 1, scDone = 2, scFail = 3, scChoose = 4, scPick = 5;

// The design size in logical pixels.
inline constexpr int LW = 900, LH = 580;
// App::mx and my while the pointer is not over the window: far from every button.
inline constexpr int noPointer = -1000000;

// The output panels of the work and fail screens show each line of the setup's output in
// monospaced type of logSize logical pixels, shortened in the middle to logWidth.
inline constexpr double logSize = 12, logWidth = 796;
// So many code points of a line's start, and as many of its end, are more than a panel can ever
// show: a monospaced character is 0.6 em wide, 7.2 logical pixels at every scale, so 110 fit in
// logWidth; counted at 7 pixels and doubled for margin (marks without width, rounding). `lines`
// keeps no more of a line, so a very long one costs a frame no more than a short one; the build
// log keeps everything.
inline constexpr std::size_t lineKeep = 2 * (std::size_t(logWidth / 7) + 1);

// A click region of the last drawn frame and what a click in it runs. The name (a button's label,
// a choice's id) lets the keyboard focus follow the region when the list scrolls.
struct hit {
    rect r;
    std::function<void()> fn;
    std::string name;
};

// The keys the launcher acts on; letters and other text come as typed text.
enum class key { tab, enter, space, escape, up, down, left, right, pageUp, pageDown, home, end };
struct keyPress {
    key k;
    bool shift = false;
};

// What the window layer saw since the previous tick.
struct input {
    int cx = 0, cy = 0;         // cursor in device pixels (where the button went down, if it did)
    bool left = false;          // the left button is down, or went down since the previous tick
    double wheel = 0;           // vertical wheel movement, positive away from the player, one notch = 1
    bool close = false;         // the player asked to close the window (asked again during a build)
    bool quit = false;          // the system asked the program to end (a signal): no question
    std::vector<keyPress> keys; // keys pressed, in order
    std::string typed;          // text typed, UTF-8 (the all-games list jumps to a title)
    std::vector<access::action> acts; // what assistive technology asked, in order
    bool focused = true;        // the window has the keyboard focus
};

// What the window's taskbar button shows of a build (Windows): nothing; the steps done of all the
// setup announced; busy with no measure (downloading, or no step line yet); or failed.
struct taskbarState {
    enum kind { none, steps, busy, failed } what = none;
    int done = 0, total = 0;
    bool operator==(const taskbarState&) const = default;
};

struct App {
    manifest m; // the current game; empty while the picker is shown
    // The revision of the game's repository that a build downloads and records: the build-time value,
    // replaced by a picked release's tag in the all-games mode.
    std::string commit{ostrin::commit};
    state st;           // the current game's saved state
    std::string stPath; // its file
    // The game's accent colour, drawn as pal.accent(accent); and the colours the screens are drawn
    // in (ui/palette.h), which high contrast changes.
    colour accent = defaultAccent;
    palette pal;
    screen scr = scStart;
    std::string found;                                              // how the game folder was found
    std::string msg;                                                // the message line; empty: none
    bool details = false;                                           // the work screen shows the output lines
    double k = 1;                                                   // device pixels per logical pixel
    std::array<std::shared_ptr<fontSource>, 3> srcs;                // regular, bold, monospaced
    std::map<std::pair<int, int>, std::shared_ptr<textFace>> faces; // by (quarter device pixels, kind); only grows
    long long frame = 0;                                            // update ticks so far
    std::vector<hit> hits;                                          // regions of the last drawn frame
    std::vector<hit> nextHits;                                      // regions of the frame being drawn
    bool hover = false;                 // the pointer is over an enabled button in the frame being drawn
    ostrin::rect clip;                  // when not empty, limits buttons' click regions
    int mx = noPointer, my = noPointer; // the pointer in device pixels, for hover

    // Guards `later` and whatever background tasks touch (the build's progress, the release notice).
    std::mutex mu;
    std::vector<std::string> lines{""};          // output lines of the build; the last is still being written;
                                                 // each cut to its ends beyond lineKeep code points
    long long linesGone = 0;                     // lines dropped from the front of `lines` since the build began
    int step = 0, steps = 0;                     // the latest step line: step `step` of `steps`
    std::string stepText;                        // and its text
    std::string fetching;                        // while downloading: what has come and how fast, or the
                                                 // retry that is waiting; empty otherwise
    std::optional<double> fetchShare;            // with it, the part of an archive of known size that has come
    // The running setup's last output (its start before any); none while no setup runs.
    std::optional<std::chrono::system_clock::time_point> heard;
    bool stallNoted = false; // the launcher log has a line for the current silence
    // The time the stall signal reads; tests hand in a clock of their own.
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    std::chrono::system_clock::time_point start; // when the running or last build started
    std::shared_ptr<term::Proc> proc;            // the running setup process, if any
    std::function<void()> stop;                  // cancels the running build's downloads
    bool running = false;                        // a build runs; a new one is refused until it has finished
    bool cancelled = false;                      // the player stopped the build
    std::string stopWhy;                         // why windDown stopped it, for the logs; empty: it did not
    std::string reason;                          // why the last build stopped; empty while it runs
    std::string logPath;                         // the build's log file
    std::string newTag, newURL;                  // a newer launcher release; empty: none known
    std::vector<std::function<void()>> later;    // actions handed over by background tasks
    // The build folder's lock, held while this program's build runs (build.cpp); under mu.
    std::optional<files::lock> hold;
    // The lock file another program held at the last look: it is building this game into the same
    // folder, and Build stays off here until it lets go. Empty: none seen. The frame loop's.
    std::string heldElsewhere;

    std::vector<std::string> launchers; // the built game's launchers, sorted
    std::string shots;                  // folder of the screenshot mode; empty: off
    int shotN = 0;
    long long shotFrame = -1; // the tick whose picture was saved last
    bool quitting = false;    // ends the loop at the next tick
    // The player asked to close the window during a build: the question shows over the screen
    // (asking), until the build ends, the player keeps building, or confirms (closeConfirmed).
    bool asking = false, closeConfirmed = false;

    std::optional<std::vector<entry>> games; // the catalogue; present only in all-games mode
    std::vector<bool> isBuilt;               // per catalogue entry: built before
    std::string plat;                        // picker tab; empty: all games
    double scroll = 0;                       // picker list offset, logical pixels
    int picking = 0;                         // number of the latest pick

    std::string title; // the window title; the window layer follows it

    // The keyboard focus: the region it is on, named by its rectangle or, when that moved (a
    // scrolled list), its name; none until the first key. focusAt is its index in hits as the last
    // draw pass found it, -1 when that pass drew nothing focused.
    struct focusMark {
        ostrin::rect r;
        std::string name;
    };
    std::optional<focusMark> focus;
    int focusAt = -1;
    screen focusScreen = scStart; // the screen the focus was put on
    // Of the draw pass in progress: the region the focus names best, how well (focusRank), and
    // that region's shape and clip, for the ring drawn last.
    int nextFocusAt = -1, focusRank = 0;
    struct {
        double x, y, w, h, rad;
        ostrin::rect clip;
    } ringAt{};
    // The description of the frame being drawn, which the kit's calls make as they draw.
    access::scene scene;
    int quiet = 0;   // above 0: text() draws without describing (the words of a node described whole)
    int inList = -1; // the list node that the buttons drawn now belong to; -1: none
    long long draws = 0, drawsSeen = 0;            // draw passes so far, and as the last tick saw them
    std::string ahead;                             // the all-games list's type-ahead so far
    std::chrono::system_clock::time_point aheadAt; // and when its last letter came
    bool windowFocused = true;                     // the window had the keyboard focus at the last tick
    // A build ended while the window was not in front: what to tell the player ("Brackmoor is ready
    // to play", "The build stopped"). The window layer calls for attention with it (a notification,
    // a flashing taskbar button) and clears it; empty: nothing to tell.
    std::string attention;

    // A second start of this program asked for the window to come to the front (instance.h); the
    // window layer clears it. Any thread.
    std::atomic<bool> raise{false};
    // This program's single-instance key, which the Windows window carries for a second start to
    // find it; 0: none (the screenshot mode, tests).
    std::uint64_t instance = 0;

    // Set by anything that changes what a frame shows outside the frame loop's sight (a background
    // task's hand-off, the release notice); the frame loop draws and clears it. Any thread.
    std::atomic<bool> dirty{true};
    void changed() { dirty = true; }
    // The picture changes with every tick by itself: the work screen's moving highlight and clock,
    // and every screen of the screenshot mode, whose pictures are taken from frames it draws.
    bool animated() const { return scr == scWork || !shots.empty(); }
    // What the taskbar button shows of the build now. With mu held.
    taskbarState taskbar() const;

    // Under the work screen's clock while the setup has printed nothing for a minute or more: "No
    // output for 1m05s; the step may still be working."; empty otherwise. With mu held.
    std::string stallNotice() const;

    // One tick of the frame loop. Returns false when the loop must end (a close request, confirmed
    // while a build runs; a quit request; quitting), after windDown.
    bool Update(const input& in);
    // What the program does before it ends during a build (a close, the session ending): the
    // download stopped, the setup's process tree killed (the logs give why: "stopped by closing the
    // window"), and up to three seconds for the build's task to write its log's last line. Returns
    // at once when no build runs. The frame loop's thread.
    void windDown(std::string_view why);
    // Whether a build runs. Any thread.
    bool building() {
        std::lock_guard lock(mu);
        return running;
    }
    // Takes the palette the system asks for (ui/palette.h), or the normal one when it asks for none;
    // the screenshot mode keeps the normal one, as its pictures are compared with fixed ones.
    void followSystem(const std::optional<palette>& sys) {
        palette next = sys && shots.empty() ? *sys : palette{};
        if (next == pal) return;
        pal = next;
        changed();
    }
    // The image size in device pixels for a window of ow by oh logical pixels at the given scale.
    std::pair<int, int> Layout(int ow, int oh, double scale);
    // Hands an action to the user-interface thread; it runs at the start of the next tick. Any thread.
    void ui(std::function<void()> fn);

    // Makes m the current game: its accent, its saved state, the game folder (saved, copied into the
    // port folder, or found), its launchers, and the first screen. Writes nothing.
    void load(manifest next);
    // Writes st to stPath; a failure leaves the file as it was, goes to the launcher log and to msg
    // ("Could not save the settings: ..."). True when it was written.
    bool save();
    // The port's own folder: the build root joined with the repository's short name.
    std::string repoDir() const;
    // Recomputes `launchers` from the disk: the files in the port folder that the manifest's play
    // pattern names and whose extension this system starts, in byte order.
    void findLaunchers();
    // Starts a launcher and returns at once; a failure to start ends up in msg.
    void play(const std::string& path);

    // Starts a build of the current game when its folder holds the game and no build runs; returns at
    // once, the work going on in a background task (build.cpp).
    void build();
    // The lock file of a build of the current game: ".ostrin-build-<name>.lock" in the build root,
    // beside the port's folder; empty when the name is no plain folder name (no build will run) or
    // there is no build root.
    std::string lockPath() const;
    // Another program is building the current game into the same folder: Build is off.
    bool builtElsewhere() const { return !heldElsewhere.empty() && heldElsewhere == lockPath(); }
    // Once a second while no build of ours runs, looks on a task whether another program holds the
    // lock, and shows or takes back "<Title> is being built by another window." Never waits.
    void probeLock();
    // Stops the running build: the start screen at once, the process tree killed on a task.
    void cancel();

    // The folder dialog (folders.cpp): runs on a background task and returns at once; when the player
    // confirms a folder, then(path) runs on the frame loop. Cancelling shows nothing; a dialog that
    // cannot be shown says why in msg and in the launcher log.
    void pickFolder(const std::string& title, std::function<void(const std::string&)> then);
    // The game folder, taken only when it holds the game (else a refusal in msg); the build root,
    // always taken, with the launchers looked for again.
    void chooseGame();
    void chooseRoot();
    // Desktop shortcuts to every launcher (shortcuts.cpp), reported in msg: on Windows made on a task
    // (the message comes through ui()), elsewhere written before it returns.
    void desktop();

    // The all-games list (picker.cpp): toPicker shows it, clearing the current game and reading
    // which games were built before; pick fetches a game's newest release and, when no later pick
    // came in meanwhile, makes it the current game.
    void toPicker();
    void pick(const entry& e);

    // The pieces of a build (build.cpp). setupCommand: this system's setup with "{game}" and
    // "{choices}" filled in. The rest run on the build task: runBuild downloads and runs the setup and
    // returns its exit code (-1: failed before or while starting it, -2: cancelled); out appends
    // output to the log and to `lines`, following step lines; finish settles the reason and queues
    // showOutcome, which picks the done or fail screen on the frame loop.
    std::vector<std::string> setupCommand() const;
    long long runBuild(const job& j, buildLog& log);
    void out(std::string_view s, buildLog& log);
    void setReason(std::string r);
    void finish(long long code, buildLog& log);
    void showOutcome(long long code);

    // A key on the focused region, the all-games list or the screen; true when it ran an action.
    // Tab and Shift+Tab move the focus through hits in drawing order, Enter and Space press the
    // focused region, Escape presses Back or Hide details where the screen has one.
    bool press(const keyPress& kp);
    // What assistive technology asked: the focus on a region, or a region pressed, as Enter would
    // (true); nothing when the region is no longer there.
    bool act(const access::action& ac);
    // Text typed: on the all-games list, a jump to the next title that starts with it.
    void type(std::string_view text);
    // Puts the focus on hits[i].
    void focusOn(int i);

    // The drawing kit (ui/kit.cpp), for the draw callback only. Positions and sizes are logical
    // pixels, multiplied by k at the last moment; kind is regular, bold or mono (ui/kit.h).
    // Text is described to assistive technology as a line of role r, unless quiet.
    void text(canvas& dst, std::string_view s, double x, double y, double size, int kind, colour c,
              access::role r = access::role::text);
    double width(std::string_view s, double size, int kind);
    // Word-wrapped lines no wider than w where possible; every paragraph gives at least one line.
    std::vector<std::string> wrap(std::string_view s, double size, int kind, double w);
    // s, or s shortened in the middle with " … " to fit w (never below two code points each side).
    std::string fit(std::string_view s, double size, int kind, double w);
    void rect(canvas& dst, double x, double y, double w, double h, colour c);
    void round(canvas& dst, double x, double y, double w, double h, double r, colour c);
    void dot(canvas& dst, double x, double y, colour c);
    void card(canvas& dst, double y, double h, std::string_view label);
    // Draws a button; when on, registers its click region (limited by clip) in nextHits, named by
    // name or else its label. Described as a button with its label (in the list inList, if any);
    // the node is returned for a caller to say more (a link, a description).
    access::node& button(canvas& dst, double x, double y, double w, double h, std::string_view label, bool primary,
                         bool on, std::function<void()> fn, std::string_view name = {});
    // Registers a click region of a shape drawn at (x, y, w, h) with corner radius rad; when the
    // keyboard focus names it, focusRing draws around that shape. Returns its index in nextHits;
    // -1 when nothing was registered (no area, no action).
    int region(const ostrin::rect& r, std::string_view name, std::function<void()> fn, double x, double y, double w,
               double h, double rad);
    // Adds a node to the scene and returns it (valid until the next).
    access::node& describe(access::role r, std::string_view name, const ostrin::rect& box);
    // Makes the click region nextHits[at] the node's action and focus; none when at is -1.
    void bind(access::node& n, int at);
    // Draws the focus ring, 2 pixels in the accent colour just outside the focused region's shape;
    // the draw pass's last call.
    void focusRing(canvas& dst);
    // The cached face for a size and kind; null when the fonts were never loaded.
    textFace* face(double size, int kind);

private:
    bool wasDown = false; // the left button at the previous tick
    // A look at the lock under way on a task, which touches only this box (the record may be gone
    // before it ends); its lock file and the game's title when it started; the tick of the next.
    std::shared_ptr<lockLook> look;
    std::string lookPath, lookTitle;
    long long nextLook = 0;
    std::string heldMsg; // the message shown for a lock found held
    // What a look or a refused build found: the message and Build's state follow.
    void showHeld(const std::string& path, const std::string& title, bool held);
};

// Why a build stopped when the program ended under it, in the logs.
inline constexpr std::string_view closedWhy = "stopped by closing the window",
                                  endedWhy = "stopped as the program was asked to end";

// Whole seconds as hours, minutes and seconds without spaces, leading zero units left out: 0s, 45s,
// 1m0s, 12m34s, 1h0m5s (the work screen's clock and the build log's footer).
std::string elapsedText(long long seconds);

// The reason for a setup that ended with code and no "Setup stopped:" line: "The setup ended with
// exit code 3." A Windows status that says how a program died (0xC0000135, a DLL not found) is also
// named in words, after the code and its hexadecimal form.
std::string exitReason(long long code);

// The work screen's line while a source downloads: "brackmoor: 41.2 MB of 198.0 MB, 12.3 MB/s", or
// "brackmoor: 41.2 MB so far, 12.3 MB/s" when the server did not say the size; the speed is that of
// the last two seconds, left out until a quarter second has passed. update gives a new text at
// most four times a second, and for the first bytes.
class downloadMeter {
public:
    using clock = std::chrono::steady_clock;
    explicit downloadMeter(std::string name) : name(std::move(name)) {}
    std::optional<std::string> update(std::uint64_t got, std::optional<std::uint64_t> total,
                                      clock::time_point now = clock::now());

private:
    std::string name;
    std::deque<std::pair<clock::time_point, std::uint64_t>> seen; // the last two seconds' points
    std::optional<clock::time_point> shown;                       // when a text was last given
};

// A step line of the setup's output, "[n/m] text" once trimmed; nothing for any other line. A number
// too large for an int reads as 0.
struct stepLine {
    int n, m;
    std::string text;
};
std::optional<stepLine> matchStep(std::string_view line);

// Makes the record: fonts, OSTRIN_LAUNCHER=1 for every process started from now on, and the
// catalogue (allGames) or the compiled-in manifest.
Result<std::unique_ptr<App>> newApp(bool allGames);

} // namespace ostrin
