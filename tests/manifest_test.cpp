// Decoding rules of the manifest and the catalogue, and the values derived from a manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "build.h"
#include "detect.h"
#include "files.h"
#include "folders.h"
#include "manifest.h"
#include "paths.h"
#include "utf8.h"

using namespace ostrin;

// Key matching: exact preferred, letter case ignored otherwise, unknown keys and null ignored.
TEST(Decode, KeysNullAndUnknown) {
    auto m = loadManifest(R"({"Title": "A", "REPO": "o/r", "version": 3, "accent": null,
                              "GAME": {"Name": "N", "files": ["x.exe", null]}, "play": "p.*"})");
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->Title, "A");
    EXPECT_EQ(m->Repo, "o/r");
    EXPECT_EQ(m->Accent, "");
    EXPECT_EQ(m->Game.Name, "N");
    EXPECT_EQ(m->Game.Files, (std::vector<std::string>{"x.exe", ""}));
    EXPECT_EQ(m->Play, "p.*");

    // the exact key wins over a case variant, wherever it stands
    for (auto doc : {R"({"title": "exact", "TITLE": "other"})", R"({"TITLE": "other", "title": "exact"})"}) {
        auto e = loadManifest(doc);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Title, "exact") << doc;
    }
}

TEST(Decode, WrongTypesNameTheField) {
    struct {
        const char* doc;
        const char* field;
    } cases[] = {
        {R"({"title": 5})", "title: "},
        {R"({"note": {"windows": ["x"]}})", "note.windows: "},
        {R"({"game": {"files": ["a", 2]}})", "game.files[1]: "},
        {R"({"game": []})", "game: "},
        {R"({"sources": [{"repo": "o/r", "ref": true}]})", "sources[0].ref: "},
        {R"({"setup": {"windows": "powershell"}})", "setup.windows: "},
        {R"({"choices": {}})", "choices: "},
        {R"([1])", "expected an object but found an array"},
    };
    for (auto& c : cases) {
        auto m = loadManifest(c.doc);
        ASSERT_FALSE(m) << c.doc;
        EXPECT_TRUE(m.error().text.starts_with(c.field)) << c.doc << " -> " << m.error().text;
        EXPECT_NE(m.error().text.find("expected"), std::string::npos) << m.error().text;
    }
}

TEST(Decode, SyntaxErrorsAndNull) {
    auto bad = loadManifest(R"({"title": )");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().text.starts_with("[json")) << bad.error().text;
    EXPECT_FALSE(loadManifest(""));
    // null leaves everything as it was: an empty manifest
    auto none = loadManifest("null");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Title, "");

    auto cat = decodeCatalog(R"([{"Repo": "o/a", "title": "A", "platform": "PC"}, null])");
    ASSERT_TRUE(cat);
    ASSERT_EQ(cat->size(), 2u);
    EXPECT_EQ((*cat)[0].Repo, "o/a");
    EXPECT_EQ((*cat)[1].Repo, "");
    auto wrong = decodeCatalog(R"([{"repo": "o/a", "platform": 64}])");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text.substr(0, 13), "[0].platform:");
}

// A number the JSON library cannot hold is a decoding error like any other, never an exception.
TEST(Decode, NumbersOutOfRangeAreErrors) {
    for (auto doc : {R"({"title": 1e400})", R"([{"repo": "o/a", "x": -1e400}])", "1e400"}) {
        auto m = loadManifest(doc);
        ASSERT_FALSE(m) << doc;
        EXPECT_FALSE(m.error().text.starts_with("[json")) << m.error().text;
        EXPECT_FALSE(decodeCatalog(doc)) << doc;
    }
}

TEST(Accent, Table) {
    struct {
        const char* text;
        std::optional<colour> want;
    } cases[] = {
        {"#b8442c", rgb(0xb8442c)},
        {"#B8442C", rgb(0xb8442c)},
        {"b8442c", rgb(0xb8442c)},
        {"#1b8442c", colour{184, 68, 44, 255}},
        {"#fff", colour{0, 15, 255, 255}},
        {"#ffffffff", rgb(0xffffff)},
        {"#0000000000ff", rgb(0x0000ff)},
        {"##b8442c", std::nullopt},
        {"#b8442g", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#100000000", std::nullopt},
        {"#-12", std::nullopt},
        {"#0x12", std::nullopt},
        {" #123", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(parseAccent(c.text), c.want) << c.text;
}

TEST(Manifest, NamePerOSPicked) {
    struct {
        const char* repo;
        const char* name;
    } names[] = {
        {"owner/name", "name"}, {"name", "name"}, {"owner/name/", "name"}, {"owner/name//", "name"}, {"", "."}};
    for (auto& n : names) EXPECT_EQ(repoName(n.repo), n.name) << n.repo;
    manifest m;
    m.Repo = "tamberlyx/brackmoor";
    EXPECT_EQ(m.name(), "brackmoor");

    std::map<std::string, std::string> onlyDefault{{"default", "d"}};
    std::map<std::string, std::string> both{{"default", "d"}, {std::string(osName), "own"}};
    std::map<std::string, std::string> other{{windows ? "linux" : "windows", "x"}};
    EXPECT_EQ(perOS(onlyDefault), "d");
    EXPECT_EQ(perOS(both), "own");
    EXPECT_EQ(perOS(other), "");
    EXPECT_EQ(perOS(std::map<std::string, std::vector<std::string>>{}), std::vector<std::string>{});

    m.Choices = {{"a", "A", ""}, {"b", "B", ""}, {"c", "C", ""}};
    EXPECT_EQ(m.picked({"b", "x", "a"}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.picked({}), std::vector<std::string>{});
}

// A port without a setup for this system says where it builds; one with a setup here (its own or
// the default) or with none at all says nothing (the build's reason covers that).
TEST(Manifest, BuildsElsewhere) {
    const std::string here(osName), away = windows ? "linux" : "windows", awayName = windows ? "Linux" : "Windows";
    const std::vector<std::string> cmd{"setup"};
    struct {
        std::map<std::string, std::vector<std::string>> setup;
        std::string want;
    } cases[] = {
        {{{away, cmd}}, "This port builds on " + awayName + " only."},
        {{{away, cmd}, {"macos", cmd}}, windows ? "This port builds on Linux and macOS only." : "This port builds on macOS and Windows only."},
        {{{away, cmd}, {"macos", cmd}, {"haiku", cmd}, {here, {}}}, windows ? "This port builds on haiku, Linux and macOS only." : "This port builds on haiku, macOS and Windows only."},
        {{{here, cmd}}, ""},
        {{{"default", cmd}}, ""},
        {{{away, cmd}, {"default", cmd}}, ""},
        {{}, ""},
        {{{away, {}}}, ""},
    };
    for (auto& c : cases) {
        manifest m;
        m.Setup = c.setup;
        EXPECT_EQ(m.buildsElsewhere(), c.want) << c.setup.size() << " systems";
    }
}

// The files compiled into the program decode and have the shape the screens rely on.
TEST(Compiled, ManifestAndCatalogue) {
    auto m = loadManifest(launcherJSON());
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->Repo, "tamberlyx/brackmoor");
    EXPECT_EQ(parseAccent(m->Accent), rgb(0xb8442c));
    EXPECT_EQ(m->Game.Files.size(), 2u);
    EXPECT_EQ(m->Game.Registry.size(), 2u);
    auto setup = m->Setup.at("windows");
    ASSERT_EQ(setup.size(), 9u);
    EXPECT_EQ(setup[5], "tools\\setup.ps1");
    EXPECT_EQ(m->Play, m->Title + ".*");
    EXPECT_TRUE(m->Choices.empty());

    auto cat = loadCatalog();
    ASSERT_TRUE(cat) << cat.error().text;
    EXPECT_EQ(cat->size(), 84u);
    for (auto& e : *cat) {
        EXPECT_TRUE(e.Repo.starts_with("tamberlyx/")) << e.Repo;
        EXPECT_FALSE(e.Title.empty());
    }
    // the tab order of these platforms is the picker's test; here: PC by far the most frequent
    auto count = [&](const char* p) { return std::ranges::count(*cat, std::string(p), &entry::Platform); };
    EXPECT_GT(count("PC"), 2 * count("OS"));
}

// Text that is not UTF-8 (from a Steam file, a cut dialog answer) never makes a path helper throw:
// on Windows it becomes U+FFFD, elsewhere a path keeps its bytes exactly.
TEST(Paths, TextThatIsNotUtf8) {
    struct {
        std::string utf8;
        std::u16string utf16;
        std::string back; // utf8 after the round trip
    } cases[] = {
        {"plain", u"plain", "plain"},
        {"Pok\xc3\xa9mon \xf0\x9f\x8e\xae", u"Pok\u00e9mon \U0001F3AE", "Pok\xc3\xa9mon \xf0\x9f\x8e\xae"},
        {"a\xff" "b", u"a\uFFFDb", "a\xef\xbf\xbd" "b"},
        {"cut \xe2\x82", u"cut \uFFFD\uFFFD", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // an encoded surrogate
    };
    for (auto& c : cases) {
        EXPECT_EQ(utf16Of(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf8Of(c.utf16), c.back) << c.utf8;
    }
    EXPECT_EQ(utf8Of(u"lone \xD800 high, lone \xDC00 low"), "lone \xef\xbf\xbd high, lone \xef\xbf\xbd low");

    const std::string bad = "games/\xff\xfe/Game.exe";
    EXPECT_FALSE(files::isDir(bad));
    EXPECT_FALSE(files::fileExists(bad));
    EXPECT_EQ(cleanFolder("games/\xff/"), windows ? "games\\\xef\xbf\xbd" : "games/\xff");
    EXPECT_EQ(fromPath(toPath("x\xff")), windows ? "x\xef\xbf\xbd" : "x\xff");
}
