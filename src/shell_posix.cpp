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
#include "shell.h"

extern char** environ;

namespace ostrin {

namespace {

// Starts argv[0] (looked up along PATH) in dir, or the current folder when dir is empty.
Result<pid_t> spawn(std::vector<std::string> argv, const std::string& dir) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err) return fail((dir.empty() ? argv[0] : dir) + ": " + std::strerror(err));
    return pid;
}

int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

} // namespace

Result<void> desktopOpen(const std::string& target) {
    auto pid = spawn({"xdg-open", target}, "");
    if (!pid) return std::unexpected(pid.error());
    int status = reap(*pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("xdg-open could not open " + target);
    return {};
}

Result<void> startShell(const std::string& path) {
    auto pid = spawn({"/bin/sh", path}, fromPath(toPath(path).parent_path()));
    if (!pid) return std::unexpected(pid.error());
    // the game runs beside the launcher; this only keeps its end from lingering as a zombie
    std::thread([p = *pid] { reap(p); }).detach();
    return {};
}

} // namespace ostrin
