// Whole builds against a fixture port served from a local server: the outcome and its reason,
// the output lines and the build log, step lines, cancelling, and the refusals before downloading.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "app.h"
#include "child.h"
#include "httpd.h"
#include "net/fetch.h"
#include "scratch.h"
#include "tests/test_files.h"
#include "ui/canvas.h"
#include "ui/kit.h"
#include "zipper.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_files::readFile;

namespace {

struct Build : ::testing::Test {
    fs::path dir = testDir("build");
    fs::path game = dir / "game", root = dir / "root";
    testing_httpd::server srv{47821};
    App a;

    void SetUp() override {
        ASSERT_TRUE(srv.ok);
        fs::remove_all(dir);
        fs::create_directories(game);
        std::ofstream(game / "game.dat") << "x";
        setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        fs::create_directories(dir / "tmp");
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);

        std::string port = readArchive(testing_zip::tree(FIXTURES "/port", "brackmoor-c0ffee"), "port.zip");
        srv.route("/tamberlyx/brackmoor/archive/c0ffee.zip", {.body = port});
        srv.route("/tamberlyx/halvenrig/archive/main.zip",
                  {.body = readArchive({{"halvenrig-main/rig.txt", "rig"}}, "rig.zip")});

        a.m.Repo = "tamberlyx/brackmoor";
        a.m.Game.Files = {"game.dat"};
        a.m.Setup = {{"default", {"/bin/sh", "tools/setup.sh", "{game}", "{choices}"}}};
        a.m.Sources = {{"tamberlyx/halvenrig", "main", "halvenrig"}};
        a.m.Play = "Brackmoor*";
        a.m.Choices = {{"a", "A", ""}, {"b", "B", ""}};
        a.stPath = (dir / "cfg/ostrin-launcher/brackmoor.json").string();
        a.st.Root = root.string();
        a.st.Game = game.string();
    }
    void TearDown() override {
        // a build still running would outlive the record: stop it first
        a.cancel();
        waitOutcome();
        if (fs::exists(dir / "tmp")) { // no download left behind
            EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        }
        unsetenv("TMPDIR");
        fs::remove_all(dir);
    }
    std::string readArchive(const std::vector<testing_zip::item>& items, const std::string& name) {
        EXPECT_TRUE(testing_zip::write((dir / name).string(), items));
        return readFile((dir / name).string());
    }
    void outcome(const std::string& o) { std::ofstream(game / "outcome") << o; }
    bool running() {
        std::lock_guard lock(a.mu);
        return a.running;
    }
    // Ticks the frame loop until the build has finished and its outcome was shown (20 s at most).
    void waitOutcome() {
        for (int i = 0; i < 2000 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        a.Update({});
    }
    // Ticks until cond holds under the lock (20 s at most).
    template <class F> bool waitFor(F cond) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(a.mu);
                if (cond()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool hasLine(const std::string& l) { return std::ranges::find(a.lines, l) != a.lines.end(); }
    std::string launcherLog() { return readFile((dir / "cfg/ostrin-launcher/launcher.log").string()); }
};

} // namespace

TEST_F(Build, SucceedsAndRecordsTheBuild) {
    a.st.Picked = std::vector<std::string>{"b", "x", "a"};
    a.build();
    EXPECT_EQ(a.scr, scWork);
    EXPECT_EQ(a.stepText, "Getting the recomp's source");
    EXPECT_TRUE(fs::exists(a.stPath)); // saved as the build starts
    waitOutcome();

    EXPECT_EQ(a.scr, scDone);
    EXPECT_EQ(a.reason, "");
    EXPECT_EQ(a.st.Built, "c0ffee");
    EXPECT_NE(readFile(a.stPath).find("\"built\": \"c0ffee\""), std::string::npos);
    EXPECT_EQ(a.launchers, std::vector<std::string>{(root / "brackmoor/Brackmoor (recomp).sh").string()});
    EXPECT_EQ(readFile((root / "halvenrig/rig.txt").string()), "rig");
    EXPECT_EQ(srv.asked(), (std::vector<std::string>{"/tamberlyx/brackmoor/archive/c0ffee.zip",
                                                     "/tamberlyx/halvenrig/archive/main.zip"}));

    // the screen's lines: a redrawn line keeps its last state, tabs are spaces, colours are gone
    EXPECT_TRUE(hasLine("done"));
    EXPECT_TRUE(hasLine("a    b"));
    EXPECT_TRUE(hasLine("coloured text"));
    EXPECT_TRUE(hasLine("choices: a,b"));
    EXPECT_TRUE(hasLine("> /bin/sh tools/setup.sh " + game.string() + " a,b"));
    EXPECT_EQ(a.steps, 3);
    EXPECT_EQ(a.step, 2); // "[3/3]" alone is no step line
    EXPECT_EQ(a.stepText, "Writing the launcher");

    // the log: the exact header, carriage returns as line feeds, tabs kept, the footer
    std::string log = readFile(a.logPath);
    EXPECT_TRUE(std::regex_match(fs::path(a.logPath).filename().string(), std::regex(R"(brackmoor-\d{8}-\d{6}\.log)")));
    EXPECT_TRUE(log.starts_with("ostrin installer: tamberlyx/brackmoor at c0ffee, linux/amd64\ngame: " + game.string() +
                                "\nbuilding in: " + (root / "brackmoor").string() +
                                "\nDownloading tamberlyx/brackmoor (c0ffee)\nDownloading tamberlyx/halvenrig (main)\n"))
        << log;
    EXPECT_NE(log.find("50%\n60%\ndone\n"), std::string::npos);
    EXPECT_NE(log.find("a\tb\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(log, std::regex("\n\n== exit code 0 after [0-9]+s\n$"))) << log;
    EXPECT_TRUE(std::regex_search(launcherLog(), std::regex(" setup exit 0:  \\(its output: " + a.logPath + "\\)\n$")))
        << launcherLog();
}

TEST_F(Build, FailuresAndTheirReasons) {
    struct {
        const char* outcome;
        const char* reason;
    } cases[] = {
        {"fail", "The tools did not install."},
        {"code 3", "The setup ended with exit code 3."},
        {"nolaunch", ""},
    };
    for (auto& c : cases) {
        outcome(c.outcome);
        fs::remove_all(root / "brackmoor");
        a.build();
        waitOutcome();
        EXPECT_EQ(a.scr, scFail) << c.outcome;
        EXPECT_EQ(a.reason, c.reason) << c.outcome;
        EXPECT_EQ(a.st.Built, "") << c.outcome;
    }
    EXPECT_TRUE(std::regex_search(launcherLog(), std::regex(" setup exit 3: The setup ended with exit code 3\\. ")));
}

// A build that ends while the window is in the background calls the player back, with a text the
// window layer shows outside the window; one the player watched or stopped does not.
TEST_F(Build, TheEndIsToldToAPlayerWhoIsAway) {
    a.m.Title = "Brackmoor";
    struct {
        bool focused;
        const char* outcome;
        const char* told;
    } cases[] = {
        {false, "", "Brackmoor is ready to play"},
        {false, "fail", "The build stopped"},
        {true, "", ""},
        {true, "fail", ""},
    };
    for (auto& c : cases) {
        if (*c.outcome)
            outcome(c.outcome);
        else
            fs::remove(game / "outcome");
        fs::remove_all(root / "brackmoor");
        input in;
        in.focused = c.focused;
        a.Update(in);
        a.build();
        waitOutcome();
        EXPECT_EQ(a.attention, c.told) << c.focused << c.outcome;
        a.attention.clear();
    }
    // stopped by the player
    input away;
    away.focused = false;
    a.Update(away);
    a.build();
    a.cancel();
    waitOutcome();
    EXPECT_EQ(a.attention, "");
}

// Nothing is downloaded when the setup is missing for this system or a folder name is unsafe.
TEST_F(Build, RefusedBeforeDownloading) {
    struct {
        std::function<void(manifest&)> change;
        std::string reason;
    } cases[] = {
        {[](manifest& m) {
             m.Setup = {{"windows", {"powershell"}}};
         },
         "This installer has no setup command for linux."},
        {[](manifest& m) { m.Sources[0].Dir = ".."; },
         "This game's manifest names an unsafe folder in sources[0].dir: \"..\"."},
        {[](manifest& m) { m.Sources[0].Dir = "a/b"; },
         "This game's manifest names an unsafe folder in sources[0].dir: \"a/b\"."},
        {[](manifest& m) { m.Repo = "tamberlyx/.."; }, "This game's manifest names an unsafe folder in repo: \"..\"."},
        // names that leave the build folder on Windows, refused on every system
        {[](manifest& m) { m.Sources[0].Dir = "C:"; },
         "This game's manifest names an unsafe folder in sources[0].dir: \"C:\"."},
        {[](manifest& m) { m.Sources[0].Dir = "C:tools"; },
         "This game's manifest names an unsafe folder in sources[0].dir: \"C:tools\"."},
        {[](manifest& m) { m.Sources[0].Dir = "src."; },
         "This game's manifest names an unsafe folder in sources[0].dir: \"src.\"."},
        {[](manifest& m) { m.Sources[0].Dir = "src "; },
         "This game's manifest names an unsafe folder in sources[0].dir: \"src \"."},
        {[](manifest& m) { m.Sources[0].Dir = "Aux.txt"; },
         "This game's manifest names an unsafe folder in sources[0].dir: \"Aux.txt\"."},
    };
    for (auto& c : cases) {
        manifest keep = a.m;
        c.change(a.m);
        a.build();
        waitOutcome();
        EXPECT_EQ(a.scr, scFail);
        EXPECT_EQ(a.reason, c.reason);
        a.m = keep;
    }
    EXPECT_TRUE(srv.asked().empty());
}

TEST_F(Build, DownloadFailureAndNoGame) {
    a.m.Sources[0].Repo = "tamberlyx/missing";
    a.build();
    waitOutcome();
    EXPECT_EQ(a.scr, scFail);
    EXPECT_EQ(a.reason, "Could not download tamberlyx/missing. Check the internet connection and try again.");
    EXPECT_TRUE(hasLine("downloading tamberlyx/missing: 404 Not Found"));

    // without a game folder nothing happens at all
    a.scr = scStart;
    a.st.Game = (dir / "nothing").string();
    a.build();
    EXPECT_EQ(a.scr, scStart);
    EXPECT_FALSE(running());
}

// An archive that downloads whole but cannot be unpacked is no connection problem: the reason says
// what is wrong with the sources.
TEST_F(Build, UnpackingFailureIsToldAsSuch) {
    srv.route("/tamberlyx/halvenrig/archive/main.zip",
              {.body = readArchive({{"halvenrig-main/../../escape.txt", "x"}}, "bad.zip")});
    a.build();
    waitOutcome();
    EXPECT_EQ(a.scr, scFail);
    EXPECT_EQ(a.reason, "Could not unpack the sources of tamberlyx/halvenrig: "
                        "halvenrig-main/../../escape.txt: a path outside the folder.");
    EXPECT_TRUE(hasLine("halvenrig-main/../../escape.txt: a path outside the folder"));
}

TEST_F(Build, CancelDuringTheDownload) {
    srv.route("/tamberlyx/halvenrig/archive/main.zip", {.body = std::string(400 * 1024, 'z'), .slow = true});
    a.build();
    ASSERT_TRUE(waitFor([&] { return hasLine("Downloading tamberlyx/halvenrig (main)"); }));
    a.cancel();
    EXPECT_EQ(a.scr, scStart);
    EXPECT_EQ(a.msg, "Stopped. Build again to carry on: finished steps are kept.");
    a.build(); // may still be winding down
    if (running()) {
        EXPECT_EQ(a.msg, "The last build is still stopping. Try again in a moment.");
        EXPECT_EQ(a.scr, scStart);
    }
    waitOutcome();
    EXPECT_EQ(a.scr, scStart);
    EXPECT_EQ(a.reason, "Stopped by the player");
    EXPECT_TRUE(std::regex_search(readFile(a.logPath), std::regex("\n== exit code -2 after [0-9]+s\n$")));
    EXPECT_TRUE(std::regex_search(launcherLog(), std::regex(" setup exit -2: Stopped by the player \\(its output: ")));
}

// Cancelling a setup that waits for input kills its whole tree, also the child it left behind.
// Two windows on one build folder: while the first one's setup runs, the second refuses to build
// (nothing downloaded, the message said) and keeps Build off; once the first ends it lets go.
TEST_F(Build, SecondWindowWaitsForTheFirst) {
    a.m.Title = "Brackmoor";
    std::ofstream(game / "hold") << "";
    a.build();
    ASSERT_TRUE(waitFor([&] { return a.step == 2; }));

    App b;
    b.m = a.m, b.st = a.st;
    b.stPath = (dir / "cfg/ostrin-launcher/second.json").string();
    b.build();
    const std::string busy = "Brackmoor is being built by another window.";
    EXPECT_EQ(b.msg, busy);
    EXPECT_FALSE(b.building());
    EXPECT_EQ(b.scr, scStart);
    EXPECT_TRUE(b.builtElsewhere());
    EXPECT_EQ(srv.asked().size(), 2u); // the first build's two downloads only

    fs::remove(game / "hold");
    waitOutcome();
    EXPECT_EQ(a.scr, scDone);
    // the second looks again once a second (30 ticks), on a task
    for (int i = 0; i < 500 && b.builtElsewhere(); ++i) {
        b.Update({});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(b.builtElsewhere());
    EXPECT_EQ(b.msg, "");
}

TEST_F(Build, CancelDuringTheSetup) {
    outcome("wait");
    a.build();
    pid_t sleeper = 0;
    ASSERT_TRUE(waitFor([&] {
        for (auto& l : a.lines)
            if (l.starts_with("waiting for ")) return (sleeper = std::stoi(l.substr(12))) > 0;
        return false;
    }));
    EXPECT_EQ(a.step, 1);
    a.cancel();
    waitOutcome();
    EXPECT_EQ(a.scr, scStart);
    EXPECT_EQ(a.reason, "Stopped by the player");
    // gone, or only a zombie waiting for its reaper
    std::string stat = readFile("/proc/" + std::to_string(sleeper) + "/stat");
    EXPECT_TRUE(stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z") << stat;
}

// A setup silent for a minute is said to be so under the clock, anew each second, until it prints
// again; once the silence passes five minutes the launcher log has one line about it.
TEST_F(Build, StallSignal) {
    using namespace std::chrono_literals;
    // a clock that stands still but when the test moves it
    const auto base = std::chrono::system_clock::now();
    std::atomic<long long> late{0};
    a.clock = [&] { return base + std::chrono::seconds(late.load()); };
    outcome("wait");
    a.build();
    ASSERT_TRUE(
        waitFor([&] { return std::ranges::any_of(a.lines, [](auto& l) { return l.starts_with("waiting for "); }); }));
    // the setup says nothing more: its last output is the line above
    auto notice = [&] {
        std::lock_guard lock(a.mu);
        return a.stallNotice();
    };
    late = 59;
    EXPECT_EQ(notice(), "");
    late = 61;
    EXPECT_EQ(notice(), "No output for 1m01s; the step may still be working.");
    late = 3725;
    EXPECT_EQ(notice(), "No output for 1h02m05s; the step may still be working.");

    auto stallLines = [&] {
        std::string log = launcherLog();
        std::size_t n = 0;
        for (std::size_t at = log.find("setup silent for 5 minutes"); at != std::string::npos;
             at = log.find("setup silent for 5 minutes", at + 1))
            ++n;
        return n;
    };
    late = 299;
    a.Update({});
    EXPECT_EQ(stallLines(), 0u);
    late = 301;
    a.Update({});
    a.Update({});
    EXPECT_EQ(stallLines(), 1u); // once for this silence

    // no setup running, no notice
    a.cancel();
    waitOutcome();
    EXPECT_EQ(notice(), "");
}

TEST_F(Build, LongOutputIsCappedOnScreenOnly) {
    outcome("lines");
    a.build();
    waitOutcome();
    EXPECT_EQ(a.lines.size(), 5000u);
    EXPECT_EQ(a.lines[a.lines.size() - 2], "line 6000");
    std::string log = readFile(a.logPath);
    EXPECT_NE(log.find("\nline 1\n"), std::string::npos);
    EXPECT_NE(log.find("\nline 6000\n"), std::string::npos);
}

// A line far longer than a panel can show keeps only its two ends on screen, also while it is still
// growing without its line break, and the panels show what is kept as they would the whole line;
// the build log keeps every byte.
TEST_F(Build, LongLinesKeepOnlyWhatShows) {
    outcome("long");
    std::ofstream(game / "hold") << ""; // the 1 MB line stays unfinished until this goes
    a.build();
    std::string y(lineKeep, 'y');
    std::string growing = "partial-" + y.substr(8) + " \u2026 " + y;
    ASSERT_TRUE(waitFor([&] { return a.lines.back() == growing; })) << a.lines.back().substr(0, 100);
    fs::remove(game / "hold");
    waitOutcome();

    std::string x(lineKeep, 'x');
    EXPECT_TRUE(hasLine("start-" + x.substr(6) + " \u2026 " + x.substr(4) + "-end"));
    EXPECT_TRUE(hasLine("partial-" + y.substr(8) + " \u2026 " + y.substr(5) + "-done"));
    std::string log = readFile(a.logPath);
    EXPECT_NE(log.find("\nstart-" + std::string(3000000, 'x') + "-end\n"), std::string::npos);
    EXPECT_NE(log.find("\npartial-" + std::string(1000000, 'y') + "-done\n"), std::string::npos);

    // what is kept of a line is all the panels show of it, at every scale
    auto mono = newFontSource(fontData(2));
    ASSERT_TRUE(mono);
    a.srcs[2] = *mono;
    std::string kept = "start-" + x.substr(6) + " \u2026 " + x.substr(4) + "-end";
    std::string whole = "start-" + std::string(20000, 'x') + "-end";
    for (double k : {1.0, 1.25, 1.5, 2.0}) {
        a.k = k;
        EXPECT_EQ(a.fit(kept, logSize, ostrin::mono, logWidth), a.fit(whole, logSize, ostrin::mono, logWidth)) << k;
    }
}

// While a source downloads, the work screen tells what has come and how fast; a retry shows there
// and goes into the output and the build log as one line.
TEST_F(Build, DownloadProgressAndRetries) {
    fetchTiming.retryWaits = {std::chrono::milliseconds(20), std::chrono::milliseconds(20),
                              std::chrono::milliseconds(20)};
    std::string noise(60 * 1024, '\0'); // that deflate cannot shrink: a transfer of three seconds
    std::uint32_t x = 1;
    for (char& c : noise) x = x * 1664525u + 1013904223u, c = char(x >> 24);
    std::string rig = readArchive({{"halvenrig-main/rig.bin", noise}}, "slow.zip");
    srv.route("/tamberlyx/halvenrig/archive/main.zip",
              {testing_httpd::answer{.status = 503, .reason = "Service Unavailable"},
               testing_httpd::answer{.body = rig, .slow = true}});
    a.build();
    // the bar's part goes with the text
    ASSERT_TRUE(waitFor([&] {
        return a.fetching.starts_with("halvenrig: ") && a.fetching.contains(" MB of ") && a.fetchShare &&
               *a.fetchShare > 0 && *a.fetchShare < 1;
    })) << a.fetching;
    waitOutcome();
    fetchTiming = {};
    EXPECT_EQ(a.scr, scDone);
    EXPECT_EQ(a.fetching, "");
    EXPECT_FALSE(a.fetchShare);
    const std::string retry = "503 Service Unavailable; trying again in 1 s (1 of 3)";
    EXPECT_TRUE(hasLine(retry));
    EXPECT_NE(readFile(a.logPath).find("\n" + retry + "\n"), std::string::npos);
}

// "Try again" after a download that failed part way goes on from the kept part of the archive.
TEST_F(Build, TryAgainGoesOnFromTheKeptDownload) {
    fetchTiming.retryWaits = {std::chrono::milliseconds(20), std::chrono::milliseconds(20),
                              std::chrono::milliseconds(20)};
    std::string noise(120 * 1024, '\0');
    std::uint32_t x = 7;
    for (char& c : noise) x = x * 1664525u + 1013904223u, c = char(x >> 24);
    std::string rig = readArchive({{"halvenrig-main/rig.bin", noise}}, "big.zip");
    testing_httpd::answer whole{.body = rig, .headers = {{"ETag", "\"r1\""}}, .ranges = true};
    testing_httpd::answer broken = whole;
    broken.stallAfter = 20000, broken.hangUp = true;
    srv.route("/tamberlyx/halvenrig/archive/main.zip", std::vector<testing_httpd::answer>(4, broken));
    a.build();
    waitOutcome();
    EXPECT_EQ(a.scr, scFail);
    EXPECT_EQ(a.reason, "Could not download tamberlyx/halvenrig. Check the internet connection and try again.");
    EXPECT_EQ(readFile((root / "halvenrig.partial.zip").string()).size(), 80000u); // four tries of 20000 bytes

    srv.route("/tamberlyx/halvenrig/archive/main.zip", whole);
    auto before = srv.requests().size();
    a.build();
    waitOutcome();
    fetchTiming = {};
    EXPECT_EQ(a.scr, scDone) << a.reason;
    auto asked = srv.requests();
    ASSERT_GT(asked.size(), before + 1);
    // the port's own archive came whole the first time and is asked for again; the source goes on
    EXPECT_EQ(testing_httpd::server::header(asked[before + 1], "range"), "bytes=80000-");
    EXPECT_EQ(testing_httpd::server::header(asked[before + 1], "if-range"), "\"r1\"");
    EXPECT_EQ(readFile((root / "halvenrig/rig.bin").string()), noise);
    EXPECT_FALSE(fs::exists(root / "halvenrig.partial.zip"));
    EXPECT_FALSE(fs::exists(root / "halvenrig.partial.zip.json"));
}

TEST(DownloadMeter, TextsAtMostFourTimesASecond) {
    using namespace std::chrono_literals;
    downloadMeter m("brackmoor");
    auto t0 = downloadMeter::clock::time_point{} + 100s;
    struct {
        std::chrono::milliseconds at;
        std::uint64_t got;
        std::optional<std::uint64_t> total;
        std::optional<std::string> text;
    } cases[] = {
        {0ms, 100'000, 198'000'000, "brackmoor: 0.1 MB of 198.0 MB"}, // the first bytes, no speed yet
        {100ms, 1'000'000, 198'000'000, std::nullopt},                // too soon after
        {500ms, 6'100'000, 198'000'000, "brackmoor: 6.1 MB of 198.0 MB, 12.0 MB/s"},
        {1000ms, 12'100'000, std::nullopt, "brackmoor: 12.1 MB so far, 12.0 MB/s"},
        {3000ms, 14'100'000, std::nullopt, "brackmoor: 14.1 MB so far, 1.0 MB/s"}, // the last two seconds only
    };
    for (auto& c : cases) EXPECT_EQ(m.update(c.got, c.total, t0 + c.at), c.text) << c.at.count();
}
