// Starting a program of the test suite as a child process, with a changed environment, its
// standard error captured, and a deadline after which it is killed so a stuck child never hangs.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/test_files.h"

extern char** environ;

namespace testing_child {

struct child {
    pid_t pid = -1;
    std::string errFile;

    // env: variables to set; a variable mapped to nullopt is removed.
    child(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
          const std::string& errPath = "/dev/null")
        : errFile(errPath) {
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (!env.contains(s.substr(0, s.find('=')))) envs.push_back(s);
        }
        for (auto& [k, v] : env)
            if (v) envs.push_back(k + "=" + *v);
        pid = fork();
        if (pid == 0) {
            int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            setpgid(0, 0);
            std::vector<char*> a, e;
            for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            for (auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr), e.push_back(nullptr);
            execve(a[0], a.data(), e.data());
            _exit(127);
        }
    }
    ~child() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The exit status, or -1 when the child had to be killed at the deadline (or died by a signal).
    int wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (std::chrono::steady_clock::now() > end) {
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

    // Whether the child ends within limit; it is left for wait() to collect either way.
    bool endsWithin(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            siginfo_t si{};
            if (pid > 0 && waitid(P_PID, id_t(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
                return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string err() const {
        return testing_files::readFile(errFile);
    }
};

} // namespace testing_child
