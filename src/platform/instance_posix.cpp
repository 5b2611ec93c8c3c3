// The single instance on Linux: a listening socket named by the key in the abstract namespace. The
// name belongs to the socket, not to a file, so it goes when the process that holds it ends, however
// it ends; a second start connects, checks that the listener is its own user's, and is answered once
// the running program has been asked to raise its window.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "app.h"
#include "fatal.h"
#include "instance.h"
#include "paths.h"

namespace ostrin {

namespace {

std::string errnoText(int e = errno) { return std::error_code(e, std::generic_category()).message(); }

// A socket closed when it goes out of scope.
struct socketFd {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~socketFd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// The user who made the socket at the other end of s (its listener's, for a connected one).
bool sameUser(int s) {
    ucred who{};
    socklen_t len = sizeof who;
    return ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &who, &len) == 0 && who.uid == ::getuid();
}

// Answers each second start: the window is asked to come forward, then a byte says so.
void listen(int s, App& a) {
    for (;;) {
        int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                errno == ENOMEM) {
                if (errno != EINTR && errno != ECONNABORTED) ::sleep(1); // out of something: a moment
                continue;
            }
            note("single instance: no longer listening: " + errnoText());
            return;
        }
        // Another user can reach a name in the abstract namespace too: only our own may raise us.
        if (sameUser(c)) {
            a.raise = true;
            a.changed();
            note("started again: the window comes to the front");
            char ok = '+';
            (void)!::write(c, &ok, 1);
        }
        ::close(c);
    }
}

} // namespace

std::uint64_t ownInstanceKey(bool allGames) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return instanceKey(ec ? "" : fromPath(exe), fromPath(logPath().parent_path()), allGames);
}

bool firstInstance(std::uint64_t key, App& a) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace; the name is the bytes after it, no terminator
    int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "ostrin-launcher-%u-%016llx",
                          unsigned(::getuid()), static_cast<unsigned long long>(key));
    auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
    auto* at = reinterpret_cast<sockaddr*>(&addr);

    // Twice: a first program that ends between our bind and our connect leaves the name free.
    for (int round = 0; round < 2; ++round) {
        socketFd s;
        if (s.fd < 0) break;
        if (::bind(s.fd, at, len) == 0) {
            if (::listen(s.fd, 8) != 0) break;
            task([fd = s.release(), &a] { listen(fd, a); });
            return true;
        }
        if (errno != EADDRINUSE) break;

        socketFd c;
        if (c.fd < 0) break;
        if (::connect(c.fd, at, len) != 0) continue; // gone since the bind: take the name
        if (!sameUser(c.fd)) {
            note("single instance: the name is held by another user's program; starting anyway");
            return true;
        }
        timeval wait{5, 0}; // the running program answers from a thread of its own, never held up
        ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char ok = 0;
        if (::read(c.fd, &ok, 1) == 1) {
            note("already running: its window was asked to come to the front");
            return false;
        }
        note("single instance: the running program did not answer; starting anyway");
        return true;
    }
    note("single instance: " + errnoText() + "; starting anyway");
    return true;
}

} // namespace ostrin
