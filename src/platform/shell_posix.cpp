// Handing things to the system on Linux and other POSIX systems: xdg-open for the default handler,
// /bin/sh for a launcher. Both get an argument vector, never a shell command line.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "paths.h"
#include "platform/shell.h"

extern char** environ;

namespace ostrin {

namespace {

// Starts argv[0] (looked up along PATH) in dir, or the current folder when dir is empty; the
// spawn's own error number when it cannot (ENOENT: no such program).
int start(std::vector<std::string> argv, const std::string& dir, pid_t& pid) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int err = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return err;
}

int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

} // namespace

Result<void> desktopOpen(const std::string& target) {
    pid_t pid = 0;
    if (int err = start({"xdg-open", target}, "", pid)) {
        if (err == ENOENT) return fail("xdg-open was not found (it comes with xdg-utils)");
        return fail(std::string("xdg-open: ") + std::strerror(err));
    }
    int status = reap(pid);
    if (!WIFEXITED(status)) return fail("xdg-open ended by signal " + std::to_string(WTERMSIG(status)));
    // the exit statuses xdg-open documents
    switch (WEXITSTATUS(status)) {
    case 0: return {};
    case 2: return fail("it does not exist");
    case 3: return fail("no program to open it with was found");
    case 4: return fail("the program meant to open it failed");
    default: return fail("xdg-open ended with status " + std::to_string(WEXITSTATUS(status)));
    }
}

Result<void> startShell(const std::string& path) {
    std::string dir = fromPath(toPath(path).parent_path());
    pid_t pid = 0;
    if (int err = start({"/bin/sh", path}, dir, pid))
        return fail((dir.empty() ? "/bin/sh" : dir) + ": " + std::strerror(err));
    // the game runs beside the launcher; this only keeps its end from lingering as a zombie
    std::thread([pid] { reap(pid); }).detach();
    return {};
}

} // namespace ostrin
