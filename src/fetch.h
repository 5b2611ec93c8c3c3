// Talking to the repository host: downloading a repository at a ref as a zip archive and
// unpacking it into its folder, and asking for releases and the manifests they carry.
#pragma once
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "manifest.h"

namespace ostrin {

// Downloads the archive of repo (owner/name) at ref from the web host and unpacks it into dest,
// its top folder dropped. A dest that holds a .git folder (a working copy) is left alone. The
// archive streams to a temporary file "recomp-*.zip", removed on every way out. A stop request on
// cancel aborts the transfer.
Result<void> fetch(std::stop_token cancel, const std::string& repo, const std::string& ref, const std::string& dest);

// ---- releases and their manifests ----

// One GET with a 20-second limit on the whole exchange; the complete body for status 200, else the
// error "ADDRESS: 404 Not Found" (the server's status text).
Result<std::string> get(const std::string& address);

// The tag and page of the first release in a release list (JSON, newest first) that is not a
// draft, unless its tag is version; two empty texts otherwise, and for a list that does not parse.
std::pair<std::string, std::string> newer(std::string_view list, const std::string& version);

// The release check: a newer release of repo than version, as (tag, page); two empty texts when
// there is none or anything goes wrong. At most 5 seconds.
std::pair<std::string, std::string> latest(const std::string& repo, const std::string& version);

// The newest release of repo: its tag and the manifest at launcher/launcher.json at that tag. With a
// manifest that decodes only partly, the tag and the partial manifest come back beside the error.
struct releaseInfo {
    std::string tag{};
    manifest m{};
    std::optional<Error> err{};
};
releaseInfo release(const std::string& repo);

} // namespace ostrin
