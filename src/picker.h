// The all-games picker: the catalogue's platform tabs. The list screen and picking a game are
// App::drawPick, App::toPicker and App::pick.
#pragma once
#include <string>
#include <vector>

#include "manifest.h"

namespace ostrin {

// The tabs after "All games": each platform once, the most frequent first, equal counts in the
// order they first occur.
std::vector<std::string> platforms(const std::vector<entry>& entries);

} // namespace ostrin
