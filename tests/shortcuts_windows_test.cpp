// Desktop shortcuts on Windows, made with the shell's link object and read back with it: names in
// scripts no ANSI code page holds, a same-named shortcut of another program kept to the byte and
// ours put beside it, our own older one replaced, a desktop that cannot be written; and
// App::desktop, whose outcome reaches the message line only through the frame loop.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "app.h"
#include "platform/winsys.h"
#include "shortcuts.h"
#include "tests/test_files.h"
#include "tests/windows_helpers.h"

using namespace ostrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;
using wintest::TempDir;
using wintest::u8path;
using wintest::utf8;

namespace {

// What a shortcut file says, as the shell reads it.
struct linkText {
    std::string target, dir;
    bool operator==(const linkText&) const = default;
};

std::ostream& operator<<(std::ostream& o, const linkText& l) { return o << "{" << l.target << ", " << l.dir << "}"; }

std::optional<linkText> readLink(const fs::path& file) {
    win::ComScope com;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> persist;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.GetAddressOf()))) ||
        FAILED(link.As(&persist)) || FAILED(persist->Load(file.c_str(), STGM_READ)))
        return std::nullopt;
    std::wstring items(32768, L'\0'), path(32768, L'\0'), dir(32768, L'\0');
    PIDLIST_ABSOLUTE id = nullptr;
    if (FAILED(link->GetIDList(&id)) || !id) return std::nullopt;
    BOOL ok = SHGetPathFromIDListEx(id, items.data(), DWORD(items.size()), GPFIDL_DEFAULT);
    CoTaskMemFree(id);
    if (!ok || FAILED(link->GetPath(path.data(), int(path.size()), nullptr, 0)) ||
        FAILED(link->GetWorkingDirectory(dir.data(), int(dir.size()))))
        return std::nullopt;
    linkText l{wintest::narrow(items.c_str()), wintest::narrow(dir.c_str())};
    // Wine's GetPath answers from the link's location block, which it writes in the ANSI code page
    // only ("?" for other letters); the ID list holds the names whole. Windows gives both alike.
    if (!wintest::underWine() && wintest::narrow(path.c_str()) != l.target)
        l.target = "GetPath: " + wintest::narrow(path.c_str());
    return l;
}

// A shortcut as another program would make it.
void writeLink(const fs::path& file, const std::string& target, const std::string& dir) {
    win::ComScope com;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> persist;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.GetAddressOf())));
    ASSERT_HRESULT_SUCCEEDED(link->SetPath(wintest::wide(target).c_str()));
    ASSERT_HRESULT_SUCCEEDED(link->SetWorkingDirectory(wintest::wide(dir).c_str()));
    ASSERT_HRESULT_SUCCEEDED(link.As(&persist));
    ASSERT_HRESULT_SUCCEEDED(persist->Save(file.c_str(), TRUE));
}

// The long form of an existing path: the link object gives a target back long, and a temporary
// folder on real Windows may have a short name in it ("RUNNER~1").
std::string longForm(const std::string& p) {
    std::wstring out(32768, L'\0');
    DWORD n = GetLongPathNameW(wintest::wide(p).c_str(), out.data(), DWORD(out.size()));
    return n && n < out.size() ? wintest::narrow(out.substr(0, n)) : p;
}

std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(utf8(e.path().filename()));
    return out;
}

} // namespace

// Every name reaches the shortcut exactly, in UTF-16: a desktop and a build folder in scripts
// that no one ANSI code page holds, and a name outside the Basic Multilingual Plane.
TEST(Shortcuts, NamesInAnyScript) {
    struct {
        const char* what;
        std::string desktop, port;
        std::vector<std::string> launchers;
    } cases[] = {
        {"Japanese profile", "Users\\山田\\Desktop", "recomp\\brackmoor", {"Brackmoor.cmd"}},
        {"Cyrillic build folder", "Desktop", "D\\Игры\\brackmoor", {"Запуск.bat", "launcher-hd.cmd"}},
        {"Latin letters beyond ASCII", "Jörg\\Desktop", "Jörg\\Spiele\\brackmoor", {"Brückmoor (HD).cmd"}},
        {"a pair of surrogates", "Desktop", "recomp\\brackmoor", {"\xf0\x9f\x8e\xae play.cmd"}},
    };
    for (auto& c : cases) {
        TempDir d("lnk");
        fs::path desk = d.path / u8path(c.desktop), port = d.path / u8path(c.port);
        fs::create_directories(desk);
        std::vector<std::string> launchers;
        for (auto& l : c.launchers) launchers.push_back(utf8(d.write(c.port + "\\" + l, "@echo off\r\n")));

        auto made = makeShortcuts(utf8(desk), utf8(port), launchers);
        ASSERT_TRUE(made) << c.what << ": " << made.error().text;
        ASSERT_EQ(made->size(), launchers.size()) << c.what;
        std::set<std::string> names;
        for (std::size_t i = 0; i < launchers.size(); ++i) {
            std::string name = utf8(u8path(c.launchers[i]).stem()) + ".lnk";
            names.insert(name);
            EXPECT_EQ((*made)[i].file, utf8(desk / u8path(name))) << c.what;
            EXPECT_FALSE((*made)[i].beside) << c.what;
            EXPECT_EQ(readLink(desk / u8path(name)), (linkText{longForm(launchers[i]), utf8(port)})) << c.what;
        }
        EXPECT_EQ(filesIn(desk), names) << c.what;
    }
}

// A shortcut of the same name is replaced only when it is ours, its target inside the build
// folder; anything else there (another program's shortcut, one we cannot read, one into a folder
// whose name merely starts like ours) is kept to the byte, and ours takes " (recomp)". When that
// name too holds one not ours, nothing is written.
TEST(Shortcuts, ASameNamedShortcutNotOursIsKept) {
    enum kind { none, ours, foreign, unreadable, sibling, upperCase };
    struct {
        const char* what;
        kind plain, alt;
        const char* wrote; // "plain", "alt", or nullptr: an error
    } cases[] = {
        {"free", none, none, "plain"},
        {"our older one", ours, none, "plain"},
        {"ours, named in other case", upperCase, none, "plain"},
        {"a store's own", foreign, none, "alt"},
        {"one that cannot be read", unreadable, none, "alt"},
        {"one into a folder beside ours", sibling, none, "alt"},
        {"a store's own, and our older one beside it", foreign, ours, "alt"},
        {"not ours under either name", foreign, unreadable, nullptr},
    };
    for (auto& c : cases) {
        TempDir d("lnk");
        // a build folder named outside the ANSI code page, which a link's ANSI copy of its path loses
        fs::path desk = d.path / "Desktop", port = d.path / u8path("Игры") / "brackmoor";
        fs::create_directories(desk);
        std::string launcher = utf8(d.write("Игры\\brackmoor\\Brackmoor.cmd", ""));
        d.write("Игры\\brackmoor-old\\Brackmoor.cmd", "");
        fs::path plain = desk / "Brackmoor.lnk", alt = desk / "Brackmoor (recomp).lnk";
        auto place = [&](kind k, const fs::path& file) {
            std::string root = d.str();
            switch (k) {
            case none: break;
            case ours: writeLink(file, root + "\\Игры\\brackmoor\\old\\Brackmoor.cmd", "C:\\"); break;
            case upperCase: writeLink(file, root + "\\ИГРЫ\\BRACKMOOR\\Brackmoor.cmd", "C:\\"); break;
            case foreign: writeLink(file, "C:\\Store\\Brackmoor\\Brackmoor.exe", "C:\\Store\\Brackmoor"); break;
            case unreadable: std::ofstream(file, std::ios::binary) << "not a shortcut"; break;
            case sibling: writeLink(file, root + "\\Игры\\brackmoor-old\\Brackmoor.cmd", "C:\\"); break;
            }
        };
        place(c.plain, plain);
        place(c.alt, alt);
        std::string plainBefore = testing_files::readFile(plain), altBefore = testing_files::readFile(alt);

        auto made = makeShortcuts(utf8(desk), utf8(port), {launcher});
        linkText want{longForm(launcher), utf8(port)};
        if (!c.wrote) {
            ASSERT_FALSE(made) << c.what;
            EXPECT_EQ(made.error().text,
                      utf8(alt) + ": a shortcut of that name that this build did not make is already there")
                << c.what;
            EXPECT_EQ(testing_files::readFile(plain), plainBefore) << c.what;
            EXPECT_EQ(testing_files::readFile(alt), altBefore) << c.what;
            continue;
        }
        ASSERT_TRUE(made) << c.what << ": " << made.error().text;
        bool beside = std::string(c.wrote) == "alt";
        ASSERT_EQ(made->size(), 1u) << c.what;
        EXPECT_EQ((*made)[0].file, utf8(beside ? alt : plain)) << c.what;
        EXPECT_EQ((*made)[0].beside, beside) << c.what;
        EXPECT_EQ(readLink(beside ? alt : plain), want) << c.what;
        if (beside) {
            EXPECT_EQ(testing_files::readFile(plain), plainBefore) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(alt)) << c.what;
        }
    }
}

// A desktop that cannot be written stops the work with the file and the system's reason.
TEST(Shortcuts, ADesktopThatCannotBeWritten) {
    TempDir d("lnk");
    std::string launcher = utf8(d.write("brackmoor\\Brackmoor.cmd", ""));
    fs::path desk = d.path / "gone";
    auto made = makeShortcuts(utf8(desk), d.str() + "\\brackmoor", {launcher, launcher});
    ASSERT_FALSE(made);
    std::string start = utf8(desk / "Brackmoor.lnk") + ": ";
    EXPECT_TRUE(made.error().text.starts_with(start)) << made.error().text;
    EXPECT_GT(made.error().text.size(), start.size()) << "no reason given";
    EXPECT_FALSE(fs::exists(desk));
}

// The shortcuts are made on a task: desktop() returns before the work is done and the message
// comes through the frame loop, naming a shortcut put beside one not ours.
TEST(Shortcuts, DesktopReportsThroughTheFrameLoop) {
    if (!wintest::underWine()) GTEST_SKIP() << "puts shortcuts on the real desktop; runs in a throwaway Wine prefix";
    auto desk = desktopFolder();
    ASSERT_TRUE(desk) << desk.error().text;
    fs::create_directories(u8path(*desk)); // a fresh Wine prefix may not have made it yet
    TempDir d("lnk");
    App a;
    a.m.Repo = "tamberlyx/brackmoor";
    a.st.Root = d.str();
    std::string name = "Jörg's launcher " + std::to_string(GetCurrentProcessId());
    a.launchers = {utf8(d.write("brackmoor\\" + name + ".cmd", ""))};
    fs::path plain = u8path(*desk + "\\" + name + ".lnk"), alt = u8path(*desk + "\\" + name + " (recomp).lnk");
    struct cleanUp {
        std::vector<fs::path> files;
        ~cleanUp() {
            for (auto& f : files) fs::remove(f);
        }
    } gone{{plain, alt}};

    auto run = [&] {
        a.msg.clear();
        a.desktop();
        EXPECT_EQ(a.msg, "") << "the work was done on the frame loop";
        EXPECT_TRUE(wintest::within(20s, [&] {
            a.Update(input{});
            return !a.msg.empty();
        }));
    };
    run();
    EXPECT_EQ(a.msg, "The shortcuts are on your desktop.");
    EXPECT_EQ(readLink(plain), (linkText{longForm(a.launchers[0]), a.repoDir()}));

    writeLink(plain, "C:\\Store\\Brackmoor.exe", "C:\\Store");
    run();
    EXPECT_EQ(a.msg, "The shortcuts are on your desktop (as \"" + name + " (recomp)\", beside one already there).");
    EXPECT_EQ(readLink(plain), (linkText{"C:\\Store\\Brackmoor.exe", "C:\\Store"}));
    EXPECT_EQ(readLink(alt), (linkText{longForm(a.launchers[0]), a.repoDir()}));
}
