// Tests of the Windows process runner: finding the program, the command line a program receives,
// the output through the pseudo console, exit codes, and kills of whole trees through the job.
// The started program is tests/win_child.cpp; every Proc is watched by a guard that kills it, and
// the helper ends by itself within a minute, so a failing test cannot hang the suite.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "term/term.h"
#include "tests/term_helpers.h"
#include "tests/test_files.h"
#include "tests/windows_helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using termtest::Guard;
using termtest::readAll;
using wintest::TempDir;

const std::string child = testing_paths::local(WIN_CHILD);

struct Ran {
    std::string out; // cleaned of terminal sequences
    std::int64_t code = -1;
};

// Starts name in dir and runs it to its end.
Ran run(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
    auto p = term::Start(dir, name, args);
    EXPECT_TRUE(p) << name << ": " << (p ? "" : p.error());
    if (!p) return {};
    Guard g(**p);
    std::string out = term::Clean(readAll(**p));
    return {out, (*p)->Wait()};
}

// A copy of the helper program at dir/rel.
void copyChild(const fs::path& dir, const std::string& rel) {
    fs::path to = dir / wintest::u8path(rel);
    fs::create_directories(to.parent_path());
    fs::copy_file(wintest::u8path(child), to, fs::copy_options::overwrite_existing);
}

// Reads a started program's output on a thread of its own until the stream ends, as the program
// needs; on every way out of a test, an assertion's early return included, it kills the program
// and joins the thread.
struct Reader {
    term::Proc& p;
    std::thread t{[this] { readAll(p); }};
    ~Reader() {
        if (!t.joinable()) return;
        p.Kill();
        t.join();
    }
};

// Sets PATH for the life of the object.
struct PathPrefix {
    std::wstring old;
    explicit PathPrefix(const fs::path& dir) {
        wchar_t buf[32768];
        DWORD n = GetEnvironmentVariableW(L"PATH", buf, 32768);
        old.assign(buf, n);
        SetEnvironmentVariableW(L"PATH", (dir.wstring() + L";" + old).c_str());
    }
    ~PathPrefix() { SetEnvironmentVariableW(L"PATH", old.c_str()); }
};

// ---------------------------------------------------------------------------
// Finding the program
// ---------------------------------------------------------------------------

// Each way of naming the program finds it: inside dir when the name has a separator (with or
// without its extension), along PATH with the PATHEXT extensions for a bare name (an .exe and a
// .cmd script), and an absolute path as it is.
TEST(termStart, findsTheProgram) {
    TempDir d("find"), bin("bin");
    copyChild(d.path, "tools/kid.exe");
    copyChild(bin.path, "ostrin-kid.exe");
    bin.write("ostrin-probe.cmd", "@exit /b 8\r\n");
    PathPrefix onPath(bin.path);
    struct {
        std::string name;
        std::vector<std::string> args;
        std::int64_t code;
    } cases[] = {
        {"tools\\kid", {"exit", "5"}, 5}, {"tools/kid.exe", {"exit", "6"}, 6}, {"ostrin-kid", {"exit", "7"}, 7},
        {"ostrin-probe", {}, 8},          {child, {"exit", "9"}, 9},
    };
    for (const auto& c : cases) EXPECT_EQ(run(d.str(), c.name, c.args).code, c.code) << c.name;
}

// The program runs in dir, and what it writes to its console comes through the stream.
TEST(termStart, runsInDir) {
    TempDir d("cwd");
    copyChild(d.path, "tools/kid.exe");
    Ran r = run(d.str(), "tools\\kid.exe", {"conout", "a b", "caf\xc3\xa9"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("cwd=" + d.str()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<a b><caf\xc3\xa9>"), std::string::npos) << r.out;
}

// Names that are not found, with the reason; the current folder is never searched.
TEST(termStart, lookupFailures) {
    TempDir d("miss");
    copyChild(d.path, "here-only.exe");
    struct {
        std::string name, errorHas;
    } cases[] = {
        {"no-such-program-xyz", "executable file not found in %PATH%"},
        {"tools\\missing", "file does not exist"},
        {"", "executable file not found"},
    };
    for (const auto& c : cases) {
        auto p = term::Start(d.str(), c.name, {});
        ASSERT_FALSE(p) << c.name;
        EXPECT_NE(p.error().find(c.errorHas), std::string::npos) << c.name << ": " << p.error();
    }
    fs::path cwd = fs::current_path();
    fs::current_path(d.path);
    auto p = term::Start(d.str(), "here-only", {});
    fs::current_path(cwd);
    EXPECT_FALSE(p);
}

// ---------------------------------------------------------------------------
// Output and exit codes
// ---------------------------------------------------------------------------

// What the program prints arrives through the pseudo console, and the stream ends after the
// program. Wine gives a pseudo console's program no standard handles, so there the program opens
// the console itself; on Windows it writes to its standard output, as a setup script does.
TEST(termRead, outputThroughTheConsole) {
    bool wine = wintest::underWine();
    std::vector<std::string> args = wine ? std::vector<std::string>{"conout", "hello w\xc3\xb6rld"}
                                         : std::vector<std::string>{"stdout", "<hello w\xc3\xb6rld>"};
    Ran r = run(".", child, args);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("<hello w\xc3\xb6rld>"), std::string::npos) << r.out;
}

// Exit codes come back whole and unsigned, the top bit included (wine's own status would keep
// only the low byte, so this is checked here and not by the test's exit status).
TEST(termWait, exitCodesUnsigned) {
    for (std::uint32_t code : {0u, 1u, 255u, 256u, 0x7fffffffu, 0x80000000u, 0xc0000005u, 0xffffffffu}) {
        Ran r = run(".", child, {"exit", std::to_string(code)});
        EXPECT_EQ(r.code, std::int64_t(code));
    }
}

// ---------------------------------------------------------------------------
// Terminal queries
// ---------------------------------------------------------------------------

// A program that asks its console for the device attributes or the cursor position gets one
// reply per query, in order, on its console input. Wine's console passes the queries through to
// the runner, which answers, but reads the replies as keys: the ESC of the attributes' reply is
// dropped and its other characters arrive, and the position's reply ESC [ 50 ; 1 R is xterm's
// form of F3 with modifiers, so it arrives as that key ({72}); that is what is checked there.
// Windows' own console may answer from its own screen instead of passing a query on, so on
// Windows any well-formed reply passes.
TEST(termQueries, answeredThroughTheConsole) {
    struct Case {
        std::string finals, query, windows, wineFinals, wine;
    } cases[] = {
        {"R", "^[6n", R"(\^\[[0-9]+;[0-9]+R)", "}", "{72}"},
        {"c", "^[c", R"(\^\[\?[0-9;]+c)", "c", "[?1;2c"},
        {"c", "^[0c", R"(\^\[\?[0-9;]+c)", "c", "[?1;2c"},
        {"cR", "^[c^[1mx^[6n", R"(\^\[\?[0-9;]+c\^\[[0-9]+;[0-9]+R)", "c}", "[?1;2c{72}"},
    };
    bool wine = wintest::underWine();
    for (const auto& c : cases) {
        Ran r = run(".", child, {"ask", wine ? c.wineFinals : c.finals, c.query});
        EXPECT_EQ(r.code, 0);
        if (wine)
            EXPECT_NE(r.out.find("got=" + c.wine + " extra=\n"), std::string::npos) << c.query << "\n" << r.out;
        else
            EXPECT_TRUE(std::regex_search(r.out, std::regex("got=" + c.windows + " extra=\n"))) << r.out;
    }
}

// ---------------------------------------------------------------------------
// Kill
// ---------------------------------------------------------------------------

// Kill ends the program and the program it started, through the job; Wait then gives 1.
TEST(termKill, wholeTree) {
    TempDir d("tree");
    fs::path pidFile = d.path / "grandchild";
    auto p = term::Start(d.str(), child, {"tree", wintest::utf8(pidFile)});
    ASSERT_TRUE(p) << p.error();
    Guard g(**p);
    Reader reader{**p};
    // the file may exist a moment before its number is in it
    ASSERT_TRUE(wintest::within(20s, [&] { return !testing_files::readFile(pidFile).empty(); }));
    DWORD grandchild = std::stoul(testing_files::readFile(pidFile));
    HANDLE gc = OpenProcess(SYNCHRONIZE, FALSE, grandchild);
    ASSERT_TRUE(gc) << "the grandchild is not running";
    HANDLE c = OpenProcess(SYNCHRONIZE, FALSE, DWORD((*p)->Pid()));
    ASSERT_TRUE(c);

    (*p)->Kill();
    EXPECT_EQ(WaitForSingleObject(c, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(gc, 10000), WAIT_OBJECT_0) << "the grandchild survived the kill";
    reader.t.join();
    EXPECT_EQ((*p)->Wait(), 1);
    CloseHandle(gc);
    CloseHandle(c);
}

// A program started to leave the job (CREATE_BREAKAWAY_FROM_JOB, as a setup may start an installer
// of a system component) may do so, rather than fail with ERROR_ACCESS_DENIED, and a kill leaves
// it running; a program started plainly beside it stays in the job and ends with the kill.
TEST(termKill, breakawayLeavesTheJob) {
    TempDir d("breakaway");
    fs::path pidFile = d.path / "children";
    auto p = term::Start(d.str(), child, {"breakaway", wintest::utf8(pidFile)});
    ASSERT_TRUE(p) << p.error();
    Guard g(**p);
    Reader reader{**p};
    ASSERT_TRUE(wintest::within(20s, [&] { return fs::exists(pidFile); }));
    std::istringstream ids(testing_files::readFile(pidFile));
    std::string plainId, awayId;
    ids >> plainId >> awayId;
    ASSERT_FALSE(plainId.empty() || plainId[0] == 'e') << "the plain start failed: " << plainId;
    ASSERT_FALSE(awayId.empty() || awayId[0] == 'e') << "the breakaway start failed: " << awayId;
    wintest::Handle plain(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(plainId)));
    wintest::Handle away(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(awayId)));
    ASSERT_TRUE(plain && away);

    (*p)->Kill();
    EXPECT_EQ(WaitForSingleObject(plain.get(), 10000), WAIT_OBJECT_0) << "the child in the job survived the kill";
    reader.t.join();
    EXPECT_EQ((*p)->Wait(), 1);
    EXPECT_EQ(WaitForSingleObject(away.get(), 500), WAIT_TIMEOUT) << "the child that left the job was killed";
    TerminateProcess(away.get(), 0);
}

// After a normal end the job lets go: a program the started one left running lives on.
TEST(termKill, normalEndLeavesWhatItStarted) {
    TempDir d("spawn");
    fs::path pidFile = d.path / "grandchild";
    auto p = term::Start(d.str(), child, {"spawn", wintest::utf8(pidFile)});
    ASSERT_TRUE(p) << p.error();
    Guard g(**p);
    readAll(**p);
    EXPECT_EQ((*p)->Wait(), 0);
    ASSERT_TRUE(fs::exists(pidFile));
    wintest::Handle gc(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(testing_files::readFile(pidFile))));
    ASSERT_TRUE(gc) << "the program it started is gone";
    EXPECT_EQ(WaitForSingleObject(gc.get(), 500), WAIT_TIMEOUT) << "the program it started was killed";
    TerminateProcess(gc.get(), 0);
}

// Kill after the end does nothing, also twice; the program's own exit code stays.
TEST(termKill, afterEndDoesNothing) {
    auto p = term::Start(".", child, {"exit", "3"});
    ASSERT_TRUE(p) << p.error();
    Guard g(**p);
    readAll(**p);
    HANDLE c = OpenProcess(SYNCHRONIZE, FALSE, DWORD((*p)->Pid()));
    if (c) {
        WaitForSingleObject(c, 10000);
        CloseHandle(c);
    }
    (*p)->Kill();
    (*p)->Kill();
    EXPECT_EQ((*p)->Wait(), 3);
}

// A Proc dropped without Wait kills its program.
TEST(termKill, dropKills) {
    HANDLE c = nullptr;
    {
        auto p = term::Start(".", child, {"sleep"});
        ASSERT_TRUE(p) << p.error();
        c = OpenProcess(SYNCHRONIZE, FALSE, DWORD((*p)->Pid()));
        ASSERT_TRUE(c);
    }
    EXPECT_EQ(WaitForSingleObject(c, 10000), WAIT_OBJECT_0);
    CloseHandle(c);
}

// ---------------------------------------------------------------------------
// Command and the command line
// ---------------------------------------------------------------------------

// A Command collects both streams and the exit code, and its program sees the variables set
// for it on top of the launcher's environment.
TEST(termCommand, collectsOutput) {
    auto r = term::Command{child, {"env", "TERM_TEST_X"}, {{"TERM_TEST_X", "given \xc3\xa9"}}}.Run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "<given \xc3\xa9>");
    EXPECT_EQ(r->err, "err");
    EXPECT_EQ(r->code, 4);
    r = term::Command{child, {"env", "TERM_TEST_X"}, {}}.Run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "none");
}

// What the program receives, as the C runtime splits its command line.
std::vector<std::string> received(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{"args"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = term::Command{program, all, {}}.Run();
    EXPECT_TRUE(r) << (r ? "" : r.error());
    std::vector<std::string> got;
    if (!r) return got;
    for (std::size_t i = 0; i < r->out.size();) {
        std::size_t end = r->out.find(">\n", i);
        if (r->out[i] != '<' || end == std::string::npos) {
            ADD_FAILURE() << "unexpected output: " << r->out;
            break;
        }
        got.push_back(r->out.substr(i + 1, end - i - 1));
        i = end + 2;
    }
    return got;
}

// Every argument arrives unchanged: spaces, empty ones, quotes, backslashes before quotes and at
// the end, tabs, letters outside ASCII; the program path is quoted when it holds a space.
TEST(termCommandLine, programReceivesEveryArgument) {
    TempDir d("quote");
    copyChild(d.path, "my tools\\kid.exe");
    std::string spaced = d.str() + "\\my tools\\kid.exe";
    const std::vector<std::vector<std::string>> cases = {
        {"plain", "a b", "", "say \"hi\""},
        {"C:\\dir\\", "C:\\my dir\\", "a\\\"b", "a\\\\\"b c"},
        {"tab\there", "\"", "\\", "\\\\", "\" \"", "end\\\\"},
        {"caf\xc3\xa9", "\xe2\x82\xac 5"},
    };
    for (const auto& program : {child, spaced})
        for (const auto& args : cases) {
            std::vector<std::string> want{program, "args"};
            want.insert(want.end(), args.begin(), args.end());
            EXPECT_EQ(received(program, args), want) << term::commandLine(program, args);
        }
    // Random arguments made of the characters that matter, many per process.
    std::mt19937 rng(5);
    const std::string alphabet = "ab \t\\\"";
    for (int round = 0; round < 12; ++round) {
        std::vector<std::string> args(24);
        for (auto& a : args)
            for (std::size_t n = rng() % 8; n > 0; --n) a += alphabet[rng() % alphabet.size()];
        std::vector<std::string> want{child, "args"};
        want.insert(want.end(), args.begin(), args.end());
        ASSERT_EQ(received(child, args), want) << term::commandLine(child, args);
    }
}

// ---------------------------------------------------------------------------
// Batch files
// ---------------------------------------------------------------------------

// A folder whose name cmd.exe would read as syntax, with a batch file that passes its arguments
// on to the helper program (which shows them as the C runtime splits them) and marks that it ran,
// and a Jerry.cmd that marks it if cmd ever takes a piece of an argument for a command.
// The helper is named through the environment: cmd reads a batch file in the console's code page,
// and the helper's path may hold any letters.
struct BatchDir {
    TempDir d{"R&D %OS% 100%"};
    std::string script = d.str() + "\\pass on.cmd";
    wintest::EnvVar helper{"OSTRIN_TEST_HELPER", child};
    BatchDir() {
        d.write("pass on.cmd", "@echo off\r\ntype nul > \"%~dp0ran\"\r\n\"%OSTRIN_TEST_HELPER%\" %*\r\n");
        d.write("Jerry.cmd", "@type nul > \"%~dp0pwned\"\r\n");
    }
    bool ran() const { return fs::exists(d.path / "ran"); }
    bool pwned() const { return fs::exists(d.path / "pwned"); }
};

// Arguments that cmd.exe reads as syntax reach a batch file's program unchanged, through Start
// (the script named by its path in a working folder whose name holds & and %) and through Command.
// Wine's cmd expands % a second time inside the text a batch file's %* and %1 stand for (an
// argument "a%b" arrives there as "ab" whatever its form), which Windows' cmd does not: under Wine
// the arguments holding % are left out; the % of the folder's name, read by cmd's /c, still counts.
TEST(termBatch, argumentsArriveUnchanged) {
    BatchDir b;
    std::vector<std::string> hostile = {
        "C:\\Games & Apps, 100%\\Steam",
        "Tom&Jerry",
        "Mario,Luigi",
        "a,b",
        "%PATH%",
        "%cd%",
        "%%OS%%",
        "x^y",
        "a;b=c",
        "<>|",
        "(x) !OS!",
        "",
        "C:\\dir\\",
        "J\xc3\xb6rg \xe5\xb1\xb1\xe7\x94\xb0",
        "plain",
    };
    if (wintest::underWine()) std::erase_if(hostile, [](const std::string& a) { return a.contains('%'); });
    for (const auto& a : hostile) {
        Ran r = run(b.d.str(), ".\\pass on.cmd", {"conout", a});
        EXPECT_EQ(r.code, 0) << a;
        EXPECT_NE(r.out.find("<" + a + ">"), std::string::npos) << a << " arrived as:\n" << r.out;
    }
    std::vector<std::string> want{child, "args"};
    want.insert(want.end(), hostile.begin(), hostile.end());
    EXPECT_EQ(received(b.script, hostile), want);
    EXPECT_FALSE(b.pwned()) << "cmd ran a piece of an argument as a command";
}

// An argument that no command line of cmd.exe can carry is refused by Start and by Command
// before anything starts; a NUL, which would cut any command line short, for every program.
TEST(termBatch, unsafeArgumentsRefused) {
    BatchDir b;
    struct {
        std::string program, arg, errorHas;
    } cases[] = {
        {b.script, "say \"hi\"", "double quote"}, {b.script, "a\nb", "line break"},
        {b.script, "a\rb", "line break"},         {b.script, std::string("a\0b", 3), "NUL"},
        {child, std::string("a\0b", 3), "NUL"},
    };
    for (const auto& c : cases) {
        auto p = term::Start(b.d.str(), c.program, {"conout", c.arg});
        ASSERT_FALSE(p) << c.program << " started with " << c.arg;
        EXPECT_NE(p.error().find(c.errorHas), std::string::npos) << p.error();
        auto r = term::Command{c.program, {"args", c.arg}, {}}.Run();
        ASSERT_FALSE(r) << c.program << " ran with " << c.arg;
        EXPECT_NE(r.error().find(c.errorHas), std::string::npos) << r.error();
    }
    EXPECT_FALSE(b.ran());
}

} // namespace
