// Talking to the repository host: downloading a repository at a ref as a zip archive and
// unpacking it into its folder, and asking for releases and the manifests they carry.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "manifest.h"
#include "net/http.h"

namespace ostrin {

// What a download tells while it runs, from its own thread.
struct fetchEvents {
    // bytes of the archive so far, and its whole size when the server says it
    std::function<void(std::uint64_t got, std::optional<std::uint64_t> total)> progress{};
    // one line per retry: what failed, in words and first, and when it is tried again ("No
    // connection to GitHub; trying again in 4 s (2 of 3)"); the repository is the caller's to say
    std::function<void(const std::string& line)> retry{};
};

// How long downloads wait: before each of their three retries (at least), and for a connection
// that has gone silent before it counts as broken. Tests shorten them.
struct fetchTimes {
    std::array<std::chrono::milliseconds, 3> retryWaits{std::chrono::seconds(1), std::chrono::seconds(4),
                                                        std::chrono::seconds(10)};
    std::chrono::milliseconds silence = std::chrono::seconds(60);
};
extern fetchTimes fetchTiming;

// Downloads the archive of repo (owner/name) at ref from the web host and unpacks it into dest,
// its top folder dropped. A dest that holds a .git folder (a working copy) is left alone. Without
// keep, the archive streams to a temporary file "recomp-*.zip", removed on every way out. A stop
// request on cancel aborts the transfer, and a wait between tries.
// A network failure (no connection, a reset, a stall) and the answers 429, 500, 502, 503 and 504
// are tried again up to three times, after the waits above or the server's Retry-After. A transfer
// that broke off after some bytes goes on from there when the server offered ranges and the
// archive is still the same one (If-Range with its ETag or Last-Modified), else starts again.
// With keep (a file in the build folder), the archive streams there instead, and one that failed
// part way stays there for the next attempt, its identity (partialId) in keep + ".json", when the
// server could resume it; that attempt goes on from its last byte in the same way. The identity is
// taken up as the attempt starts: a kept archive without one (missing, unreadable, of another
// address, or of another size) is discarded. Both go once the archive is whole, unpacked or not.
Result<void> fetch(std::stop_token cancel, const std::string& repo, const std::string& ref, const std::string& dest,
                   const fetchEvents& events = {}, const std::string& keep = {});

// What names a kept partial archive: the address it came from, its ETag or Last-Modified, and its
// bytes so far, kept as JSON {"address", "validator", "bytes"}. As read back: nothing for text
// that is not one, without bytes, or whose validator could not go into a header as it is.
struct partialId {
    std::string address, validator;
    std::uint64_t bytes = 0;
};
std::optional<partialId> partialFrom(std::string_view text);

// A network failure (Error::failed) in a player's words: "no connection to GitHub", "the
// connection to GitHub broke off", "GitHub stopped answering"; "" for any other error.
std::string netWords(const Error& e);

// Removes the temporary archives of downloads that a program ended during without its clean-up (a
// crash): this program's own "recomp-*.zip" files in the temporary folder, once a day old.
void removeStaleDownloads();

// ---- releases and their manifests ----

// One GET with a 20-second limit on the whole exchange; the complete body for status 200, else the
// error "ADDRESS: 404 Not Found" (the server's status text).
Result<std::string> get(const std::string& address);

// The tag and page of the first release in a release list (JSON, newest first) that is not a
// draft, unless its tag is version; two empty texts otherwise, and for a list that does not parse.
std::pair<std::string, std::string> newer(std::string_view list, const std::string& version);

// The release check: a newer release of repo than version, as (tag, page), two empty texts when
// there is none; an error when the list could not be had. At most 5 seconds.
Result<std::pair<std::string, std::string>> latest(const std::string& repo, const std::string& version);

// A release list kept with its ETag (a file under the configuration folder, {"etag", "body"}), as
// read back: nothing for text that is not one, or whose ETag could not go into a header as it is.
struct keptList {
    std::string etag, body;
};
std::optional<keptList> keptFrom(std::string_view text);

// The header that carries the environment's GitHub token (GITHUB_TOKEN, else GH_TOKEN) as
// "Authorization: Bearer <token>", for an address on the API or raw-file host; nothing for any
// other address, without a token, or for a token with characters no token has (said in the
// launcher log, the token never). The HTTP backends keep it from a redirect to another host.
std::vector<std::pair<std::string, std::string>> githubAuth(const std::string& address);

// For an answer that says the API's limit of requests is used up (403 or 429 with
// X-RateLimit-Remaining 0): "GitHub's limit of requests from this network is used up; it resets at
// HH:MM." in local time from X-RateLimit-Reset. Nothing for any other answer.
std::optional<std::string> rateLimited(const httpStatus& s);

// The newest release of repo: its tag and the manifest at launcher/launcher.json at that tag. With a
// manifest that decodes only partly, the tag and the partial manifest come back beside the error.
struct releaseInfo {
    std::string tag{};
    manifest m{};
    std::optional<Error> err{};
};
releaseInfo release(const std::string& repo);

} // namespace ostrin
