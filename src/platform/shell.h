// Handing things to the system: its default handler for a path or address, and starting a launcher.
// Each function exists on the systems its comment names; shared code reaches them through
// `if constexpr (windows)`, so the other system never needs a definition.
#pragma once
#include <string>

#include "error.h"

namespace ostrin {

// Windows: the shell's "open" action (ShellExecuteExW, COM set up for the call) on path, with dir as
// the working folder unless empty. Blocks until the shell has taken it; the system's error on failure.
Result<void> shellOpen(const std::string& path, const std::string& dir);

// Other systems: hands a path or http(s) address to the desktop's default handler (xdg-open, given
// an argument vector, never a shell line) and waits for the hand-over. The error says why in plain
// words: xdg-open missing, or what its exit status means.
Result<void> desktopOpen(const std::string& target);

// Other systems: starts "/bin/sh path" in the folder that holds path, without waiting; a background
// task reaps it when it ends. The error when it cannot be started.
Result<void> startShell(const std::string& path);

} // namespace ostrin
