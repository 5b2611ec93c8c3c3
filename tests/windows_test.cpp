// The core's Windows forms under test: the system's name, the UTF-16 environment, the launcher
// log under the roaming application-data folder, the fatal end of a faulting program with its
// error box, the registry reader, the shell's open action and folder dialog, and game detection
// through registry values and Steam folders. Registry values are set up with the system's own reg.exe.
#include <windows.h>

#include <objbase.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app.h"
#include "build.h"
#include "detect.h"
#include "fatal.h"
#include "files.h"
#include "folders.h"
#include "launchers.h"
#include "manifest.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/winsys.h"
#include "shortcuts.h"
#include "state.h"
#include "term/term.h"
#include "tests/test_files.h"
#include "tests/windows_helpers.h"

using namespace ostrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using wintest::EnvVar;
using wintest::TempDir;

namespace {

const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))";

std::string escape(const std::string& s) { return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&"); }

// Runs reg.exe with args; the test fails when it does.
void reg(const std::vector<std::string>& args) {
    auto r = term::Command{"reg", args, {}}.Run();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->code, 0) << "reg " << args[0] << " " << args[1] << ": " << r->out << r->err;
}

// Sets one value with reg.exe and removes its whole key at the end of the test.
struct RegKeys {
    std::vector<std::string> made;
    void set(const std::string& key, const std::string& name, const std::string& type, const std::string& data) {
        std::vector<std::string> args{"add", key};
        if (name.empty())
            args.push_back("/ve");
        else
            args.insert(args.end(), {"/v", name});
        args.insert(args.end(), {"/t", type, "/d", data, "/f"});
        reg(args);
        if (std::ranges::find(made, key) == made.end()) made.push_back(key);
    }
    ~RegKeys() {
        for (auto& k : made) (void)term::Command{"reg", {"delete", k, "/f"}, {}}.Run();
    }
};

// The message box that process pid shows with the launcher's caption: its text, after pressing
// OK; nothing when none showed within the limit.
struct Box {
    std::string text;
    bool ownerless = false, okOnly = false, stopIcon = false;
};

std::optional<Box> answerBox(DWORD pid, std::chrono::milliseconds limit) {
    HWND found = nullptr;
    wintest::within(limit, [&] {
        struct Find {
            DWORD pid;
            HWND h;
        } f{pid, nullptr};
        EnumWindows(
            [](HWND h, LPARAM p) -> BOOL {
                auto* f = reinterpret_cast<Find*>(p);
                DWORD owner = 0;
                GetWindowThreadProcessId(h, &owner);
                wchar_t title[64];
                if (owner == f->pid && GetWindowTextW(h, title, 64) && std::wstring(title) == L"ostrin installer" &&
                    IsWindowVisible(h)) {
                    f->h = h;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&f));
        found = f.h;
        return found != nullptr;
    });
    if (!found) return std::nullopt;
    Box b;
    wchar_t text[4096];
    HWND label = GetDlgItem(found, 0xFFFF); // the message's static control
    if (label && GetWindowTextW(label, text, 4096)) b.text = wintest::narrow(text);
    b.ownerless = GetWindow(found, GW_OWNER) == nullptr;
    b.okOnly = GetDlgItem(found, IDOK) && !GetDlgItem(found, IDCANCEL) && !GetDlgItem(found, IDYES);
    // the stop icon is the system's shared one, which the box shows in a static control
    HICON stop = LoadIconW(nullptr, MAKEINTRESOURCEW(32513)); // IDI_HAND
    for (HWND c = GetWindow(found, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (reinterpret_cast<HICON>(SendMessageW(c, STM_GETICON, 0, 0)) == stop) b.stopIcon = true;
    PostMessageW(found, WM_COMMAND, IDOK, 0);
    return b;
}

// Whether this system shows message boxes at all: Wine without a display driver does not.
bool boxesShow() {
    static const bool show = [] {
        std::thread t([] { MessageBoxW(nullptr, L"probe", L"ostrin installer", MB_OK); });
        bool shown = answerBox(GetCurrentProcessId(), 10s).has_value();
        t.join();
        return shown;
    }();
    return show;
}

// Ends the file-manager processes that opening a folder started while it lived. Wine starts one
// per folder, and it would hold the test's output pipe open after the test (ctest then waits for
// it until its timeout); Windows reuses its running shell, which this leaves alone. Wine's may
// appear only after the opening call has returned, so this watches for up to three seconds, and
// half a second past the last one it ended.
class FolderWindows {
public:
    FolderWindows() : before(explorers()) {}
    ~FolderWindows() {
        auto until = std::chrono::steady_clock::now() + 3s;
        std::optional<std::chrono::steady_clock::time_point> lastEnded;
        for (auto now = std::chrono::steady_clock::now(); now < until && (!lastEnded || now - *lastEnded < 500ms);
             now = std::chrono::steady_clock::now()) {
            for (DWORD pid : explorers())
                if (!before.contains(pid))
                    if (wintest::Handle h{OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)}) {
                        TerminateProcess(h.get(), 0);
                        WaitForSingleObject(h.get(), 5000);
                        lastEnded = std::chrono::steady_clock::now();
                    }
            std::this_thread::sleep_for(50ms);
        }
    }

private:
    static std::set<DWORD> explorers() {
        std::set<DWORD> pids;
        wintest::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W e{};
        e.dwSize = sizeof e;
        for (bool ok = snap && Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e))
            if (_wcsicmp(e.szExeFile, L"explorer.exe") == 0) pids.insert(e.th32ProcessID);
        return pids;
    }
    std::set<DWORD> before;
};

} // namespace

// ---------------------------------------------------------------------------
// The system's name and the environment
// ---------------------------------------------------------------------------

// The name used by perOS and the messages is "windows", and perOS picks the Windows entry.
TEST(System, NameAndPerOS) {
    EXPECT_TRUE(windows);
    EXPECT_EQ(osName, "windows");
    std::map<std::string, std::string> notes{{"default", "d"}, {"linux", "l"}, {"windows", "w"}};
    EXPECT_EQ(perOS(notes), "w");
    notes.erase("windows");
    EXPECT_EQ(perOS(notes), "d");
}

// Variables travel as UTF-16: a value outside the ANSI code page comes back whole, an empty one
// is set (not absent), and a started process inherits what was set.
TEST(Env, Utf16AndInherited) {
    const std::string value = "C:\\Users\\Zo\xc3\xab \xe2\x82\xac \xe6\x97\xa5";
    EnvVar v("OSTRIN_ENV_TEST", value);
    EXPECT_EQ(getEnv("OSTRIN_ENV_TEST"), value);
    EXPECT_EQ(getEnv("ostrin_env_test"), value) << "names are case-insensitive on Windows";
    auto r = term::Command{testing_paths::local(WIN_CHILD), {"env", "OSTRIN_ENV_TEST"}, {}}.Run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "<" + value + ">");

    setEnv("OSTRIN_ENV_TEST", "");
    EXPECT_EQ(getEnv("OSTRIN_ENV_TEST"), "");
    unsetEnv("OSTRIN_ENV_TEST");
    EXPECT_EQ(getEnv("OSTRIN_ENV_TEST"), std::nullopt);
    std::string big(5000, 'x'); // longer than the first buffer
    setEnv("OSTRIN_ENV_TEST", big);
    EXPECT_EQ(getEnv("OSTRIN_ENV_TEST"), big);
}

// ---------------------------------------------------------------------------
// The launcher log and the fatal end
// ---------------------------------------------------------------------------

// The log lives in the roaming application-data folder (a non-ASCII one included), entries end
// in a line feed alone, a removed file starts anew, a read-only one loses entries silently, and
// without the folder the temporary folder takes its place.
TEST(Log, UnderRoamingAppData) {
    TempDir d("log");
    std::string appData = d.str() + "\\Roaming \xc3\xa9";
    EnvVar v("AppData", appData);
    fs::path want = wintest::u8path(appData) / "ostrin-launcher" / "launcher.log";
    EXPECT_EQ(logPath(), want);
    EXPECT_TRUE(fs::is_directory(want.parent_path()));

    note("start C:\\x\\ostrin-launcher.exe v1 (abc)");
    note("panic: boom\nframe one");
    EXPECT_TRUE(std::regex_match(testing_files::readFile(want),
                                 std::regex("^" + stamp + " start C:\\\\x\\\\ostrin-launcher\\.exe v1 \\(abc\\)\n" +
                                            stamp + " panic: boom\nframe one\n$")))
        << testing_files::readFile(want);

    fs::remove(want);
    note("two");
    EXPECT_TRUE(std::regex_match(testing_files::readFile(want), std::regex("^" + stamp + " two\n$")));
    SetFileAttributesW(want.c_str(), FILE_ATTRIBUTE_READONLY);
    // Wine as root writes through the attribute, as root does through permission bits
    bool readOnly = !wintest::Handle(
        CreateFileW(want.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (readOnly) {
        note("three");
        EXPECT_TRUE(std::regex_match(testing_files::readFile(want), std::regex("^" + stamp + " two\n$")));
    }
    SetFileAttributesW(want.c_str(), FILE_ATTRIBUTE_NORMAL);

    unsetEnv("AppData");
    EXPECT_EQ(logPath(), fs::temp_directory_path() / "ostrin-launcher" / "launcher.log");
}

// The error box: no owner, the launcher's caption, the text whole (UTF-16), one OK button, the
// stop icon; alert returns once it is answered. Wine without a display driver shows no box and
// alert returns at once, which leaves nothing to look at; CI gives Wine its null driver, which
// makes real windows without a display.
TEST(Alert, TextAndCaption) {
    const std::string text = "The installer stopped: caf\xc3\xa9 \xe2\x82\xac\n\nDetails: C:\\x\\launcher.log";
    if (!boxesShow()) GTEST_SKIP() << "no box can show here (no display driver)";
    std::atomic<bool> returned{false};
    std::thread t([&] {
        alert(text);
        returned = true;
    });
    auto box = answerBox(GetCurrentProcessId(), 10s);
    t.join();
    ASSERT_TRUE(box) << "no box was shown";
    EXPECT_TRUE(returned);
    // a static control shows line feeds as they are; some versions show CR LF
    EXPECT_EQ(std::regex_replace(box->text, std::regex("\r\n"), "\n"), text);
    EXPECT_TRUE(box->ownerless);
    EXPECT_TRUE(box->okOnly);
    EXPECT_TRUE(box->stopIcon);
}

// A fault anywhere in a guarded scope or a fault the system raises: a panic entry with the stack
// trace of the faulting thread, a stopped entry, the box naming the fault and the log, status 1.
TEST(Log, FaultsEndWithPanicStoppedBoxAndStatusOne) {
    struct {
        const char* mode;
        const char* fault;
        bool panics;
    } cases[] = {
        {"task-throw", "std::runtime_error: boom in a task", true},
        {"main-throw", "std::logic_error: boom at start", true},
        {"task-segv", "exception 0xc0000005: access violation at address 0x0000000000000008", true},
        {"task-abort", "signal SIGABRT: abort", true},
        {"fatal", "no way on", false},
    };
    TempDir d("fault");
    fs::path log = d.path / "ostrin-launcher" / "launcher.log";
    for (auto& c : cases) {
        fs::remove(log);
        wintest::Child p(testing_paths::local(FAULT_HELPER), {c.mode}, {{"AppData", d.str()}});
        auto box = answerBox(p.pid, 20s);
        auto code = p.wait(20s);
        EXPECT_EQ(code, 1u) << c.mode;
        std::string text = testing_files::readFile(log);
        std::string stopped = stamp + " stopped: " + escape(c.fault) + "\n";
        // trace lines name the module and the offset in it; the helper's own frames are there
        std::string panic = c.panics ? stamp + " panic: " + escape(c.fault) + "\n(.+\n)+" : "";
        EXPECT_TRUE(std::regex_match(text, std::regex("^" + panic + stopped + "$"))) << c.mode << ":\n" << text;
        if (c.panics) {
            EXPECT_TRUE(std::regex_search(text, std::regex(R"(\nfault_helper\.exe\+0x[0-9a-f]+\n)"))) << c.mode << ":\n"
                                                                                                      << text;
        }
        EXPECT_EQ(box.has_value(), boxesShow()) << c.mode;
        if (box) {
            EXPECT_EQ(std::regex_replace(box->text, std::regex("\r\n"), "\n"),
                      std::string("The installer stopped: ") + c.fault + "\n\nDetails: " + wintest::utf8(log))
                << c.mode;
        }
    }
}

// ---------------------------------------------------------------------------
// The registry
// ---------------------------------------------------------------------------

// Hives by their exact abbreviation, the default value through a trailing backslash, only text
// values, REG_EXPAND_SZ as stored, and the 32-bit programs' keys only through WOW6432Node.
TEST(Registry, Values) {
    if (!wintest::underWine()) GTEST_SKIP() << "writes keys under HKCU and HKLM; runs in a throwaway Wine prefix";
    std::string k = "ostrin-test-" + std::to_string(GetCurrentProcessId());
    RegKeys keys;
    keys.set("HKCU\\Software\\" + k, "Path", "REG_SZ", "C:\\Games\\Brackmoor");
    keys.set("HKCU\\Software\\" + k, "", "REG_SZ", "default text");
    keys.set("HKCU\\Software\\" + k, "Expand", "REG_EXPAND_SZ", "%SystemRoot%\\x");
    keys.set("HKCU\\Software\\" + k, "Number", "REG_DWORD", "7");
    keys.set("HKCU\\Software\\" + k, "Unicode", "REG_SZ", "D:\\Spiele\\Zo\xc3\xab \xe2\x82\xac");
    keys.set("HKCU\\Software\\" + k, "Empty", "REG_SZ", "");
    keys.set("HKLM\\SOFTWARE\\" + k, "InstallPath", "REG_SZ", "C:\\native");
    keys.set("HKLM\\SOFTWARE\\WOW6432Node\\" + k, "InstallPath", "REG_SZ", "C:\\x86");
    struct {
        std::string path, want;
    } cases[] = {
        {"HKCU\\Software\\" + k + "\\Path", "C:\\Games\\Brackmoor"},
        {"HKCU\\software\\" + k + "\\path", "C:\\Games\\Brackmoor"}, // key and value names are the system's
        {"HKCU\\Software\\" + k + "\\", "default text"},
        {"HKCU\\Software\\" + k + "\\Expand", "%SystemRoot%\\x"},
        {"HKCU\\Software\\" + k + "\\Number", ""},
        {"HKCU\\Software\\" + k + "\\Unicode", "D:\\Spiele\\Zo\xc3\xab \xe2\x82\xac"},
        {"HKCU\\Software\\" + k + "\\Empty", ""},
        {"HKCU\\Software\\" + k + "\\Missing", ""},
        {"HKCU\\Software\\" + k + "\\NoKey\\Path", ""},
        {"HKLM\\SOFTWARE\\" + k + "\\InstallPath", "C:\\native"},
        {"HKLM\\SOFTWARE\\WOW6432Node\\" + k + "\\InstallPath", "C:\\x86"},
        {"hkcu\\Software\\" + k + "\\Path", ""},
        {"Hkcu\\Software\\" + k + "\\Path", ""},
        {"HKEY_CURRENT_USER\\Software\\" + k + "\\Path", ""},
        {"HKCR\\Software\\" + k + "\\Path", ""},
        {"HKCU", ""},
        {"", ""},
        {"HKCU\\Software\\" + k + std::string("\\Pa\0th", 6), ""},
    };
    for (auto& c : cases) EXPECT_EQ(regValue(c.path), c.want) << c.path;
}

// ---------------------------------------------------------------------------
// The shell
// ---------------------------------------------------------------------------

// The shell opens a folder and runs a command script in the given working folder; a missing file
// is the system's error, a NUL in the text is refused; COM on the calling thread ends as it began.
TEST(Shell, Open) {
    if (!wintest::underWine()) GTEST_SKIP() << "opens folders in the player's Explorer; runs in a throwaway Wine prefix";
    TempDir d("shell");
    {
        FolderWindows windows;
        EXPECT_TRUE(shellOpen(d.str(), "")) << "a folder";
    }

    // the script writes into its working folder
    fs::path work = d.path / "work";
    fs::create_directories(work);
    d.write("run me.cmd", "@echo ran> ran.txt\r\n@exit\r\n");
    auto r = shellOpen(wintest::utf8(d.path / "run me.cmd"), wintest::utf8(work));
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_TRUE(wintest::within(20s, [&] { return fs::exists(work / "ran.txt"); })) << "the script did not run";

    auto missing = shellOpen(wintest::utf8(d.path / "gone.cmd"), "");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().text.empty());
    EXPECT_EQ(shellOpen(d.str() + std::string("\0x", 2), "").error().text, "invalid argument");
    EXPECT_EQ(shellOpen(d.str(), std::string("C:\\\0", 4)).error().text, "invalid argument");

    // on a thread that has COM already, shellOpen leaves its count as it found it
    FolderWindows windows;
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
        EXPECT_TRUE(shellOpen(d.str(), ""));
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "COM was left set up";
        CoUninitialize();
    }).join();
}

// ---------------------------------------------------------------------------
// Game detection, saved state and launchers on Windows
// ---------------------------------------------------------------------------

namespace {

// A game folder: the two files that the manifest below asks for.
void makeGame(const TempDir& d, const std::string& rel) {
    d.write(rel + "\\Game.exe", "");
    d.write(rel + "\\base\\gamex86.dll", "");
}

manifest gameManifest() {
    manifest m;
    m.Repo = "tamberlyx/brackmoor";
    m.Game.Files = {"game.exe", "base\\*.DLL|base/*.so"};
    m.Game.Steam = "Brackmoor";
    return m;
}

} // namespace

// Patterns with either separator; wildcards fold case; a literal segment goes to the file system
// as written, which finds any case on Windows; folders and trailing separators match nothing.
TEST(Detect, GlobAndIsGame) {
    TempDir d("glob");
    makeGame(d, "g");
    d.write("g\\Data\\Core.PAK", "");
    std::filesystem::create_directories(d.path / "g" / "dirmatch.dll");
    std::string g = d.str() + "\\g";
    using list = std::vector<std::string>;
    struct {
        const char* pattern;
        list want;
    } cases[] = {
        {"base\\*.dll", {g + "\\base\\gamex86.dll"}},
        {"base/*.DLL", {g + "\\base\\gamex86.dll"}},
        {"BASE\\GameX86.dll", {g + "\\BASE\\GameX86.dll"}},
        {"data\\[a-c]ore.pak", {g + "\\data\\Core.PAK"}},
        {"*.dll", {}},
        {"base\\", {}},
        {"base\\[a-", {}},
    };
    for (auto& c : cases) EXPECT_EQ(glob(g, c.pattern), c.want) << c.pattern;
    manifest m = gameManifest();
    EXPECT_TRUE(m.isGame(g));
    EXPECT_FALSE(m.isGame(d.str()));
    EXPECT_FALSE(m.isGame(""));
}

// The search: registry values first (a folder without the game is passed over, a trailing
// backslash is dropped), then Steam's folders from its two registry values and the libraries
// its library file lists. It writes Steam's own registry values, so it runs in Wine's throwaway
// prefix only.
TEST(Detect, RegistryThenSteamLibraries) {
    if (!wintest::underWine()) GTEST_SKIP() << "changes Steam's registry values; runs in a throwaway Wine prefix";
    TempDir d("find");
    makeGame(d, "store\\Brackmoor");
    d.write("empty\\readme.txt", "");
    makeGame(d, "lib2\\steamapps\\common\\Brackmoor");
    std::string steamBack = d.str() + "\\Steam", steamFwd = steamBack;
    std::ranges::replace(steamFwd, '\\', '/');
    std::string lib2 = d.str() + "\\lib2", lib2Doubled = std::regex_replace(lib2, std::regex(R"(\\)"), "\\\\");
    d.write("Steam\\steamapps\\libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + lib2Doubled + "\"\n\t}\n}\n");

    std::string k = "ostrin-test-" + std::to_string(GetCurrentProcessId());
    RegKeys keys;
    keys.set("HKLM\\SOFTWARE\\WOW6432Node\\" + k, "InstallPath", "REG_SZ", d.str() + "\\empty");
    keys.set("HKCU\\Software\\" + k, "Path", "REG_SZ", d.str() + "\\store\\Brackmoor\\");
    keys.set("HKCU\\Software\\Valve\\Steam", "SteamPath", "REG_SZ", steamFwd);
    keys.set("HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath", "REG_SZ", steamBack);

    EXPECT_EQ(steamLibraries(), (std::vector<std::string>{steamFwd, lib2, steamBack, lib2}));

    manifest m = gameManifest();
    m.Game.Registry = {"HKLM\\SOFTWARE\\WOW6432Node\\" + k + "\\InstallPath", "HKCU\\Software\\" + k + "\\Path"};
    EXPECT_EQ(m.findGame(),
              (std::pair<std::string, std::string>{d.str() + "\\store\\Brackmoor", "Found on this computer"}));
    m.Game.Registry.pop_back();
    EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{lib2 + "\\steamapps\\common\\Brackmoor",
                                                                 "Found in your Steam library"}));
    // in the library of SteamPath, which Steam writes with forward slashes: the path the program forms
    // has the system's backslashes only
    makeGame(d, "Steam\\steamapps\\common\\Brackmoor");
    EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{steamBack + "\\steamapps\\common\\Brackmoor",
                                                                 "Found in your Steam library"}));
    m.Game.Steam = "";
    EXPECT_EQ(m.findGame(), (std::pair<std::string, std::string>{}));
}

// The state file lives beside the log under the roaming folder and is replaced whole, an existing
// file included; loading a game takes the saved folder, else the one the registry names.
TEST(State, UnderAppDataAndLoad) {
    if (!wintest::underWine()) GTEST_SKIP() << "writes a key under HKCU; runs in a throwaway Wine prefix";
    TempDir d("state");
    EnvVar appData("AppData", d.str() + "\\Roaming");
    EnvVar profile("USERPROFILE", d.str() + "\\home");
    std::string file = d.str() + "\\Roaming\\ostrin-launcher\\brackmoor.json";
    EXPECT_EQ(statePath("brackmoor"), file);
    EXPECT_EQ(defaultRoot(), d.str() + "\\home\\recomp");
    ASSERT_TRUE(files::writeAtomically(file, "one"));
    ASSERT_TRUE(files::writeAtomically(file, "two"));
    EXPECT_EQ(testing_files::readFile(wintest::u8path(file)), "two");

    makeGame(d, "game \xc3\xa9");
    std::string k = "ostrin-test-state-" + std::to_string(GetCurrentProcessId());
    RegKeys keys;
    keys.set("HKCU\\Software\\" + k, "Path", "REG_SZ", d.str() + "\\game \xc3\xa9");
    manifest m = gameManifest();
    m.Game.Registry = {"HKCU\\Software\\" + k + "\\Path"};
    App a;
    a.load(m);
    EXPECT_EQ(a.stPath, file);
    EXPECT_EQ(a.st.Game, d.str() + "\\game \xc3\xa9");
    EXPECT_EQ(a.found, "Found on this computer");
    EXPECT_EQ(a.repoDir(), d.str() + "\\home\\recomp\\brackmoor");

    makeGame(d, "chosen");
    a.st.Game = d.str() + "\\chosen";
    a.save();
    EXPECT_FALSE(built(m.Repo)); // saved, but never built
    App b;
    b.load(m);
    EXPECT_EQ(b.st.Game, d.str() + "\\chosen");
    EXPECT_EQ(b.found, "The folder you chose before");
}

// Launchers on Windows are command scripts, batch files and shortcuts, in byte order; a failed
// start reaches the message line on the next tick.
// A scanner or the indexer holding the state file (open without delete sharing) only delays the save:
// the rename is tried again until it lets go.
TEST(State, SaveWaitsForAFileHeldOpen) {
    TempDir d("held");
    std::string file = d.str() + "\\brackmoor.json";
    ASSERT_TRUE(files::writeAtomically(file, "one"));
    HANDLE held = CreateFileW(wintest::u8path(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread letGo([held] {
        Sleep(300);
        CloseHandle(held);
    });
    auto r = files::writeAtomically(file, "two");
    letGo.join();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(testing_files::readFile(wintest::u8path(file)), "two");
}

// Paths handed to the setup have the system's separators, whatever the saved state holds.
TEST(Build, SetupGetsBackslashes) {
    App a;
    a.m.Setup = {{"windows", {"tools\\setup.cmd", "{game}"}}};
    a.st.Game = "C:/Games/Steam\\steamapps/common/Brackmoor";
    EXPECT_EQ(a.setupCommand(),
              (std::vector<std::string>{"tools\\setup.cmd", "C:\\Games\\Steam\\steamapps\\common\\Brackmoor"}));
}

TEST(Launchers, FindAndPlay) {
    TempDir d("launch");
    App a;
    a.m = gameManifest();
    a.m.Play = "launch*.*";
    a.st.Root = d.str();
    std::string port = d.str() + "\\brackmoor";
    for (auto f :
         {"launcher.cmd", "launcher.sh", "launcher.txt", "Launcher-HD.BAT", "launcher-x.lnk", "launcher.command"})
        d.write(std::string("brackmoor\\") + f, "");
    a.findLaunchers();
    EXPECT_EQ(a.launchers, (std::vector<std::string>{port + "\\Launcher-HD.BAT", port + "\\launcher-x.lnk",
                                                     port + "\\launcher.cmd"}));

    a.play(port + "\\gone.cmd");
    EXPECT_TRUE(wintest::within(20s, [&] {
        a.Update(input{});
        return !a.msg.empty();
    }));
    EXPECT_TRUE(a.msg.starts_with("Could not start it: ")) << a.msg;
    EXPECT_GT(a.msg.size(), std::string("Could not start it: ").size());
}

// Opening what is not there says so, naming what was to be opened, and the launcher log keeps it.
TEST(Launchers, OpenThatFailsSaysWhy) {
    TempDir d("open");
    EnvVar appData("AppData", d.str());
    App a;
    open(a, d.str() + "\\gone", "the build folder");
    ASSERT_TRUE(wintest::within(20s, [&] {
        a.Update(input{});
        return !a.msg.empty();
    }));
    const std::string head = "Could not open the build folder: ";
    EXPECT_TRUE(a.msg.starts_with(head)) << a.msg;
    EXPECT_GT(a.msg.size(), head.size());
    EXPECT_NE(testing_files::readFile(d.path / "ostrin-launcher" / "launcher.log").find(" " + a.msg + "\n"),
              std::string::npos);
}

namespace {

// The shell's folder dialog titled title, once it is up (within 20 s), answered as a player would:
// the folder typed into its name box and OK, or Cancel when folder is empty. False when it never
// came up or has no name box.
bool answerFolderDialog(const std::string& title, const std::string& folder) {
    std::wstring wtitle = win::wide(title);
    HWND dlg = nullptr;
    if (!wintest::within(20s, [&] { return (dlg = FindWindowW(nullptr, wtitle.c_str())) != nullptr; })) return false;
    if (folder.empty()) return PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    HWND edit = nullptr;
    // the name box is an Edit somewhere below the dialog (in a combo box on Windows)
    wintest::within(5s, [&] {
        EnumChildWindows(
            dlg,
            [](HWND w, LPARAM found) -> BOOL {
                wchar_t cls[16] = {};
                GetClassNameW(w, cls, 16);
                if (std::wstring_view(cls) != L"Edit" || !IsWindowVisible(w)) return TRUE;
                *reinterpret_cast<HWND*>(found) = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&edit));
        return edit != nullptr;
    });
    if (!edit) return false;
    std::wstring wfolder = win::wide(folder);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wfolder.c_str()));
    return PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
}

} // namespace

// The folder dialog is the shell's own, shown in the process: a folder chosen in it comes back in
// UTF-8 through the frame loop, a cancel brings nothing, and no script host is ever asked (a
// stand-in powershell.exe first on PATH records it if it is).
TEST(FolderDialog, ChosenOrCancelledInTheShellsDialog) {
    TempDir bin("ps"), games("games");
    std::filesystem::copy_file(wintest::u8path(testing_paths::local(WIN_CHILD)), bin.path / "powershell.exe");
    EnvVar path("PATH", bin.str() + ";" + getEnv("PATH").value_or(""));
    std::filesystem::path given = bin.path / "given.txt";
    EnvVar log("STANDIN_LOG", wintest::utf8(given));
    std::string zoe = games.str() + "\\Zo\xc3\xab";
    std::filesystem::create_directories(wintest::u8path(zoe));
    const std::string title = "Where is Zo\xc3\xab? " + std::to_string(GetCurrentProcessId());

    App a;
    struct {
        const char* what;
        std::string answer; // typed into the dialog; empty: cancelled
    } cases[] = {{"a folder chosen", zoe}, {"cancelled", ""}};
    for (auto& c : cases) {
        std::string picked;
        a.pickFolder(title, [&](const std::string& p) { picked = p; });
        ASSERT_TRUE(answerFolderDialog(title, c.answer)) << c.what << ": no dialog titled " << title;
        // the answer comes through the frame loop once the dialog is gone; a cancel brings nothing,
        // so that case watches the whole time
        wintest::within(c.answer.empty() ? 2s : 10s, [&] {
            a.Update(input{});
            return !picked.empty();
        });
        EXPECT_EQ(picked, c.answer) << c.what;
        EXPECT_EQ(a.msg, "") << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(given)) << "the folder dialog asked PowerShell";
}

// The shortcuts are made in the process and never ask a script host: a stand-in powershell.exe
// first on PATH records it if it is.
TEST(PowerShell, ShortcutsNeverAskIt) {
    TempDir bin("ps");
    std::filesystem::copy_file(wintest::u8path(testing_paths::local(WIN_CHILD)), bin.path / "powershell.exe");
    EnvVar path("PATH", bin.str() + ";" + getEnv("PATH").value_or(""));
    std::filesystem::path given = bin.path / "given.txt";
    EnvVar log("STANDIN_LOG", wintest::utf8(given));
    App a;

    if (!wintest::underWine())
        GTEST_SKIP() << "it writes on the real desktop, so it runs in a throwaway Wine prefix only";
    // a launcher of a name no other test uses, so the shortcut on the prefix's desktop is ours alone
    std::string name = "standin-" + std::to_string(GetCurrentProcessId());
    a.m.Repo = "tamberlyx/brackmoor";
    a.st.Root = bin.str();
    a.launchers = {wintest::utf8(bin.write("brackmoor\\" + name + ".cmd", ""))};
    std::filesystem::remove(given);
    a.desktop();
    ASSERT_TRUE(wintest::within(20s, [&] {
        a.Update(input{});
        return !a.msg.empty();
    }));
    EXPECT_EQ(a.msg, "The shortcuts are on your desktop.");
    EXPECT_FALSE(std::filesystem::exists(given)) << "the shortcuts asked PowerShell";
    if (auto desk = desktopFolder()) std::filesystem::remove(wintest::u8path(*desk + "\\" + name + ".lnk"));
}
