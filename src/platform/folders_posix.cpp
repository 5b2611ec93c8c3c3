// The folder dialog on Linux and other POSIX systems: zenity or kdialog, whichever the desktop has,
// as a separate process. The title is an argument, never part of a command line.
#include "folders.h"
#include "platform/env.h"
#include "term/term.h"
#include "utf8.h"

namespace ostrin {

Result<std::string> folderDialog(const std::string& title) {
    std::string home = homeDir().empty() ? "." : homeDir();
    const term::Command choosers[] = {
        {"zenity", {"--file-selection", "--directory", "--title=" + title}, {}},
        {"kdialog", {"--getexistingdirectory", home, "--title", title}, {}},
    };
    for (const auto& c : choosers) {
        auto r = c.Run();
        if (!r) continue;            // not installed: try the next one
        if (r->code != 0) return ""; // cancelled
        return std::string(trimmed(r->out));
    }
    return fail("Choosing a folder needs zenity or kdialog; install one of them.");
}

} // namespace ostrin
