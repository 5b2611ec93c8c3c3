// One window per program: a second start of the same program brings the running one's window to
// the front and ends. "The same program" is the same executable file, run with the same
// configuration folder (so the same user, and tests with homes of their own stay apart) in the
// same mode (one game or all games). On Linux the running program listens on a socket in the
// abstract namespace, which goes with the process that holds it, so a dead program leaves nothing
// behind; on Windows it holds a named mutex in the session's namespace and its window carries the
// key as a property, by which the second start finds it.
#pragma once
#include <cstdint>
#include <string_view>

namespace ostrin {

struct App;

// The key of this program: a 64-bit FNV-1a hash of the executable's full path, the configuration
// folder and the mode. Pure, so both systems give the same key for the same three.
std::uint64_t instanceKey(std::string_view exe, std::string_view config, bool allGames);

// This program's key: its own executable, its configuration folder (the launcher log's), the mode.
std::uint64_t ownInstanceKey(bool allGames);

// Claims key for the rest of the process's life. True when no program holds it: this one is the
// first, and a later start's request sets a.raise (and on Windows a.instance, which the window
// carries). False when one does: it was asked to come forward, and this program should end with 0.
// Anything that keeps the claim from working (no socket, no mutex, a stranger's socket) is noted in
// the launcher log and counts as the first: a window too many is better than none.
bool firstInstance(std::uint64_t key, App& a);

} // namespace ostrin
