// Source downloads: the archive streams to a temporary file, which is unpacked once complete.
#include "fetch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <mutex>
#include <random>
#include <set>

#include "build.h"
#include "decode.h"
#include "detect.h"
#include "fatal.h"
#include "http.h"
#include "paths.h"
#include "unzip.h"

namespace ostrin {

namespace fs = std::filesystem;

namespace {

// The temporary archives of the downloads under way. A close or a fatal end does not wait for the
// build task, so it removes them through leaving().
std::mutex liveMu;
std::set<fs::path> live;

void removeLive() {
    std::lock_guard lock(liveMu);
    std::error_code ec;
    for (const fs::path& p : live) fs::remove(p, ec);
}

// The download's temporary file: made only once the answer is known to be the archive, closed and
// removed when this goes out of scope, whatever happened.
class tempFile {
public:
    ~tempFile() {
        if (f) std::fclose(f);
        std::error_code ec;
        if (path.empty()) return;
        fs::remove(path, ec);
        std::lock_guard lock(liveMu);
        live.erase(path);
    }

    Result<void> create() {
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        if (ec) return fail("no temporary folder: " + ec.message());
        std::random_device rd;
        for (int tries = 0; tries < 10 && !f; ++tries) {
            path = dir / ("recomp-" + std::to_string(rd()) + ".zip");
            f = std::fopen(fromPath(path).c_str(), "wbx"); // "x": never a file someone else made
            if (!f && errno != EEXIST) break;
        }
        if (!f) {
            Error e(fromPath(path) + ": " + std::strerror(errno));
            path.clear();
            return std::unexpected(e);
        }
        atLeave(removeLive);
        std::lock_guard lock(liveMu);
        live.insert(path);
        return {};
    }

    Result<void> write(std::string_view piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) return fail(std::strerror(errno));
        return {};
    }

    // Closes the file, so that its bytes are complete before it is read by name.
    Result<void> close() {
        int rc = std::fclose(f);
        f = nullptr;
        if (rc != 0) return fail(std::strerror(errno));
        return {};
    }

    fs::path path;

private:
    std::FILE* f = nullptr;
};

} // namespace

Result<void> fetch(std::stop_token cancel, const std::string& repo, const std::string& ref, const std::string& dest) {
    if (isDir(fromPath(toPath(dest) / ".git"))) return {};

    tempFile tmp;
    std::optional<Error> notMade; // the temporary file could not be made
    bool answered = false;        // the archive's body has begun
    httpSink sink;
    sink.head = [&](const httpStatus& s) {
        if (s.code != 200) return false;
        answered = true;
        if (auto r = tmp.create(); !r) notMade = r.error();
        return !notMade;
    };
    sink.body = [&](std::string_view piece) { return tmp.write(piece); };

    auto status = httpGet({std::string(webHost) + "/" + repo + "/archive/" + ref + ".zip", 0, cancel}, sink);
    if (notMade) return std::unexpected(*notMade);
    if (!status) {
        if (answered) return std::unexpected(Error::wrap("downloading " + repo, status.error()));
        return std::unexpected(status.error()); // no answer at all: the client's own error
    }
    if (status->code != 200) return fail("downloading " + repo + ": " + status->text);
    if (auto r = tmp.close(); !r) return std::unexpected(Error::wrap("downloading " + repo, r.error()));
    return unzip(fromPath(tmp.path), dest);
}

// ---- releases -----------------------------------------------------------------------------------

namespace {

struct releaseRecord {
    std::string tag;
    std::string page;
    bool draft = false;

    template <class F> void visit(F&& f) { f("tag_name", tag), f("html_url", page), f("draft", draft); }
};

// The whole body of a 200 answer, with a limit on the whole exchange.
Result<std::string> getWithin(const std::string& address, long timeoutMs) {
    std::string body;
    httpSink sink;
    sink.body = [&](std::string_view piece) -> Result<void> {
        body.append(piece);
        return {};
    };
    auto status = httpGet({address, timeoutMs, {}}, sink);
    if (!status) return std::unexpected(status.error());
    if (status->code != 200) return fail(address + ": " + status->text);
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

std::pair<std::string, std::string> latest(const std::string& repo, const std::string& version) {
    auto body = getWithin(releasesOf(repo), 5000);
    if (!body) return {};
    return newer(*body, version);
}

releaseInfo release(const std::string& repo) {
    auto list = get(releasesOf(repo));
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
