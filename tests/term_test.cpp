// Tests of the process runner: finding the program, the terminal the program sees, the
// output stream's end, exit codes, and kills of whole process trees. Every started
// program is watched by a guard that kills it, so a failing test cannot hang the suite.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "term/answer.h"
#include "term/cmdline.h"
#include "term/term.h"
#include "tests/term_helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using termtest::Guard;
using termtest::readAll;

struct Ran {
    std::string out;
    std::int64_t code;
};

// Starts a shell script in dir and runs it to its end.
Ran sh(const std::string& script, const std::string& dir = "/tmp") {
    auto p = term::Start(dir, "sh", {"-c", script});
    EXPECT_TRUE(p) << (p ? "" : p.error());
    if (!p) return {"", -1};
    Guard g(**p);
    std::string out = readAll(**p);
    return {out, (*p)->Wait()};
}

// A fresh folder for one test, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/term-test-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path write(const std::string& name, const std::string& text, bool exec = true) const {
        fs::path f = path / name;
        fs::create_directories(f.parent_path());
        std::ofstream(f) << text;
        if (exec) fs::permissions(f, fs::perms::owner_all);
        return f;
    }
};

// Whether a process is gone: no longer there, or only a zombie waiting for its parent.
bool gone(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool goneWithin(pid_t pid, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (gone(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return gone(pid);
}

std::vector<pid_t> pidsIn(const fs::path& file) {
    std::ifstream f(file);
    std::vector<pid_t> pids;
    for (pid_t p; f >> p;) pids.push_back(p);
    return pids;
}

// ---------------------------------------------------------------------------
// Finding and starting the program
// ---------------------------------------------------------------------------

// A name with a separator is found inside dir, and the program runs in dir with its
// arguments unchanged.
TEST(termStart, relativeNameInsideDir) {
    TempDir d;
    d.write("tools/show.sh", "#!/bin/sh\npwd\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done\n");
    auto p = term::Start(d.path.string(), "tools/show.sh", {"a b", "", "\"q\"", "back\\slash"});
    ASSERT_TRUE(p) << p.error();
    Guard g(**p);
    std::string out = readAll(**p);
    EXPECT_EQ((*p)->Wait(), 0);
    EXPECT_EQ(out, d.path.string() + "\n<a b><><\"q\"><back\\slash>");
}

// Names that must not be found, each with the reason in the error.
TEST(termStart, lookupFailures) {
    TempDir d;
    d.write("data.txt", "not a program", false);
    d.write("here-only", "#!/bin/sh\necho found\n");
    struct Case {
        std::string name, dir, errorHas;
    } cases[] = {
        {"no-such-program-xyz", d.path.string(), "not found in PATH"},
        {"./missing.sh", d.path.string(), "No such file"},
        {"data.txt", d.path.string(), "not found in PATH"},
        {"./data.txt", d.path.string(), "Permission denied"},
        {"./", d.path.string(), "not a file"},
        {"", d.path.string(), "no program"},
        {"sh", (d.path / "no-such-dir").string(), "No such file"},
    };
    for (const auto& c : cases) {
        auto p = term::Start(c.dir, c.name, {});
        ASSERT_FALSE(p) << c.name;
        EXPECT_NE(p.error().find(c.errorHas), std::string::npos) << c.name << ": " << p.error();
    }
    // The current folder is never searched, not even through "." or an empty entry of PATH.
    std::string path = std::getenv("PATH");
    std::string cwd = fs::current_path();
    setenv("PATH", (".::" + path).c_str(), 1);
    fs::current_path(d.path);
    auto p = term::Start("/tmp", "here-only", {});
    fs::current_path(cwd);
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(p);
}

// The program sees a terminal of 250 columns by 50 rows on all three standard streams,
// is the leader of a session of its own, and has the launcher's environment.
TEST(termStart, realTerminal) {
    setenv("TERM_TEST_MARK", "inherited", 1);
    Ran r = sh("test -t 0 && test -t 1 && test -t 2 && echo tty; stty size; "
               "ps -o sid= -p $$ | tr -d ' '; echo $$; echo $TERM_TEST_MARK");
    EXPECT_EQ(r.code, 0);
    std::istringstream lines(r.out);
    std::string tty, size, sid, pid, mark;
    std::getline(lines, tty);
    std::getline(lines, size);
    std::getline(lines, sid);
    std::getline(lines, pid);
    std::getline(lines, mark);
    EXPECT_EQ(tty, "tty");
    EXPECT_EQ(size, "50 250");
    EXPECT_EQ(sid, pid);
    EXPECT_EQ(mark, "inherited");
}

// Signals the launcher ignores are not ignored by the program, and an ignored SIGCHLD
// in the launcher does not lose the exit code.
TEST(termStart, defaultSignals) {
    auto oldPipe = signal(SIGPIPE, SIG_IGN);
    auto oldChld = signal(SIGCHLD, SIG_IGN);
    Ran r = sh("grep SigIgn /proc/$$/status; exit 3");
    signal(SIGPIPE, oldPipe);
    signal(SIGCHLD, oldChld);
    EXPECT_EQ(r.out, "SigIgn:\t0000000000000000\n");
    EXPECT_EQ(r.code, 3);
}

// ---------------------------------------------------------------------------
// Exit codes and the output stream
// ---------------------------------------------------------------------------

TEST(termWait, exitCodes) {
    struct Case {
        std::string script;
        std::int64_t code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& c : cases) EXPECT_EQ(sh(c.script).code, c.code) << c.script;
}

// The bytes arrive as the program wrote them: line ends are not rewritten, so LF, CR LF and a
// lone CR each reach the cleaner as what they are.
TEST(termRead, bytesAsWritten) {
    struct Case {
        std::string printf, want;
    } cases[] = {
        {"[1/2] Step\\r\\nSetup stopped: no tools.\\r\\n", "[1/2] Step\r\nSetup stopped: no tools.\r\n"},
        {"a\\nb\\n", "a\nb\n"},
        {"50%%\\r60%%\\rdone\\n", "50%\r60%\rdone\n"},
        {"tab\\there\\r\\r\\n", "tab\there\r\r\n"},
    };
    for (const auto& c : cases) {
        Ran r = sh("printf '" + c.printf + "'");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.want) << c.printf;
    }
}

// 10 MB written just before the exit all arrive, in order, while the pipe is drained.
TEST(termRead, largeOutputArrivesWhole) {
    Ran r = sh("head -c 10485760 /dev/zero | tr '\\0' x; printf END");
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(r.out.size(), 10485760u + 3);
    EXPECT_EQ(r.out.find_first_not_of('x'), 10485760u);
    EXPECT_TRUE(r.out.ends_with("END"));
}

// A descendant that keeps the terminal open (and ignores the hang-up the session
// leader's end sends) does not hold the end of the stream back, and a normal end
// leaves it running.
TEST(termRead, endsWhenProgramEnds) {
    TempDir d;
    auto start = std::chrono::steady_clock::now();
    std::string pid = (d.path / "pid").string();
    Ran r = sh("sh -c 'trap \"\" HUP; echo $$ > " + pid + ".new; mv " + pid + ".new " + pid + "; exec sleep 60' & " +
               "while [ ! -e " + pid + " ]; do sleep 0.01; done; echo bye; exit 5");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.out, "bye\n");
    auto pids = pidsIn(pid);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(gone(pids[0]));
    kill(pids[0], SIGKILL);
}

// Keys written to the terminal reach the program; a program waiting for input waits
// until it is killed.
TEST(termRead, inputAndWaiting) {
    auto p = term::Start("/tmp", "sh", {"-c", "stty -echo; read x; echo got:$x; read y; echo never"});
    ASSERT_TRUE(p) << p.error();
    Guard g(**p);
    std::string out;
    std::thread reader([&] { out = readAll(**p); });
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE((*p)->Write("abc\n"));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(gone(static_cast<pid_t>((*p)->Pid()))); // still waiting for its second line
    (*p)->Kill();
    reader.join();
    EXPECT_EQ((*p)->Wait(), 128 + SIGKILL);
    EXPECT_EQ(out, "got:abc\n");
}

// ---------------------------------------------------------------------------
// Kill
// ---------------------------------------------------------------------------

// Kill ends the whole tree: the program, a child in its group, a child in a process
// group of its own, and a grandchild that double-forked into a session of its own.
TEST(termKill, wholeTree) {
    TempDir d;
    std::string pids = (d.path / "pids").string();
    std::string script = "#!/bin/sh\n"
                         "sleep 600 & echo $! >> " +
                         pids +
                         "\n" // same group
                         "perl -e 'setpgrp(0,0); exec \"sleep\", 601' & echo $! >> " +
                         pids +
                         "\n" // own group
                         "(setsid sh -c 'echo $$ >> " +
                         pids +
                         "; exec sleep 602' &)\n" // new session, orphaned
                         "echo $$ >> " +
                         pids +
                         "\n"
                         "echo ready; while :; do sleep 1; done\n";
    d.write("tree.sh", script);
    auto p = term::Start(d.path.string(), "./tree.sh", {});
    ASSERT_TRUE(p) << p.error();
    Guard g(**p);
    char buf[256];
    std::string out;
    while (out.find("ready") == std::string::npos) {
        auto n = (*p)->Read(buf);
        ASSERT_TRUE(n && *n > 0);
        out.append(buf, *n);
    }
    std::vector<pid_t> tree;
    for (auto start = std::chrono::steady_clock::now();
         tree.size() < 4 && std::chrono::steady_clock::now() - start < 5s;) {
        std::this_thread::sleep_for(20ms);
        tree = pidsIn(pids);
    }
    ASSERT_EQ(tree.size(), 4u);
    for (pid_t pid : tree) ASSERT_FALSE(gone(pid)) << pid;

    std::thread other([&] { (*p)->Kill(); }); // from another thread, and twice at once
    (*p)->Kill();
    other.join();
    readAll(**p);
    EXPECT_EQ((*p)->Wait(), 128 + SIGKILL);
    for (pid_t pid : tree) {
        EXPECT_TRUE(goneWithin(pid, 3s)) << pid;
        if (!gone(pid)) kill(pid, SIGKILL);
    }
}

// When the launcher's process dies, here killed outright in the middle of a run, the run's
// whole tree goes with it: the program and a grandchild in a session of its own, both deaf to
// the hang-up of the terminal.
TEST(termKill, launcherDeathKillsTree) {
    TempDir d;
    std::string pids = (d.path / "pids").string();
    std::string script = "trap '' HUP; echo $$ >> " + pids + "; (setsid sh -c 'trap \"\" HUP; echo $$ >> " + pids +
                         "; exec sleep 601' &); while :; do sleep 1; done";
    // A stand-in for the launcher: it starts the run and reads its output until it is killed.
    struct Launcher {
        pid_t pid;
        ~Launcher() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } launcher{fork()};
    ASSERT_GE(launcher.pid, 0);
    if (launcher.pid == 0) {
        auto p = term::Start("/tmp", "sh", {"-c", script});
        if (p) readAll(**p);
        _exit(1);
    }
    std::vector<pid_t> tree;
    for (auto start = std::chrono::steady_clock::now();
         tree.size() < 2 && std::chrono::steady_clock::now() - start < 10s;) {
        std::this_thread::sleep_for(20ms);
        tree = pidsIn(pids);
    }
    ASSERT_EQ(tree.size(), 2u);
    for (pid_t pid : tree) ASSERT_FALSE(gone(pid)) << pid;

    kill(launcher.pid, SIGKILL);
    for (pid_t pid : tree) {
        EXPECT_TRUE(goneWithin(pid, 5s)) << pid;
        if (!gone(pid)) kill(pid, SIGKILL);
    }
}

// Kill after the end does nothing: the exit code stays the program's own.
TEST(termKill, afterEndDoesNothing) {
    auto p = term::Start("/tmp", "sh", {"-c", "exit 3"});
    ASSERT_TRUE(p) << p.error();
    Guard g(**p);
    readAll(**p);
    std::this_thread::sleep_for(100ms);
    (*p)->Kill();
    (*p)->Kill();
    EXPECT_EQ((*p)->Wait(), 3);
    (*p)->Kill();
}

// A Proc dropped while its program runs takes the program with it.
TEST(termKill, dropKills) {
    pid_t pid;
    {
        auto p = term::Start("/tmp", "sleep", {"600"});
        ASSERT_TRUE(p) << p.error();
        pid = static_cast<pid_t>((*p)->Pid());
        ASSERT_FALSE(gone(pid));
    }
    EXPECT_TRUE(goneWithin(pid, 3s));
}

// ---------------------------------------------------------------------------
// Terminal queries
// ---------------------------------------------------------------------------

// A program that asks its terminal for the device attributes or the cursor position gets
// one reply per query, in order, at once, also when the query arrives in two writes; other
// sequences, and queries the runner does not answer, get none.
TEST(termQueries, answeredThroughInput) {
    struct Case {
        std::string finals;
        std::vector<std::string> parts;
        std::string want;
    } cases[] = {
        {"R", {"\\033[6n"}, "got=^[50;1R extra="},
        {"c", {"\\033[c"}, "got=^[?1;2c extra="},
        {"c", {"\\033[0c"}, "got=^[?1;2c extra="},
        {"R", {"\\033[", "6n"}, "got=^[50;1R extra="},
        {"R", {"\\033", "[6", "n"}, "got=^[50;1R extra="},
        {"cR", {"\\033[c\\033[1mx\\033]0;t\\007\\033[6n"}, "got=^[?1;2c^[50;1R extra="},
        {"", {"\\033[>c\\033[?6n\\033[16n\\033[6;n"}, "got= extra="},
    };
    std::string script = std::string(OSTRIN_TERM_FIXTURES) + "/ask.sh";
    for (const auto& c : cases) {
        std::vector<std::string> args{script, c.finals};
        args.insert(args.end(), c.parts.begin(), c.parts.end());
        auto p = term::Start("/tmp", "bash", args);
        ASSERT_TRUE(p) << p.error();
        Guard g(**p);
        std::string out = term::Clean(readAll(**p));
        EXPECT_EQ((*p)->Wait(), 0);
        EXPECT_NE(out.find(c.want), std::string::npos) << c.parts[0] << "\n" << out;
    }
}

// However the stream is cut, each query is answered once, in order.
TEST(termQueries, splitAnywhere) {
    const std::string stream = "a\x1b[c\x1b[31mb\x1b[6n\x1b\x1b[0c\x1b[6;1H\x1b[6n";
    const std::string want = "\x1b[?1;2c\x1b[50;1R\x1b[?1;2c\x1b[50;1R";
    for (std::size_t a = 0; a <= stream.size(); ++a)
        for (std::size_t b = a; b <= stream.size(); ++b) {
            term::Answerer q;
            std::string got = q.Answer(std::string_view(stream).substr(0, a));
            got += q.Answer(std::string_view(stream).substr(a, b - a));
            got += q.Answer(std::string_view(stream).substr(b));
            EXPECT_EQ(got, want) << a << " " << b;
        }
}

// ---------------------------------------------------------------------------
// Command
// ---------------------------------------------------------------------------

TEST(termCommand, collectsOutput) {
    term::Command c{"sh",
                    {"-c", "echo out; echo err >&2; test -t 0 || echo no-tty; echo $TERM_TEST_X; exit 4"},
                    {{"TERM_TEST_X", "given"}}};
    auto r = c.Run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "out\nno-tty\ngiven\n");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_EQ(r->code, 4);
    EXPECT_FALSE((term::Command{"no-such-program-xyz", {}, {}}.Run()));
}

// ---------------------------------------------------------------------------
// Windows command lines
// ---------------------------------------------------------------------------

// How a Windows program splits its command line (the C runtime's rules): the program
// name up to a space or within quotes; then arguments where 2n backslashes before a
// quote give n and a quote that opens or closes, 2n+1 give n and a literal quote.
std::vector<std::string> splitWindows(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    std::string prog;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i) prog += line[i];
        ++i;
    } else {
        for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) prog += line[i];
    }
    out.push_back(prog);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) return out;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(n / 2, '\\');
                if (n % 2)
                    arg += '"';
                else
                    quoted = !quoted;
                ++i;
            } else {
                arg.append(n, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
}

// The command line for CreateProcessW: chosen forms, and every argument coming back
// unchanged through the program's own splitting.
TEST(termCommandLine, quoting) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {"C:\\bin\\setup.exe",
         {"plain", "a b", "", "say \"hi\""},
         "C:\\bin\\setup.exe plain \"a b\" \"\" \"say \\\"hi\\\"\""},
        {"C:\\Program Files\\x.exe", {}, "\"C:\\Program Files\\x.exe\""},
        {"\"odd\".exe", {}, "\"odd.exe\""},
        {"", {}, "\"\""},
        {"p", {"C:\\dir\\"}, "p C:\\dir\\"},
        {"p", {"C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},
        {"p", {"a\\\"b"}, "p a\\\\\\\"b"},
        {"p", {"tab\there"}, "p \"tab\there\""},
    };
    for (const auto& c : cases) {
        std::string line = term::commandLine(c.program, c.args);
        EXPECT_EQ(line, c.want);
        std::vector<std::string> want{c.program};
        want.insert(want.end(), c.args.begin(), c.args.end());
        std::erase(want[0], '"');
        EXPECT_EQ(splitWindows(line), want) << line;
    }
    // Random arguments made of the characters that matter.
    std::mt19937 rng(5);
    const std::string alphabet = "ab \t\\\"";
    for (int round = 0; round < 5000; ++round) {
        std::vector<std::string> args(1 + rng() % 4);
        for (auto& a : args)
            for (std::size_t n = rng() % 8; n > 0; --n) a += alphabet[rng() % alphabet.size()];
        std::string line = term::commandLine("C:\\p.exe", args);
        std::vector<std::string> want{"C:\\p.exe"};
        want.insert(want.end(), args.begin(), args.end());
        ASSERT_EQ(splitWindows(line), want) << line;
    }
}

// Which programs Windows hands to cmd.exe: by the extension, in any case.
TEST(termCommandLine, batchFiles) {
    struct {
        std::string program;
        bool batch;
    } cases[] = {
        {"C:\\g\\setup.cmd", true}, {"C:\\g\\SETUP.BAT", true},  {"x.Cmd", true},
        {"x.cmd.", true},           {"C:\\g\\setup.exe", false}, {"C:\\g\\cmd", false},
        {"x.cmdx", false},          {"C:\\a.cmd\\x.exe", false}, {"x.ps1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(term::isBatch(c.program), c.batch) << c.program;
}

// A batch file's command line for cmd.exe: the script and every argument that cmd could read as
// syntax quoted, each % made inert (in the script's path too), trailing backslashes doubled
// inside quotes; other programs keep the C runtime's form, whatever cmd would make of it.
TEST(termCommandLine, batchForm) {
    const std::string head = "cmd.exe /d /e:ON /v:OFF /c \"";
    struct {
        std::string program;
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {"C:\\g\\setup.cmd", {}, head + "\"C:\\g\\setup.cmd\"\""},
        {"C:\\g\\setup.cmd",
         {"plain", "/quiet", "C:\\dir\\file.txt", "-x", "a b", "", "Tom&Jerry", "a,b", "a;b=c", "x^y", "<>|", "(x)"},
         head + "\"C:\\g\\setup.cmd\" plain /quiet C:\\dir\\file.txt -x \"a b\" \"\" \"Tom&Jerry\" \"a,b\" "
                "\"a;b=c\" \"x^y\" \"<>|\" \"(x)\"\""},
        {"C:\\R&D 100%\\s.BAT",
         {"100%", "%PATH%", "C:\\Games & Apps, 100%\\Steam"},
         head + "\"C:\\R&D 100%%cd:~,%\\s.BAT\" \"100%%cd:~,%\" \"%%cd:~,%PATH%%cd:~,%\" "
                "\"C:\\Games & Apps, 100%%cd:~,%\\Steam\"\""},
        {"C:\\g\\s.cmd",
         {"C:\\dir\\", "a\\\\", "a\\b"},
         head + "\"C:\\g\\s.cmd\" \"C:\\dir\\\\\" \"a\\\\\\\\\" a\\b\""},
        {"C:\\g\\s.cmd", {"J\xc3\xb6rg", "tab\there"}, head + "\"C:\\g\\s.cmd\" \"J\xc3\xb6rg\" \"tab\there\"\""},
        {"C:\\ps\\powershell.exe",
         {"-File", "C:\\g\\setup.ps1", "C:\\Games & Apps, 100%\\Steam", "say \"hi\""},
         "C:\\ps\\powershell.exe -File C:\\g\\setup.ps1 \"C:\\Games & Apps, 100%\\Steam\" \"say \\\"hi\\\"\""},
    };
    for (const auto& c : cases) {
        auto line = term::programLine(c.program, c.args);
        ASSERT_TRUE(line) << line.error();
        EXPECT_EQ(*line, c.want);
    }
}

// What cannot reach a batch file unchanged is refused with the reason: a double quote, a line
// break, a NUL; a NUL for any program, as the command line would end there.
TEST(termCommandLine, unsafeArgumentsRefused) {
    struct {
        std::string program, arg, errorHas;
    } cases[] = {
        {"C:\\g\\s.cmd", "say \"hi\"", "double quote"},  {"C:\\g\\s.bat", "a\nb", "line break"},
        {"C:\\g\\s.cmd", "a\r", "line break"},           {"C:\\g\\s.cmd", std::string("a\0b", 3), "NUL"},
        {"C:\\g\\s.exe", std::string("a\0b", 3), "NUL"},
    };
    for (const auto& c : cases) {
        auto line = term::programLine(c.program, {"fine", c.arg});
        ASSERT_FALSE(line) << *line;
        EXPECT_NE(line.error().find(c.errorHas), std::string::npos) << line.error();
    }
}

} // namespace
