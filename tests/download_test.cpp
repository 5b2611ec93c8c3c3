// Downloads and release lists on a bad network, against the local server, on every system (libcurl
// on Linux, WinHTTP under Wine): retries and their limit, a resume at the right byte, a resume
// refused when the archive changed, a stall, a cancel while a retry waits, GitHub's used-up limit,
// the token for the GitHub hosts only, and release lists kept with their ETag.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "httpd.h"
#include "net/fetch.h"
#include "platform/env.h"
#include "scratch.h"
#include "tests/test_files.h"

using namespace ostrin;
namespace fs = std::filesystem;
using testing_files::readFile;
using ms = std::chrono::milliseconds;

namespace {

// A zip archive of stored files, as small as a writer can be: each file's local header and data,
// then the central directory. Enough for archives the reader must unpack whole.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out, central;
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xff), s += char(v >> 8 & 0xff); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xffff), u16(s, v >> 16); };
    for (const auto& [name, data] : files) {
        std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        std::uint32_t offset = std::uint32_t(out.size());
        u32(out, 0x04034b50), u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
        u32(out, crc), u32(out, std::uint32_t(data.size())), u32(out, std::uint32_t(data.size()));
        u16(out, unsigned(name.size())), u16(out, 0);
        out += name + data;
        u32(central, 0x02014b50), u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0);
        u16(central, 0), u16(central, 0x21), u32(central, crc), u32(central, std::uint32_t(data.size()));
        u32(central, std::uint32_t(data.size())), u16(central, unsigned(name.size())), u16(central, 0);
        u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0), u32(central, offset);
        central += name;
    }
    std::uint32_t at = std::uint32_t(out.size());
    out += central;
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, unsigned(files.size())), u16(out, unsigned(files.size()));
    u32(out, std::uint32_t(central.size())), u32(out, at), u16(out, 0);
    return out;
}

// An archive of about 300 KB that cannot shrink, so a transfer can break well inside it.
std::string bigArchive(char seed) {
    std::string noise(300 * 1024, '\0');
    std::uint32_t x = 0x9e3779b9u ^ std::uint32_t(seed);
    for (char& c : noise) x = x * 1664525u + 1013904223u, c = char(x >> 24);
    return storedZip({{"r-main/noise.bin", noise}, {"r-main/seed.txt", std::string(1, seed)}});
}

// Folders of its own: the download's temporary file, the unpacked archive, and the configuration
// folder (the launcher log, kept release lists), on every system. Retries come at once, and a
// second of silence is a stall.
struct Net : ::testing::Test {
    fs::path dir = testDir("download");
    fs::path dest = dir / "D", tmp = dir / "tmp", cfg = dir / "cfg";
    std::map<std::string, std::optional<std::string>> saved; // the variables as they were
    void set(const std::string& name, const fs::path& value) {
        if (!saved.contains(name)) saved[name] = getEnv(name);
        setEnv(name, value.string());
    }
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(tmp);
        for (const char* v : {"TMPDIR", "TMP", "TEMP"}) set(v, tmp);
        for (const char* v : {"XDG_CONFIG_HOME", "AppData"}) set(v, cfg);
        fetchTiming.retryWaits = {ms(20), ms(20), ms(20)};
        fetchTiming.silence = std::chrono::seconds(1);
    }
    void TearDown() override {
        fetchTiming = {};
        for (auto& [name, value] : saved) value ? setEnv(name, *value) : unsetEnv(name);
        for (const char* v : {"GITHUB_TOKEN", "GH_TOKEN"}) unsetEnv(v);
        fs::remove_all(dir);
    }
    bool tmpEmpty() { return fs::is_empty(tmp); }
};

struct fetched {
    Result<void> result;
    std::vector<std::string> retries;
    std::uint64_t lastGot = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0; // bytes of archive received in all tries (a restart counts again)
};

// keptBytes: the part of the archive kept from an earlier attempt, which is not received again.
fetched fetchWithEvents(const std::string& dest, std::stop_token stop = {}, const std::string& keep = {},
                        std::uint64_t keptBytes = 0) {
    fetched f;
    f.lastGot = keptBytes;
    fetchEvents ev;
    ev.retry = [&](const std::string& line) { f.retries.push_back(line); };
    ev.progress = [&](std::uint64_t got, std::optional<std::uint64_t> total) {
        f.received += got >= f.lastGot ? got - f.lastGot : got;
        f.lastGot = got, f.total = total;
    };
    f.result = fetch(stop, "o/r", "main", dest, ev, keep);
    return f;
}

} // namespace

// Answers that may pass are tried again up to three times, each retry told in one line; other
// answers fail at once.
TEST_F(Net, RetriesWhatMayPassThenGivesUp) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    const std::string path = "/o/r/archive/main.zip";
    testing_httpd::answer ok{.body = storedZip({{"r-main/a.txt", "a"}})};
    auto status = [](int code, const char* reason) { return testing_httpd::answer{.status = code, .reason = reason}; };

    srv.route(path,
              {status(503, "Service Unavailable"), status(429, "Too Many Requests"), status(502, "Bad Gateway"), ok});
    fetched f = fetchWithEvents(dest.string());
    ASSERT_TRUE(f.result) << f.result.error().text;
    EXPECT_EQ(readFile((dest / "a.txt").string()), "a");
    EXPECT_EQ(f.retries, (std::vector<std::string>{"503 Service Unavailable; trying again in 1 s (1 of 3)",
                                                   "429 Too Many Requests; trying again in 1 s (2 of 3)",
                                                   "502 Bad Gateway; trying again in 1 s (3 of 3)"}));
    EXPECT_EQ(srv.asked().size(), 4u);

    // a fourth failure ends it, with the last answer
    srv.route(path, {status(500, "Internal Server Error"), status(504, "Gateway Timeout")});
    f = fetchWithEvents(dest.string());
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.result.error().text, "downloading o/r: 504 Gateway Timeout");
    EXPECT_EQ(f.retries.size(), 3u);
    EXPECT_EQ(srv.asked().size(), 8u);

    // the server's Retry-After (in seconds) holds over a shorter wait of our own
    testing_httpd::answer later{.status = 503, .reason = "Service Unavailable", .headers = {{"Retry-After", "1"}}};
    srv.route(path, {later, ok});
    auto began = std::chrono::steady_clock::now();
    f = fetchWithEvents(dest.string());
    ASSERT_TRUE(f.result) << f.result.error().text;
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(950));
    EXPECT_EQ(f.retries, (std::vector<std::string>{"503 Service Unavailable; trying again in 1 s (1 of 3)"}));

    // nothing that says the request itself is wrong is tried again
    for (auto [code, reason] : {std::pair{404, "Not Found"}, {403, "Forbidden"}, {401, "Unauthorized"}}) {
        srv.route(path, status(code, reason));
        f = fetchWithEvents(dest.string());
        EXPECT_EQ(f.result.error().text, "downloading o/r: " + std::to_string(code) + " " + reason);
        EXPECT_TRUE(f.retries.empty()) << code;
    }
    EXPECT_EQ(srv.asked().size(), 13u);
    EXPECT_TRUE(tmpEmpty());
}

// A transfer that breaks off goes on from where it stopped when the server offers ranges of the
// same archive, and starts again when the archive changed in between.
TEST_F(Net, ResumesABrokenTransfer) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    const std::string path = "/o/r/archive/main.zip";
    std::string a = bigArchive('a'), b = bigArchive('b');
    auto served = [](const std::string& body, const char* etag, long breakAt = -1) {
        return testing_httpd::answer{
            .body = body, .stallAfter = breakAt, .hangUp = breakAt >= 0, .headers = {{"ETag", etag}}, .ranges = true};
    };

    srv.route(path, {served(a, "\"a\"", 100000), served(a, "\"a\"", 200000), served(a, "\"a\"")});
    fetched f = fetchWithEvents(dest.string());
    ASSERT_TRUE(f.result) << f.result.error().text;
    EXPECT_EQ(readFile((dest / "seed.txt").string()), "a");
    ASSERT_EQ(f.retries.size(), 2u);
    // the reason in words first, so that a line cut to fit still says it
    EXPECT_EQ(f.retries[0], "The connection to GitHub broke off; trying again in 1 s (1 of 3), from byte 100000");
    auto asked = srv.requests();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(testing_httpd::server::header(asked[0], "range"), "");
    // the second try asks for the rest from byte 100000, the third from where the second broke off
    EXPECT_EQ(testing_httpd::server::header(asked[1], "range"), "bytes=100000-");
    EXPECT_EQ(testing_httpd::server::header(asked[1], "if-range"), "\"a\"");
    EXPECT_EQ(testing_httpd::server::header(asked[2], "range"), "bytes=300000-");
    EXPECT_EQ(f.lastGot, a.size());
    EXPECT_EQ(f.total, a.size());
    EXPECT_EQ(f.received, a.size()); // nothing came twice

    // the archive changed under the same address: the server sends the new one whole
    fs::remove_all(dest);
    srv.route(path, {served(a, "\"a\"", 100000), served(b, "\"b\"")});
    f = fetchWithEvents(dest.string());
    ASSERT_TRUE(f.result) << f.result.error().text;
    EXPECT_EQ(readFile((dest / "seed.txt").string()), "b");
    EXPECT_EQ(f.lastGot, b.size());
    EXPECT_EQ(f.received, 100000 + b.size());

    // without ranges on offer it starts again too
    fs::remove_all(dest);
    testing_httpd::answer plain{.body = a, .stallAfter = 100000, .hangUp = true};
    srv.route(path, {plain, testing_httpd::answer{.body = a}});
    auto before = srv.requests().size();
    f = fetchWithEvents(dest.string());
    ASSERT_TRUE(f.result) << f.result.error().text;
    EXPECT_EQ(readFile((dest / "seed.txt").string()), "a");
    EXPECT_EQ(testing_httpd::server::header(srv.requests()[before + 1], "range"), "");
    EXPECT_TRUE(tmpEmpty());
}

// A download that failed part way is kept beside the folder with its identity, and the next
// attempt goes on from its last byte (Range with If-Range); a changed archive comes whole.
TEST_F(Net, TryAgainGoesOnFromTheKeptArchive) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    const std::string path = "/o/r/archive/main.zip";
    const std::string keep = (dir / "D.partial.zip").string(), id = keep + ".json";
    std::string a = bigArchive('a'), b = bigArchive('b');
    auto served = [](const std::string& body, const char* etag, long breakAt = -1) {
        return testing_httpd::answer{
            .body = body, .stallAfter = breakAt, .hangUp = breakAt >= 0, .headers = {{"ETag", etag}}, .ranges = true};
    };
    // every try of the first attempt breaks off 50000 bytes further on
    auto broken = [&](const std::string& body, const char* etag) {
        return std::vector<testing_httpd::answer>(4, served(body, etag, 50000));
    };

    srv.route(path, broken(a, "\"a\""));
    fetched f = fetchWithEvents(dest.string(), {}, keep);
    ASSERT_FALSE(f.result);
    EXPECT_EQ(readFile(keep), a.substr(0, 200000));
    EXPECT_EQ(readFile(id),
              R"({"address":"http://127.0.0.1:47821/o/r/archive/main.zip","validator":"\"a\"","bytes":200000})");
    EXPECT_TRUE(tmpEmpty()); // kept in the build folder, not the temporary one

    srv.route(path, served(a, "\"a\""));
    auto before = srv.requests().size();
    f = fetchWithEvents(dest.string(), {}, keep, 200000);
    ASSERT_TRUE(f.result) << f.result.error().text;
    EXPECT_EQ(readFile((dest / "seed.txt").string()), "a");
    auto asked = srv.requests();
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_EQ(testing_httpd::server::header(asked[before], "range"), "bytes=200000-");
    EXPECT_EQ(testing_httpd::server::header(asked[before], "if-range"), "\"a\"");
    EXPECT_EQ(f.received, a.size() - 200000); // nothing came twice
    EXPECT_EQ(f.total, a.size());             // the size from Content-Range
    EXPECT_FALSE(fs::exists(keep));           // unpacked: nothing is kept
    EXPECT_FALSE(fs::exists(id));

    // the archive changed between the attempts: the server sends the new one whole
    fs::remove_all(dest);
    srv.route(path, broken(a, "\"a\""));
    ASSERT_FALSE(fetchWithEvents(dest.string(), {}, keep).result);
    srv.route(path, served(b, "\"b\""));
    before = srv.requests().size();
    f = fetchWithEvents(dest.string(), {}, keep, 200000);
    ASSERT_TRUE(f.result) << f.result.error().text;
    EXPECT_EQ(testing_httpd::server::header(srv.requests()[before], "if-range"), "\"a\"");
    EXPECT_EQ(readFile((dest / "seed.txt").string()), "b");
    EXPECT_EQ(f.received, b.size());
    EXPECT_FALSE(fs::exists(keep));

    // nothing is kept of an archive the server cannot resume
    srv.route(path, std::vector<testing_httpd::answer>(4, {.body = a, .stallAfter = 50000, .hangUp = true}));
    ASSERT_FALSE(fetchWithEvents(dest.string(), {}, keep).result);
    EXPECT_FALSE(fs::exists(keep));
    EXPECT_FALSE(fs::exists(id));
}

// A kept archive goes on only with an identity that reads, names the same address and its size;
// any other is discarded and the archive asked for whole.
TEST_F(Net, AKeptArchiveWithoutItsIdentityIsDiscarded) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    const std::string keep = (dir / "D.partial.zip").string();
    const std::string address = "http://127.0.0.1:47821/o/r/archive/main.zip";
    std::string a = bigArchive('a');
    srv.route("/o/r/archive/main.zip", {.body = a, .headers = {{"ETag", "\"a\""}}, .ranges = true});
    auto identity = [](const std::string& address, std::uint64_t bytes) {
        return R"({"address":")" + address + R"(","validator":"\"a\"","bytes":)" + std::to_string(bytes) + "}";
    };
    struct {
        const char* what;
        std::optional<std::string> id; // the identity file's text; none: no file
        bool resumes;
    } cases[] = {
        {"its identity", identity(address, 100000), true},
        {"no identity", std::nullopt, false},
        {"cut short", identity(address, 100000).substr(0, 30), false},
        {"another address", identity(address + "x", 100000), false},
        {"another size", identity(address, 100001), false},
        {"no bytes", identity(address, 0), false},
    };
    for (const auto& c : cases) {
        fs::remove_all(dest);
        std::ofstream(keep, std::ios::binary) << a.substr(0, 100000);
        if (c.id) std::ofstream(keep + ".json", std::ios::binary) << *c.id;
        auto before = srv.requests().size();
        fetched f = fetchWithEvents(dest.string(), {}, keep, 100000);
        ASSERT_TRUE(f.result) << c.what << ": " << f.result.error().text;
        EXPECT_EQ(readFile((dest / "seed.txt").string()), "a") << c.what;
        EXPECT_EQ(testing_httpd::server::header(srv.requests()[before], "range"), c.resumes ? "bytes=100000-" : "")
            << c.what;
        EXPECT_EQ(f.received, c.resumes ? a.size() - 100000 : a.size()) << c.what;
        EXPECT_FALSE(fs::exists(keep)) << c.what;
        EXPECT_FALSE(fs::exists(keep + ".json")) << c.what;
    }
}

// The identity reader on texts that are not quite one: nothing, never a validator that could
// end the If-Range header.
TEST(Partial, IdentityReader) {
    struct {
        std::string text;
        bool reads;
    } cases[] = {
        {R"({"address": "a", "validator": "\"e\"", "bytes": 5})", true},
        {R"({"address": "a", "validator": "Wed, 21 Oct 2015 07:28:00 GMT", "bytes": 1})", true},
        {R"({"address": "a", "validator": "\"e\"\r\nX: y", "bytes": 5})", false},
        {R"({"address": "a", "validator": "", "bytes": 5})", false},
        {R"({"address": "", "validator": "e", "bytes": 5})", false},
        {R"({"address": "a", "validator": "e", "bytes": -5})", false},
        {R"({"address": "a", "validator": "e", "bytes": 5.5})", false},
        {R"({"address": "a", "validator": "e", "bytes": "5"})", false},
        {R"({"address": "a", "validator": "e"})", false},
        {R"(["a", "e", 5])", false},
        {"", false},
        {std::string("\0\xff\xfe", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(partialFrom(c.text).has_value(), c.reads) << c.text;
    auto id = partialFrom(R"({"address": "http://h/a.zip", "validator": "\"e\"", "bytes": 300000})");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->address, "http://h/a.zip");
    EXPECT_EQ(id->validator, "\"e\"");
    EXPECT_EQ(id->bytes, 300000u);
}

// With no server at all, a retry says so in words, on every system's HTTP client.
TEST_F(Net, NoConnectionInWords) {
    fetched f = fetchWithEvents(dest.string());
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.result.error().failed, Error::net::unreachable) << f.result.error().text;
    EXPECT_EQ(netWords(f.result.error()), "no connection to GitHub");
    ASSERT_EQ(f.retries.size(), 3u);
    EXPECT_EQ(f.retries[0], "No connection to GitHub; trying again in 1 s (1 of 3)");
}

// A server that stops sending counts as a broken transfer once it has been silent long enough.
TEST_F(Net, AStallIsABreak) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    std::string a = bigArchive('a');
    srv.route("/o/r/archive/main.zip",
              {testing_httpd::answer{.body = a, .stallAfter = 50000}, testing_httpd::answer{.body = a}});
    fetched f = fetchWithEvents(dest.string());
    ASSERT_TRUE(f.result) << f.result.error().text;
    EXPECT_EQ(readFile((dest / "seed.txt").string()), "a");
    ASSERT_EQ(f.retries.size(), 1u);
    EXPECT_EQ(f.retries[0], "GitHub stopped answering; trying again in 1 s (1 of 3)");
}

// A cancel while a retry waits ends the download at once.
TEST_F(Net, CancelDuringARetryWait) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    srv.route("/o/r/archive/main.zip", {.status = 503, .reason = "Service Unavailable"});
    fetchTiming.retryWaits = {std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(30)};
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(ms(300));
        stop.request_stop();
    });
    auto began = std::chrono::steady_clock::now();
    fetched f = fetchWithEvents(dest.string(), stop.get_token());
    canceller.join();
    ASSERT_FALSE(f.result);
    EXPECT_EQ(f.result.error().text, "http://127.0.0.1:47821/o/r/archive/main.zip: cancelled");
    EXPECT_EQ(f.retries.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)); // not the 30 s wait
    EXPECT_TRUE(tmpEmpty());
}

TEST_F(Net, RateLimitFromTheServer) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    srv.route("/api/repos/o/r/releases?per_page=5",
              {.status = 403,
               .reason = "Forbidden",
               .body = R"({"message": "API rate limit exceeded"})",
               .headers = {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1800000000"}}});
    auto r = release("o/r");
    ASSERT_TRUE(r.err);
    EXPECT_TRUE(r.err->text.starts_with("GitHub's limit of requests from this network is used up; it resets at "))
        << r.err->text;
    EXPECT_EQ(latest("o/r", "v1").error().text, r.err->text);
}

// The environment's GitHub token goes to the API and raw-file hosts only, and only when it looks
// like a token.
TEST_F(Net, TokenForTheGitHubHostsOnly) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    const std::string api = "http://127.0.0.1:47821/api/repos/o/r/releases?per_page=5",
                      raw = "http://127.0.0.1:47821/raw/o/r/v2/launcher/launcher.json";
    struct {
        const char *github, *gh;
        std::string address;
        std::string want; // the Authorization header, or ""
    } cases[] = {
        {"ghp_abc123", nullptr, api, "Bearer ghp_abc123"},
        {"ghp_abc123", nullptr, raw, "Bearer ghp_abc123"},
        {nullptr, "gho_x-y.z~1+/==", api, "Bearer gho_x-y.z~1+/=="},
        {"first", "second", api, "Bearer first"},
        {"ghp_abc123", nullptr, "http://127.0.0.1:47821/o/r/archive/main.zip", ""}, // the web host
        {"ghp_abc123", nullptr, "http://example.org/api/repos/o/r", ""},
        {"bad\r\nX-Injected: 1", nullptr, api, ""},
        {"with space", nullptr, api, ""},
        {"", nullptr, api, ""},
        {nullptr, nullptr, api, ""},
    };
    for (auto& c : cases) {
        c.github ? setEnv("GITHUB_TOKEN", c.github) : unsetEnv("GITHUB_TOKEN");
        c.gh ? setEnv("GH_TOKEN", c.gh) : unsetEnv("GH_TOKEN");
        auto h = githubAuth(c.address);
        EXPECT_EQ(h.empty() ? "" : h[0].second, c.want) << c.address << " " << (c.github ? c.github : "-");
    }
    // a refused token is named by its variable, never shown
    std::string log = readFile((cfg / "ostrin-launcher/launcher.log").string());
    EXPECT_NE(log.find("GITHUB_TOKEN holds characters a token cannot have; requests go without it"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("X-Injected"), std::string::npos);
    EXPECT_EQ(log.find("with space"), std::string::npos);

    // a pick asks the API and the raw-file host with it; a download from the web host goes without
    setEnv("GITHUB_TOKEN", "ghp_abc123");
    srv.route("/api/repos/o/r/releases?per_page=5", {.body = R"([{"tag_name": "v2"}])"});
    srv.route("/raw/o/r/v2/launcher/launcher.json", {.body = R"({"title": "R"})"});
    srv.route("/o/r/archive/main.zip", {.body = storedZip({{"r-main/a.txt", "a"}})});
    EXPECT_FALSE(release("o/r").err);
    EXPECT_TRUE(fetch({}, "o/r", "main", dest.string()));
    unsetEnv("GITHUB_TOKEN");
    unsetEnv("GH_TOKEN");
    auto asked = srv.requests();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(testing_httpd::server::header(asked[0], "authorization"), "Bearer ghp_abc123");
    EXPECT_EQ(testing_httpd::server::header(asked[1], "authorization"), "Bearer ghp_abc123");
    EXPECT_EQ(testing_httpd::server::header(asked[2], "authorization"), "");
}

// A release list is kept with its ETag; the next check asks whether it changed, and a 304 answer
// gives the kept list. A kept file that cannot be read never stops a check: it is written anew.
TEST_F(Net, ReleaseListKeptWithItsETag) {
    testing_httpd::server srv(47821);
    ASSERT_TRUE(srv.ok);
    const std::string path = "/api/repos/o/r/releases?per_page=5";
    const std::string list = R"([{"tag_name": "v2", "html_url": "https://example.org/v2"}])";
    const fs::path kept = cfg / "ostrin-launcher/cache/o@r.json";
    testing_httpd::answer fresh{.body = list, .headers = {{"ETag", "\"l1\""}}},
        same{.status = 304, .reason = "Not Modified"};
    auto lastAsked = [&] { return srv.requests().back(); };

    srv.route(path, {fresh, same, same});
    EXPECT_EQ(latest("o/r", "v1").value().first, "v2");
    EXPECT_EQ(testing_httpd::server::header(lastAsked(), "if-none-match"), "");
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(latest("o/r", "v1").value().first, "v2"); // from the kept list
    EXPECT_EQ(testing_httpd::server::header(lastAsked(), "if-none-match"), "\"l1\"");
    srv.route("/raw/o/r/v2/launcher/launcher.json", {.body = R"({"title": "R"})"});
    EXPECT_EQ(release("o/r").tag, "v2"); // a pick too
    EXPECT_EQ(testing_httpd::server::header(srv.requests().end()[-2], "if-none-match"), "\"l1\"");

    // kept files that cannot be used: asked for in full, and kept anew
    for (const char* broken :
         {"not json", R"({"etag": 5, "body": "[]"})", R"({"etag": "\"x\"\r\nX-Injected: 1", "body": "[]"})", ""}) {
        std::ofstream(kept, std::ios::trunc) << broken;
        srv.route(path, fresh);
        EXPECT_EQ(latest("o/r", "v1").value().first, "v2") << broken;
        EXPECT_EQ(testing_httpd::server::header(lastAsked(), "if-none-match"), "") << broken;
        EXPECT_EQ(testing_httpd::server::header(lastAsked(), "x-injected"), "") << broken;
        EXPECT_NE(readFile(kept.string()).find("l1"), std::string::npos) << broken;
    }

    // a 304 without anything kept is no list; a list without an ETag is not kept
    fs::remove(kept);
    srv.route(path, same);
    EXPECT_FALSE(latest("o/r", "v1"));
    srv.route(path, testing_httpd::answer{.body = list});
    EXPECT_TRUE(latest("o/r", "v1"));
    EXPECT_FALSE(fs::exists(kept));
}
