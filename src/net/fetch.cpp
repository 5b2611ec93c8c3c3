// Source downloads: the archive streams to a file, which is unpacked as it comes in: a temporary
// one, or one kept in the build folder with its identity beside it, so that a download that fails
// part way can go on from its last byte in the next attempt.
#include "net/fetch.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "build.h"
#include "decode.h"
#include "fatal.h"
#include "files.h"
#include "net/http.h"
#include "net/http_shared.h"
#include "net/unzip.h"
#include "paths.h"
#include "platform/env.h"
#include "platform/fatal_sys.h"

namespace ostrin {

namespace fs = std::filesystem;

namespace {

// The temporary archives' names: "recomp-<number>.zip".
constexpr std::string_view tempPrefix = "recomp-";

// The temporary archives of the downloads under way. A close or a fatal end does not wait for the
// build task, so it removes them through leaving().
std::mutex liveMu;
std::set<fs::path> live;

void removeLive() {
    std::lock_guard lock(liveMu);
    std::error_code ec;
    for (const fs::path& p : live) fs::remove(p, ec);
}

// The file the archive streams to: made only once the answer is known to be the archive. A
// temporary one is closed and removed when this goes out of scope, whatever happened; a kept one
// (in the build folder) stays unless discarded.
class archiveFile {
public:
    explicit archiveFile(fs::path keep) : kept(std::move(keep)) {}
    ~archiveFile() {
        f = {}; // closed before it is removed: Windows keeps an open file
        std::error_code ec;
        if (path.empty() || !kept.empty()) return;
        fs::remove(path, ec);
        std::lock_guard lock(liveMu);
        live.erase(path);
    }

    Result<void> create() {
        std::error_code ec;
        if (!kept.empty()) {
            fs::create_directories(kept.parent_path(), ec); // a failure shows in replace's error
            auto made = files::replace(kept);
            if (!made) return std::unexpected(made.error());
            f = std::move(*made);
            path = kept;
            return {};
        }
        fs::path dir = fs::temp_directory_path(ec);
        if (ec) return fail("no temporary folder: " + ec.message());
        std::random_device rd;
        for (int tries = 0; tries < 10; ++tries) {
            fs::path p = dir / (std::string(tempPrefix) + std::to_string(rd()) + ".zip");
            auto made = files::createNew(p); // never a file someone else made
            if (!made) return std::unexpected(made.error());
            if (!*made) continue;
            f = std::move(**made);
            path = p;
            atLeave(removeLive);
            std::lock_guard lock(liveMu);
            live.insert(path);
            return {};
        }
        return fail(fromPath(dir) + ": no free name for a temporary file");
    }

    // The kept archive of an earlier attempt, open at its end: its size; nothing without one.
    std::optional<std::uint64_t> reopen() {
        if (kept.empty()) return std::nullopt;
        auto r = files::reopen(kept);
        if (!r) return std::nullopt;
        f = std::move(r->out);
        path = kept;
        return r->size;
    }

    // Closes and removes a kept archive (a temporary one goes anyway).
    void discard() {
        f = {};
        std::error_code ec;
        if (!kept.empty()) fs::remove(kept, ec);
    }

    // Empties the file, for a download that starts again from its first byte.
    Result<void> restart() { return f.rewind(); }

    explicit operator bool() const { return bool(f); }

    Result<void> write(std::string_view piece) { return f.write(piece); }

    // Closes the file, so that its bytes are complete before it is read by name.
    Result<void> close() { return f.close(); }

    fs::path path;

private:
    fs::path kept;
    files::output f;
};

// Runs f when it goes out of scope.
template <class F> struct onExit {
    F f;
    ~onExit() { f(); }
};
template <class F> onExit(F) -> onExit<F>;

// Only ever a help: a kept identity that cannot be read is no identity.
std::optional<partialId> readPartial(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    if (!f) return std::nullopt;
    std::string text;
    char buf[4096];
    // an identity is short; more than this is not one
    while (text.size() <= 64 * 1024 && f.read(buf, sizeof buf).gcount() > 0) text.append(buf, std::size_t(f.gcount()));
    if (text.size() > 64 * 1024) return std::nullopt;
    return partialFrom(text);
}

} // namespace

fetchTimes fetchTiming;

void removeStaleDownloads() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return;
    // a day: no download takes that long, so the file's program is gone
    auto before = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // only names this program makes: the prefix, a number, ".zip"
        std::string name = fromPath(it->path().filename());
        if (!name.starts_with(tempPrefix) || !name.ends_with(".zip")) continue;
        std::string_view number = std::string_view(name).substr(tempPrefix.size(), name.size() - tempPrefix.size() - 4);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) continue;
        std::error_code e;
        if (it->is_regular_file(e) && it->last_write_time(e) < before && !e) fs::remove(it->path(), e);
    }
}

namespace {

// The first byte a 206 answer holds, from "Content-Range: bytes FIRST-LAST/TOTAL".
std::optional<std::uint64_t> rangeStart(const httpStatus& s) {
    std::string v = s.header("content-range");
    if (!v.starts_with("bytes ")) return std::nullopt;
    std::size_t dash = v.find('-');
    return dash == std::string::npos ? std::nullopt : headerNumber(std::string_view(v).substr(6, dash - 6));
}

// The whole size a 206 answer names, from "Content-Range: bytes FIRST-LAST/TOTAL".
std::optional<std::uint64_t> rangeTotal(const httpStatus& s) {
    std::string v = s.header("content-range");
    std::size_t slash = v.find('/');
    return slash == std::string::npos ? std::nullopt : headerNumber(std::string_view(v).substr(slash + 1));
}

// Waits for d unless a stop is requested first; false when it was.
bool pause(std::stop_token cancel, std::chrono::milliseconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, cancel, d, [] { return false; });
    return !cancel.stop_requested();
}

std::string seconds(std::chrono::milliseconds d) { return std::to_string((d.count() + 999) / 1000) + " s"; }

} // namespace

std::string netWords(const Error& e) {
    switch (e.failed) {
    case Error::net::unreachable: return "no connection to GitHub";
    case Error::net::broken: return "the connection to GitHub broke off";
    case Error::net::silent: return "GitHub stopped answering";
    case Error::net::none: break;
    }
    return {};
}

std::optional<partialId> partialFrom(std::string_view text) {
    auto j = decoding::parse(text);
    if (!j || !j->is_object()) return std::nullopt;
    auto address = j->find("address"), validator = j->find("validator"), bytes = j->find("bytes");
    if (address == j->end() || validator == j->end() || bytes == j->end() || !address->is_string() ||
        !validator->is_string() || !bytes->is_number_unsigned())
        return std::nullopt;
    partialId id{address->get<std::string>(), validator->get<std::string>(), bytes->get<std::uint64_t>()};
    // the validator goes into If-Range as it is
    if (id.address.empty() || id.bytes == 0 || id.validator.empty() ||
        std::ranges::any_of(id.validator, [](char c) { return c < 0x20 || c > 0x7e; }))
        return std::nullopt;
    return id;
}

Result<void> fetch(std::stop_token cancel, const std::string& repo, const std::string& ref, const std::string& dest,
                   const fetchEvents& events, const std::string& keep) {
    if (files::isDir(fromPath(toPath(dest) / ".git"))) return {};
    const std::string url = std::string(webHost) + "/" + repo + "/archive/" + ref + ".zip";

    archiveFile tmp(keep.empty() ? fs::path() : toPath(keep));
    const fs::path idFile = keep.empty() ? fs::path() : toPath(keep + ".json");
    std::uint64_t got = 0;              // bytes of the archive in the file
    std::optional<std::uint64_t> total; // its size, when the server said
    std::string validator;              // what tells this archive apart, when the server offers ranges
    bool whole = false;                 // the archive came whole: nothing is kept for another attempt
    if (!keep.empty()) {
        // the identity is taken up: from here on the kept archive changes, and a program that ends
        // without the clean-up below leaves it without one
        std::optional<partialId> id = readPartial(idFile);
        std::error_code ec;
        fs::remove(idFile, ec);
        if (id && id->address == url && tmp.reopen() == id->bytes)
            got = id->bytes, validator = id->validator;
        else
            tmp.discard();
    }
    // On every way out before the archive is whole, a kept archive the server can resume stays
    // with its identity for the next attempt; any other is discarded.
    onExit keeping{[&] {
        if (keep.empty() || whole) return;
        std::error_code ec;
        if (tmp && got > 0 && !validator.empty() && tmp.close() &&
            files::writeAtomically(fromPath(idFile),
                            decoding::json{{"address", url}, {"validator", validator}, {"bytes", got}}.dump(
                                -1, ' ', false, decoding::json::error_handler_t::replace)))
            return;
        tmp.discard();
        fs::remove(idFile, ec);
    }};
    // The archive is unpacked as it comes in, from the file it goes to (stopped before the file is
    // closed or removed, which the declarations above do after this one's end).
    const unpackLimits limits{.pathLimit = files::pathLimit()};
    std::optional<unzipStream> stream;
    if (tmp) {
        stream.emplace(fromPath(tmp.path), dest, limits);
        stream->grew(got);
    }

    for (std::size_t retry = 0;; ++retry) {
        httpRequest req{url, 0, cancel};
        req.silentMs = long(fetchTiming.silence.count());
        const bool resuming = got > 0 && !validator.empty();
        if (resuming) req.headers = {{"Range", "bytes=" + std::to_string(got) + "-"}, {"If-Range", validator}};
        std::optional<Error> notMade; // the archive's file could not be made or emptied
        bool answered = false;        // the archive's body has begun
        httpSink sink;
        sink.head = [&](const httpStatus& s) {
            if (s.code == 206 && resuming && rangeStart(s) == got) {
                answered = true;
                if (auto t = rangeTotal(s)) total = t;
                if (events.progress) events.progress(got, total); // the part kept shows at once
                return true;
            }
            if (s.code != 200) return false;
            // the whole archive, from its first byte
            answered = true;
            if (stream) stream->restart(); // before the bytes it reads go
            auto r = tmp ? tmp.restart() : tmp.create();
            if (!r) notMade = r.error();
            if (r && !stream) stream.emplace(fromPath(tmp.path), dest, limits);
            got = 0;
            total = headerNumber(s.header("content-length"));
            // a weak ETag cannot name a range's archive; a date can
            std::string etag = s.header("etag");
            validator = s.header("accept-ranges") != "bytes"       ? ""
                        : !etag.empty() && !etag.starts_with("W/") ? etag
                                                                   : s.header("last-modified");
            return !notMade;
        };
        sink.body = [&](std::string_view piece) -> Result<void> {
            if (auto r = tmp.write(piece); !r) return r;
            got += piece.size();
            stream->grew(got);
            if (events.progress) events.progress(got, total);
            return {};
        };

        auto status = httpGet(req, sink);
        if (notMade) return std::unexpected(*notMade);
        std::chrono::milliseconds wait =
            retry < fetchTiming.retryWaits.size() ? fetchTiming.retryWaits[retry] : std::chrono::milliseconds(0);
        std::string what; // why this try failed, when it may be tried again
        if (!status) {
            if (!status.error().transient || retry == fetchTiming.retryWaits.size() || cancel.stop_requested()) {
                if (answered) return std::unexpected(Error::wrap("downloading " + repo, status.error()));
                return std::unexpected(status.error()); // no answer at all: the client's own error
            }
            what = netWords(status.error());
            if (what.empty()) what = status.error().text;
        } else if ((status->code == 206 && !answered) || (status->code == 416 && resuming)) {
            // a range that is not the one asked for, or none (a kept archive longer than the
            // server's): start again from the first byte
            validator.clear();
            what = "the server sent another part of the archive";
        } else if (int c = status->code; c == 429 || c == 500 || c == 502 || c == 503 || c == 504) {
            what = status->text;
            // Retry-After in seconds (its date form is rare), within five minutes
            if (auto after = headerNumber(status->header("retry-after")))
                wait = std::max(wait, std::chrono::milliseconds(std::min<std::uint64_t>(*after, 300) * 1000));
        } else if (status->code != 200 && status->code != 206) {
            return fail("downloading " + repo + ": " + status->text);
        } else {
            break;
        }
        if (retry == fetchTiming.retryWaits.size()) return fail("downloading " + repo + ": " + what);
        if (events.retry) {
            // the reason first, so a line cut to fit still says it
            std::string line = what + "; trying again in " + seconds(wait) + " (" + std::to_string(retry + 1) + " of " +
                               std::to_string(fetchTiming.retryWaits.size()) + ")" +
                               (got > 0 && !validator.empty() ? ", from byte " + std::to_string(got) : "");
            if (line[0] >= 'a' && line[0] <= 'z') line[0] = char(line[0] - 'a' + 'A');
            events.retry(line);
        }
        if (!pause(cancel, wait)) return fail(url + ": cancelled");
    }
    whole = true;
    auto closed = tmp.close();
    if (!closed) {
        tmp.discard();
        return std::unexpected(Error::wrap("downloading " + repo, closed.error()));
    }
    auto unpacked = stream->finish();
    stream.reset();
    tmp.discard(); // whole, unpacked or not: nothing to go on from
    if (!unpacked) unpacked.error().unpacking = true;
    return unpacked;
}

// ---- releases -----------------------------------------------------------------------------------

std::optional<std::string> rateLimited(const httpStatus& s) {
    if ((s.code != 403 && s.code != 429) || s.header("x-ratelimit-remaining") != "0") return std::nullopt;
    std::string text = "GitHub's limit of requests from this network is used up";
    if (auto reset = headerNumber(s.header("x-ratelimit-reset")); reset && *reset < (1ull << 40)) {
        long long t = (long long)*reset;
        char stamp[32];
        formatTime(stamp, t, sys::localOffset(t)); // 2025-03-01T14:05:09..., local time
        text += "; it resets at " + std::string(stamp + 11, 5);
    }
    return text + ".";
}

namespace {

struct releaseRecord {
    std::string tag;
    std::string page;
    bool draft = false;

    template <class F> void visit(F&& f) { f("tag_name", tag), f("html_url", page), f("draft", draft); }
};

} // namespace

std::vector<std::pair<std::string, std::string>> githubAuth(const std::string& address) {
    if (!address.starts_with(std::string(apiHost) + "/") && !address.starts_with(std::string(rawHost) + "/")) return {};
    for (const char* name : {"GITHUB_TOKEN", "GH_TOKEN"}) {
        std::string token = getEnv(name).value_or("");
        if (token.empty()) continue;
        // a bearer token's characters only: anything else could end the header and start another
        std::size_t end =
            token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/");
        if (end != std::string::npos && token.find_first_not_of('=', end) != std::string::npos) {
            note(std::string(name) + " holds characters a token cannot have; requests go without it");
            return {};
        }
        return {{"Authorization", "Bearer " + token}};
    }
    return {};
}

namespace {

// A release list kept with its ETag, so that the next check can ask whether it changed: GitHub
// answers 304 to that without counting it against its limit. One file per repository under the
// configuration folder; none for a name that could lead out of it.
fs::path listCache(const std::string& repo) {
    std::size_t slash = repo.find('/');
    if (slash == std::string::npos) return {};
    std::string owner = repo.substr(0, slash), name = repo.substr(slash + 1);
    for (const std::string& part : {owner, name})
        if (part.empty() || part == "." || part == ".." ||
            part.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
                std::string::npos)
            return {};
    auto dir = configDir();
    if (!dir) return {};
    return *dir / "ostrin-launcher" / "cache" / toPath(owner + "@" + name + ".json");
}

} // namespace

std::optional<keptList> keptFrom(std::string_view text) {
    auto j = decoding::parse(text);
    if (!j || !j->is_object()) return std::nullopt;
    auto etag = j->find("etag"), body = j->find("body");
    if (etag == j->end() || body == j->end() || !etag->is_string() || !body->is_string()) return std::nullopt;
    keptList k{etag->get<std::string>(), body->get<std::string>()};
    if (k.etag.empty() || std::ranges::any_of(k.etag, [](char c) { return c < 0x20 || c > 0x7e; })) return std::nullopt;
    return k;
}

namespace {

std::optional<keptList> readKept(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    return keptFrom(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
}

// The whole body of a 200 answer, with a limit on the whole exchange. With a cache file, a body kept
// there is asked for with If-None-Match and comes back for a 304; a 200 with an ETag is kept there.
// The file is only ever a help: one that cannot be read is passed over and written anew.
Result<std::string> getWithin(const std::string& address, long timeoutMs, const fs::path& cache = {}) {
    httpRequest req{address, timeoutMs, {}, githubAuth(address)};
    std::optional<keptList> kept = cache.empty() ? std::nullopt : readKept(cache);
    if (kept) req.headers.emplace_back("If-None-Match", kept->etag);
    std::string body;
    httpSink sink;
    sink.body = [&](std::string_view piece) -> Result<void> {
        body.append(piece);
        return {};
    };
    auto status = httpGet(req, sink);
    if (!status) return std::unexpected(status.error());
    if (status->code == 304 && kept) return kept->body;
    if (status->code != 200) {
        if (auto limit = rateLimited(*status)) return fail(*limit);
        return fail(address + ": " + status->text);
    }
    if (!cache.empty()) {
        std::string etag = status->header("etag");
        std::error_code ec;
        if (etag.empty())
            fs::remove(cache, ec);
        else // only ever a help: a cache that cannot be written is passed over
            (void)files::writeAtomically(fromPath(cache), decoding::json{{"etag", etag}, {"body", body}}.dump(
                                                 -1, ' ', false, decoding::json::error_handler_t::replace));
    }
    return body;
}

std::string releasesOf(const std::string& repo) {
    return std::string(apiHost) + "/repos/" + repo + "/releases?per_page=5";
}

} // namespace

Result<std::string> get(const std::string& address) { return getWithin(address, 20000); }

std::pair<std::string, std::string> newer(std::string_view list, const std::string& version) {
    std::vector<releaseRecord> releases;
    if (auto j = decoding::parse(list)) {
        decoding::decoder d;
        d.decode(*j, releases, "");
    }
    for (const releaseRecord& r : releases) {
        if (r.draft) continue;
        if (r.tag == version) return {};
        return {r.tag, r.page};
    }
    return {};
}

Result<std::pair<std::string, std::string>> latest(const std::string& repo, const std::string& version) {
    auto body = getWithin(releasesOf(repo), 5000, listCache(repo));
    if (!body) return std::unexpected(body.error());
    return newer(*body, version);
}

releaseInfo release(const std::string& repo) {
    auto list = getWithin(releasesOf(repo), 20000, listCache(repo));
    if (!list) return {.err = list.error()};
    std::string tag = newer(*list, "").first;
    if (tag.empty()) return {.err = Error(repo + " has no release yet")};
    auto body = get(std::string(rawHost) + "/" + repo + "/" + tag + "/launcher/launcher.json");
    if (!body) return {.err = body.error()};
    releaseInfo out{.tag = tag};
    // decoded leniently, so that a partial manifest can come back beside its error
    if (auto j = decoding::parse(*body)) {
        decoding::decoder d;
        d.decode(*j, out.m, "");
        out.err = d.err;
    } else {
        out.err = j.error();
    }
    return out;
}

} // namespace ostrin
