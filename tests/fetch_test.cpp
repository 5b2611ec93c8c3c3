// Unpacking hostile and ordinary archives, and downloading them from a local server: status errors,
// redirects, cancelling a slow transfer, and no temporary file left behind on any way out.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <unistd.h>

#include "child.h"
#include "fatal.h"
#include "httpd.h"
#include "net/fetch.h"
#include "net/unzip.h"
#include "scratch.h"
#include "tests/test_files.h"
#include "zipper.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_files::readFile;
using testing_zip::item;

namespace {

struct Dirs : ::testing::Test {
    fs::path dir = testDir("fetch");
    fs::path dest = dir / "D", tmp = dir / "tmp", zip = dir / "a.zip";
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1); // the launcher log, kept release lists
        // retries at once, and a second of silence counts as a stall
        fetchTiming.retryWaits = {ms(20), ms(20), ms(20)};
        fetchTiming.silence = std::chrono::seconds(1);
    }
    void TearDown() override {
        fetchTiming = {};
        unsetenv("TMPDIR");
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir);
    }
    using ms = std::chrono::milliseconds;
    fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }
    bool tmpEmpty() { return fs::is_empty(tmp); }
};

std::string archive(const std::vector<item>& items, const fs::path& at) {
    EXPECT_TRUE(testing_zip::write(at.string(), items));
    return readFile(at.string());
}

} // namespace

TEST_F(Dirs, UnpacksBelowTheTopFolder) {
    testing_zip::write(zip.string(), {{"top/", "", 0040755},
                                      {"top/a.txt", "a"},
                                      {"top/tools/run.sh", "#!/bin/sh\n", 0100755},
                                      {"root.txt", "skipped"},
                                      {"top/link", "a.txt", 0120777},
                                      {"top/keep/", "", 0040755}});
    ASSERT_TRUE(unzip(zip.string(), dest.string()));
    EXPECT_EQ(readFile((dest / "a.txt").string()), "a");
    EXPECT_EQ(mode(dest / "a.txt"), fs::perms(0644));
    EXPECT_EQ(mode(dest / "tools/run.sh"), fs::perms(0755));
    EXPECT_EQ(mode(dest / "tools"), fs::perms(0755));
    EXPECT_TRUE(fs::is_directory(dest / "keep"));
    EXPECT_FALSE(fs::exists(dest / "top"));
    EXPECT_FALSE(fs::exists(dest / "root.txt"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "link")));

    // again, over what is there: files replaced, extra files kept
    std::ofstream(dest / "extra.txt") << "mine";
    testing_zip::write(zip.string(), {{"top/a.txt", "new"}});
    ASSERT_TRUE(unzip(zip.string(), dest.string()));
    EXPECT_EQ(readFile((dest / "a.txt").string()), "new");
    EXPECT_EQ(readFile((dest / "extra.txt").string()), "mine");
}

TEST_F(Dirs, RefusesEntriesThatLeaveTheFolder) {
    struct {
        const char* name;
    } cases[] = {{"top/../evil.txt"}, {"top/a/../../evil.txt"},    {"top//etc/evil.txt"},
                 {"top/C:/evil.txt"}, {"top/a\\..\\..\\evil.txt"}, {"top/./"}};
    for (auto& c : cases) {
        fs::remove_all(dest);
        testing_zip::write(zip.string(), {{"top/first.txt", "1"}, {c.name, "x"}, {"top/after.txt", "2"}});
        auto r = unzip(zip.string(), dest.string());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text, std::string(c.name) + ": a path outside the folder");
        EXPECT_TRUE(fs::exists(dest / "first.txt")) << c.name; // what came before stays
        EXPECT_FALSE(fs::exists(dest / "after.txt")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "evil.txt")) << c.name;
    }
}

// A link already in the folder (left by an earlier run, or planted) is replaced, never written
// through; a folder link that leads outside stops the unpacking.
TEST_F(Dirs, NeverWritesThroughLinks) {
    fs::create_directories(dest);
    std::ofstream(dir / "outside.txt") << "precious";
    fs::create_symlink(dir / "outside.txt", dest / "a.txt");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dest / "sub");
    testing_zip::write(zip.string(), {{"top/a.txt", "from the archive"}});
    ASSERT_TRUE(unzip(zip.string(), dest.string()));
    EXPECT_EQ(readFile((dir / "outside.txt").string()), "precious");
    EXPECT_FALSE(fs::is_symlink(dest / "a.txt"));
    EXPECT_EQ(readFile((dest / "a.txt").string()), "from the archive");

    // nothing is made through the link: not the file, not a folder entry, not the folders on the way
    for (const char* name : {"top/sub/b.txt", "top/sub/made/", "top/sub/made/b.txt"}) {
        testing_zip::write(zip.string(), {{name, "x", std::string(name).ends_with('/') ? 0040755u : 0100644u}});
        auto r = unzip(zip.string(), dest.string());
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text, std::string(name) + ": a path outside the folder");
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << name;
    }
    // a link that stays inside is a folder like any other
    fs::create_directory(dest / "keep");
    fs::create_directory_symlink("keep", dest / "alias");
    testing_zip::write(zip.string(), {{"top/alias/deeper/c.txt", "c"}});
    ASSERT_TRUE(unzip(zip.string(), dest.string()));
    EXPECT_EQ(readFile((dest / "keep/deeper/c.txt").string()), "c");
}

// The uncompressed size in every local and central header of the archive's bytes becomes size.
void declareSize(std::string& bytes, std::uint32_t size) {
    for (auto [sig, at] : {std::pair{std::string("PK\3\4"), 22}, std::pair{std::string("PK\1\2"), 24}})
        for (auto p = bytes.find(sig); p != std::string::npos; p = bytes.find(sig, p + 4))
            for (int b = 0; b < 4; ++b) bytes[p + at + b] = char(size >> (8 * b));
}

// An entry that inflates past the size the archive declares for it stops there; an archive that
// declares more than any port needs is refused before anything is written.
TEST_F(Dirs, SizesTheArchiveDeclares) {
    testing_zip::write(zip.string(), {{"top/zeros.bin", std::string(50 << 20, '\0')}});
    std::string bytes = readFile(zip.string());
    declareSize(bytes, 1024);
    auto r = unzipMemory(bytes, dest.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "top/zeros.bin: larger than the size the archive gives for it");
    EXPECT_LE(fs::file_size(dest / "zeros.bin"), 1024u);

    std::vector<item> many;
    for (char c = 'a'; c < 'f'; ++c) many.push_back({std::string("top/") + c, "x"});
    testing_zip::write(zip.string(), many);
    bytes = readFile(zip.string());
    declareSize(bytes, 0xfffffffe); // 4 GB each, 20 GB in all
    fs::remove_all(dest);
    r = unzipMemory(bytes, dest.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the archive would unpack to more than 16 GB, more than any port's sources need");
    EXPECT_FALSE(fs::exists(dest / "a"));
}

// A file or folder that cannot be made is reported with the system's own reason.
TEST_F(Dirs, SystemErrorsNameTheirCause) {
    struct {
        item entry;
        std::function<void()> prepare;
        std::string want; // the end of the message
    } cases[] = {
        {{"top/taken", "x"}, [&] { fs::create_directories(dest / "taken"); }, "taken: Is a directory"},
        {{"top/file/inner.txt", "x"}, [&] { std::ofstream(dest / "file") << "f"; }, "file: File exists"},
        {{"top/" + std::string(300, 'n'), "x"}, [] {}, ": File name too long"},
    };
    for (auto& c : cases) {
        fs::remove_all(dest);
        fs::create_directories(dest);
        c.prepare();
        testing_zip::write(zip.string(), {c.entry});
        auto r = unzip(zip.string(), dest.string());
        ASSERT_FALSE(r) << c.entry.name;
        EXPECT_TRUE(r.error().text.ends_with(c.want)) << r.error().text;
    }
}

TEST_F(Dirs, BrokenArchives) {
    // a stored entry whose bytes were changed fails its checksum
    testing_zip::write(zip.string(), {{"top/a.txt", "0123456789abcdef", 0100644, true}});
    std::string bytes = readFile(zip.string());
    bytes[bytes.find("0123456789abcdef") + 3] = 'X';
    std::ofstream(zip, std::ios::binary) << bytes;
    auto r = unzip(zip.string(), dest.string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("CRC"), std::string::npos) << r.error().text;

    std::ofstream(zip) << "not a zip at all";
    EXPECT_FALSE(unzip(zip.string(), dest.string()));
}

// What git archive makes of a small repository, as the web host serves it: every file back with
// its bytes and execute bit, the link skipped. One file deflates to more than one read's piece.
TEST_F(Dirs, GitArchive) {
    fs::path repo = dir / "repo";
    fs::create_directories(repo / "src/deep");
    std::ofstream(repo / "README.md") << "# port\n";
    std::ofstream(repo / "build.sh") << "#!/bin/sh\nmake\n";
    fs::permissions(repo / "build.sh", fs::perms(0755));
    std::string noisy;
    std::uint64_t x = 42;
    for (int i = 0; i < 700000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        noisy += char(i % 64 == 63 ? '\n' : 'a' + (x >> 59) % 26);
    }
    std::ofstream(repo / "src/deep/noisy.txt") << noisy;
    std::ofstream(repo / "src/empty.txt");
    fs::create_symlink("README.md", repo / "link");
    std::string git = "git -C '" + repo.string() + "' ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git +
                           "-c user.name=t -c user.email=t@example.org commit -q -m port && " + git +
                           "archive --format=zip --prefix=port-main/ -o '" + zip.string() + "' HEAD")
                              .c_str()),
              0);
    ASSERT_GT(fs::file_size(zip), 300000u); // the noisy file is more than one piece of input

    ASSERT_TRUE(unzip(zip.string(), dest.string()));
    for (const char* f : {"README.md", "build.sh", "src/deep/noisy.txt", "src/empty.txt"})
        EXPECT_EQ(readFile((dest / f).string()), readFile((repo / f).string())) << f;
    EXPECT_EQ(mode(dest / "build.sh"), fs::perms(0755));
    EXPECT_EQ(mode(dest / "README.md"), fs::perms(0644));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "link")));
    EXPECT_FALSE(fs::exists(dest / ".git"));
}

// The server's port is the test build's web host (tests/CMakeLists.txt); these tests hold a lock on it.
TEST_F(Dirs, DownloadsStatusRedirectAndGit) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    srv.route("/o/r/archive/main.zip", {.status = 302, .reason = "Found", .location = "/o/r/archive/v1.zip"});
    srv.route("/o/r/archive/v1.zip", {.body = archive({{"r-v1/a.txt", "a"}}, dir / "v1.zip")});

    ASSERT_TRUE(fetch({}, "o/r", "main", dest.string()));
    EXPECT_EQ(readFile((dest / "a.txt").string()), "a");
    EXPECT_TRUE(tmpEmpty());
    // every request, the redirect's too, names the program and its version
    EXPECT_EQ(srv.agents(), (std::vector<std::string>{"ostrin-launcher/v1.0.0", "ostrin-launcher/v1.0.0"}));

    auto r = fetch({}, "o/missing", "main", dest.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "downloading o/missing: 404 Not Found");
    srv.route("/o/odd/archive/main.zip", {.status = 418, .reason = "I Am Short And Stout", .body = "no"});
    EXPECT_EQ(fetch({}, "o/odd", "main", dest.string()).error().text, "downloading o/odd: 418 I Am Short And Stout");
    EXPECT_TRUE(tmpEmpty());

    // a working copy is left alone: not even asked for
    fs::create_directories(dest / ".git");
    auto before = srv.asked().size();
    EXPECT_TRUE(fetch({}, "o/r", "main", dest.string()));
    EXPECT_EQ(srv.asked().size(), before);
}

TEST_F(Dirs, CancelDuringASlowTransfer) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    // about 20 seconds in all
    testing_httpd::answer slow{.body = std::string(400 * 1024, 'z'), .slow = true};
    srv.route("/o/r/archive/main.zip", slow);
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(tmpEmpty()); // the transfer is under way
        // a close ends the program without waiting for the download: its archive goes all the same
        leaving();
        EXPECT_TRUE(tmpEmpty());
        stop.request_stop();
    });
    auto r = fetch(stop.get_token(), "o/r", "main", dest.string());
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("downloading o/r: ")) << r.error().text;
    EXPECT_TRUE(tmpEmpty());
}

TEST_F(Dirs, NoServer) {
    // nothing listens on the port: the client's own error, unwrapped
    auto r = fetch({}, "o/r", "main", dest.string());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text.starts_with("downloading")) << r.error().text;
    EXPECT_TRUE(tmpEmpty());
}

TEST(Releases, Newer) {
    struct {
        const char* list;
        const char* version;
        std::pair<std::string, std::string> want;
    } cases[] = {
        {R"([{"tag_name": "v2", "html_url": "https://x/v2"}, {"tag_name": "v1"}])", "v1", {"v2", "https://x/v2"}},
        {R"([{"tag_name": "v1", "html_url": "https://x/v1"}])", "v1", {}},
        {R"([{"tag_name": "v3", "draft": true}, {"tag_name": "v1"}])", "v1", {}},
        {R"([{"tag_name": "v0.9", "html_url": "u"}])", "v1", {"v0.9", "u"}}, // any other tag is "newer"
        {R"([{"draft": true}, {"draft": true}, {"draft": true}, {"draft": true}, {"draft": true}])", "", {}},
        {R"({"message": "Not Found"})", "v1", {}},
        {R"(not json)", "v1", {}},
        {R"([{"tag_name": "v2", "id": 1e400}])", "v1", {}},
        {R"([])", "v1", {}},
        {R"([{"tag_name": "v2", "draft": "yes", "extra": 1}])", "v1", {"v2", ""}}, // a wrong type leaves its field
    };
    for (auto& c : cases) EXPECT_EQ(newer(c.list, c.version), c.want) << c.list;
}

TEST_F(Dirs, ReleasesFromTheServer) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    const std::string api = "http://127.0.0.1:47821/api/repos/", raw = "http://127.0.0.1:47821/raw/";
    srv.route("/api/repos/o/r/releases?per_page=5",
              {.body = R"([{"tag_name": "v2", "html_url": "https://example.org/v2", "draft": false}])"});
    srv.route("/raw/o/r/v2/launcher/launcher.json", {.body = R"({"title": "R", "repo": "o/r"})"});
    EXPECT_EQ(latest("o/r", "v1").value(), std::make_pair(std::string("v2"), std::string("https://example.org/v2")));
    EXPECT_EQ(latest("o/r", "v2").value(), std::make_pair(std::string(), std::string()));
    auto r = release("o/r");
    ASSERT_FALSE(r.err) << r.err->text;
    EXPECT_EQ(r.tag, "v2");
    EXPECT_EQ(r.m.Title, "R");

    // the rate limit's answer: nothing offered, and the pick names the address and the status
    srv.route("/api/repos/o/limited/releases?per_page=5",
              {.status = 403, .reason = "Forbidden", .body = R"({"message": "rate"})"});
    EXPECT_EQ(latest("o/limited", "v1").error().text, api + "o/limited/releases?per_page=5: 403 Forbidden");
    EXPECT_EQ(release("o/limited").err->text, api + "o/limited/releases?per_page=5: 403 Forbidden");

    srv.route("/api/repos/o/drafts/releases?per_page=5", {.body = R"([{"tag_name": "v9", "draft": true}])"});
    EXPECT_EQ(release("o/drafts").err->text, "o/drafts has no release yet");

    srv.route("/api/repos/o/nofile/releases?per_page=5", {.body = R"([{"tag_name": "v1"}])"});
    EXPECT_EQ(release("o/nofile").err->text, raw + "o/nofile/v1/launcher/launcher.json: 404 Not Found");

    srv.route("/api/repos/o/partial/releases?per_page=5", {.body = R"([{"tag_name": "v1"}])"});
    srv.route("/raw/o/partial/v1/launcher/launcher.json", {.body = R"({"title": "P", "play": 5})"});
    auto p = release("o/partial");
    ASSERT_TRUE(p.err);
    EXPECT_EQ(p.err->text, "play: expected a string but found a number");
    EXPECT_EQ(p.tag, "v1");
    EXPECT_EQ(p.m.Title, "P");
}

// An answer that says the API's limit is used up is told in words, with the local time it resets.
TEST(Releases, RateLimitInWords) {
    auto at = [](int code, const char* remaining, const char* reset) {
        httpStatus s{.code = code, .text = std::to_string(code)};
        if (remaining) s.headers["x-ratelimit-remaining"] = remaining;
        if (reset) s.headers["x-ratelimit-reset"] = reset;
        return rateLimited(s);
    };
    std::time_t reset = 1800000000; // a known instant, in this machine's zone
    std::tm local{};
    localtime_r(&reset, &local);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", &local);
    const std::string used = "GitHub's limit of requests from this network is used up";
    EXPECT_EQ(at(403, "0", "1800000000"), used + "; it resets at " + hhmm + ".");
    EXPECT_EQ(at(429, "0", "1800000000"), used + "; it resets at " + hhmm + ".");
    EXPECT_EQ(at(403, "0", nullptr), used + ".");
    EXPECT_EQ(at(403, "0", "soon"), used + ".");
    EXPECT_EQ(at(403, "12", "1800000000"), std::nullopt); // a 403 for another reason
    EXPECT_EQ(at(403, nullptr, nullptr), std::nullopt);
    EXPECT_EQ(at(404, "0", "1800000000"), std::nullopt);
}
