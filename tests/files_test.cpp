// The file layer on both systems: a new file never takes a name that exists, a link where a file
// goes is replaced and never written through, the replace-by-rename, and the start-up clean-up of
// temporary archives a crash left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "app.h"
#include "files.h"
#include "net/fetch.h"
#include "paths.h"
#include "platform/env.h"
#include "scratch.h"
#include "state.h"
#include "tests/test_files.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_files::readFile;

namespace {

struct Files : ::testing::Test {
    fs::path dir = testDir("files");
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

} // namespace

TEST_F(Files, CreateNewNeverTakesAName) {
    fs::path p = dir / toPath("n\xc3\xa9w.zip");
    auto made = files::createNew(p);
    ASSERT_TRUE(made && *made);
    ASSERT_TRUE((*made)->write("first "));
    ASSERT_TRUE((*made)->rewind());
    ASSERT_TRUE((*made)->write("second"));
    ASSERT_TRUE((*made)->close());
    EXPECT_EQ(readFile(p), "second");

    auto again = files::createNew(p); // the name is taken now: nothing, and the file is untouched
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    fs::create_directory(dir / "folder");
    auto folder = files::createNew(dir / "folder");
    EXPECT_TRUE(!folder || !*folder);
    EXPECT_EQ(readFile(p), "second");

    auto missing = files::createNew(dir / "no" / "such.zip");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.starts_with(fromPath(dir / "no" / "such.zip") + ": "));
}

TEST_F(Files, ReplaceAndRename) {
    fs::path target = dir / "state.json", tmp = dir / "state.json.tmp";
    std::ofstream(target) << "old";
    auto f = files::replace(tmp);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("new"));
    ASSERT_TRUE(f->close());
    ASSERT_TRUE(files::renameOver(tmp, target));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(files::kindOf(target), files::kind::file);
    EXPECT_EQ(files::kindOf(dir), files::kind::folder);
    EXPECT_EQ(files::kindOf(dir / "none"), files::kind::missing);

    auto r = files::renameOver(dir / "none", target);
    ASSERT_FALSE(r);
    EXPECT_EQ(readFile(target), "new");
}

// A link where a file is written is replaced by the file; what it led to stays as it was. (Wine shows
// links to files as plain files, so this runs where links are the system's own.)
TEST_F(Files, ReplaceNeverWritesThroughALink) {
    if constexpr (windows) GTEST_SKIP() << "Wine does not show links to files as reparse points";
    std::ofstream(dir / "precious.txt") << "precious";
    fs::create_symlink(dir / "precious.txt", dir / "a.txt");
    auto f = files::replace(dir / "a.txt", 0755);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("from the archive"));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(files::kindOf(dir / "a.txt"), files::kind::file);
    EXPECT_EQ(readFile(dir / "a.txt"), "from the archive");
    EXPECT_EQ(readFile(dir / "precious.txt"), "precious");
    EXPECT_EQ(fs::status(dir / "a.txt").permissions() & fs::perms::all, fs::perms(0755)); // exactly, no umask
}

// A file written before goes on from its end, and a rewind still empties it; a folder, a missing
// name or a link (where links are the system's own) is never reopened.
TEST_F(Files, ReopenGoesOnFromTheEnd) {
    std::ofstream(dir / "part.zip", std::ios::binary) << "12345";
    auto r = files::reopen(dir / "part.zip");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, 5u);
    ASSERT_TRUE(r->out.write("678"));
    ASSERT_TRUE(r->out.close());
    EXPECT_EQ(readFile(dir / "part.zip"), "12345678");
    r = files::reopen(dir / "part.zip");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->out.rewind());
    ASSERT_TRUE(r->out.write("a"));
    ASSERT_TRUE(r->out.close());
    EXPECT_EQ(readFile(dir / "part.zip"), "a");

    EXPECT_FALSE(files::reopen(dir / "none"));
    EXPECT_FALSE(files::reopen(dir));
    if constexpr (!windows) { // Wine shows links to files as plain files
        fs::create_symlink(dir / "part.zip", dir / "link.zip");
        EXPECT_FALSE(files::reopen(dir / "link.zip"));
        EXPECT_EQ(readFile(dir / "part.zip"), "a");
    }
}

// An environment variable set for the length of a scope.
struct scopedEnv {
    const char* name;
    std::optional<std::string> before = getEnv(name);
    scopedEnv(const char* n, const std::string& value) : name(n) { setEnv(n, value); }
    ~scopedEnv() { before ? setEnv(name, *before) : unsetEnv(name); }
};

// At start-up this program's own temporary archives a day old go; younger ones (a download under
// way in another window) and other files, a player's own "recomp-mine.zip" among them, stay.
TEST_F(Files, StaleDownloadsRemoved) {
    scopedEnv tmp(windows ? "TMP" : "TMPDIR", fromPath(dir));
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    for (const char* name : {"recomp-1.zip", "recomp-2.zip", "other-3.zip", "recomp-4.txt", "recomp-mine.zip"}) {
        std::ofstream(dir / name) << "x";
        if (std::string(name) != "recomp-2.zip") fs::last_write_time(dir / name, old);
    }
    removeStaleDownloads();
    EXPECT_FALSE(fs::exists(dir / "recomp-1.zip"));
    for (const char* name : {"recomp-2.zip", "other-3.zip", "recomp-4.txt", "recomp-mine.zip"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// The state file is replaced whole or not at all; a failure reaches the player's message line.
TEST_F(Files, SaveFailureIsTold) {
    std::ofstream(dir / "file") << "x";
    scopedEnv config(windows ? "AppData" : "XDG_CONFIG_HOME", fromPath(dir)); // the failure's log line
    App a;
    a.stPath = fromPath(dir / "file" / "brackmoor.json"); // a file where the folder must be
    EXPECT_FALSE(a.save());
    EXPECT_TRUE(a.msg.starts_with("Could not save the settings: ")) << a.msg;
    a.stPath = fromPath(dir / "brackmoor.json");
    a.msg.clear();
    EXPECT_TRUE(a.save());
    EXPECT_EQ(a.msg, "");
    EXPECT_EQ(readFile(dir / "brackmoor.json"), encodeState(a.st));
}

// The build folder's lock: one holder at a time, let go when the hold goes, and never taken
// through a link or, without create, made where no file is.
TEST_F(Files, LockHasOneHolder) {
    fs::path p = dir / "build.lock";
    auto missing = files::tryLock(p, false);
    EXPECT_FALSE(missing); // no file, and none made
    EXPECT_FALSE(fs::exists(p));

    auto first = files::tryLock(p);
    ASSERT_TRUE(first && *first) << (first ? "held" : first.error().text);
    for (bool create : {true, false}) {
        auto second = files::tryLock(p, create);
        ASSERT_TRUE(second) << second.error().text;
        EXPECT_FALSE(*second) << "create " << create;
    }
    // moved, it is still the one hold
    files::lock moved = std::move(**first);
    EXPECT_FALSE(**first);
    auto again = files::tryLock(p);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);

    moved = files::lock();
    auto after = files::tryLock(p, false);
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_TRUE(*after && **after);

    if constexpr (!windows) { // Wine shows no link to a file as a reparse point (README)
        fs::create_symlink(dir / "elsewhere", dir / "link.lock");
        EXPECT_FALSE(files::tryLock(dir / "link.lock"));
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    }
}
