// Downloading a repository at a ref as a zip archive and unpacking it into its folder.
#pragma once
#include <stop_token>
#include <string>

#include "error.h"

namespace ostrin {

// Downloads the archive of repo (owner/name) at ref from the web host and unpacks it into dest,
// its top folder dropped. A dest that holds a .git folder (a working copy) is left alone. The
// archive streams to a temporary file "recomp-*.zip", removed on every way out. A stop request on
// cancel aborts the transfer.
Result<void> fetch(std::stop_token cancel, const std::string& repo, const std::string& ref, const std::string& dest);

} // namespace ostrin
