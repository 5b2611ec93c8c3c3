// The process runner on POSIX systems: a pseudo terminal, a keeper process, a waiter thread.
// The program runs under a small keeper forked from the launcher that is a child
// subreaper: whatever the program starts stays below the keeper even after its parent
// dies or it moves to a session of its own, so a kill finds the whole tree through
// /proc, and the keeper reaps what it adopts.
//
// How a started program ends, and where each way is handled:
//   [exit]    it exits or dies by itself: the keeper reports its status, the waiter
//             marks it ended; the stream ends once what it wrote has been read.
//   [kill]    Kill stops its tree (killTree); then as [exit], with the signal's code.
//   [drop]    the Proc is destroyed without Wait: the destructor kills and waits.
//   [keeper]  the keeper itself dies: the waiter sees its report pipe close and waits
//             for it; the program reads as killed.
//   [launcher] the launcher's process ends first (a crash, a kill): the keeper sees the
//             life pipe close and kills the whole tree (killBelow); nobody reads the rest.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "term/answer.h"
#include "term/term.h"

extern char** environ;

namespace term {
namespace {

std::string sysError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd(fd) {}
    Fd(Fd&& o) noexcept : fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }
    void reset(int n = -1) {
        if (fd >= 0) ::close(fd);
        fd = n;
    }
    explicit operator bool() const { return fd >= 0; }

private:
    int fd = -1;
};

std::expected<std::pair<Fd, Fd>, std::string> makePipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return std::unexpected(sysError("pipe", errno));
    return std::pair{Fd(p[0]), Fd(p[1])};
}

// ---------------------------------------------------------------------------
// Finding the program
// ---------------------------------------------------------------------------

std::expected<std::string, std::string> executable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(sysError(path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(path + ": not a file");
    if (::access(path.c_str(), X_OK) != 0) return std::unexpected(sysError(path, errno));
    return path;
}

// A name with a separator is taken relative to dir unless absolute; a bare name is
// searched along PATH, whose empty and relative entries are skipped: the current
// folder is never searched. The result is absolute, as the child changes folder.
std::expected<std::string, std::string> findProgram(const std::string& dir, const std::string& name) {
    namespace fs = std::filesystem;
    if (name.empty()) return std::unexpected(std::string("no program given"));
    std::error_code ec;
    if (name.find('/') != std::string::npos) {
        fs::path p = fs::path(name).is_absolute() ? fs::path(name) : fs::path(dir) / name;
        fs::path abs = fs::absolute(p, ec);
        return executable((ec ? p : abs).lexically_normal().string());
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.empty() || entry.front() != '/') continue;
        if (auto found = executable(std::string(entry) + "/" + name)) return found;
    }
    return std::unexpected("\"" + name + "\": executable file not found in PATH");
}

// ---------------------------------------------------------------------------
// The process tree, read from /proc
// ---------------------------------------------------------------------------

struct ProcInfo {
    pid_t ppid;
    char state;
};

// Every process now alive, with its parent. Zombies and dead ones are left out: they
// cannot be killed twice.
std::map<pid_t, ProcInfo> processes() {
    std::map<pid_t, ProcInfo> all;
    DIR* d = ::opendir("/proc");
    if (!d) return all;
    while (dirent* e = ::readdir(d)) {
        char* end;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        char path[64], buf[512];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = 0;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        char* close = std::strrchr(buf, ')');
        char state;
        int ppid;
        if (!close || std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (state == 'Z' || state == 'X' || state == 'x') continue;
        all[static_cast<pid_t>(pid)] = {static_cast<pid_t>(ppid), state};
    }
    ::closedir(d);
    return all;
}

std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, info] : processes()) children.emplace(info.ppid, pid);
    std::vector<pid_t> out;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto [a, b] = children.equal_range(p);
        for (auto it = a; it != b; ++it) {
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

// Kills everything below the keeper. The program's group is stopped first so it makes
// no new processes; then every descendant is killed, round after round, until a round
// finds none that was not killed already (a process forked between a scan and a kill
// shows up in the next round); the program goes last.
void killTree(pid_t keeper, pid_t program) {
    auto below = descendants(keeper);
    if (std::find(below.begin(), below.end(), program) != below.end()) ::kill(-program, SIGSTOP);
    std::set<pid_t> killed;
    for (int round = 0; round < 100; ++round) {
        bool fresh = false;
        for (pid_t p : below) {
            if (p == program || !killed.insert(p).second) continue;
            ::kill(p, SIGKILL);
            fresh = true;
        }
        if (!fresh) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        below = descendants(keeper);
    }
    if (std::find(below.begin(), below.end(), program) != below.end()) {
        ::kill(-program, SIGKILL);
        ::kill(program, SIGKILL);
    }
}

// ---------------------------------------------------------------------------
// The keeper and the program: forked code, async-signal-safe calls only
// ---------------------------------------------------------------------------

// What the keeper tells the launcher, in this order: started (the program's pid) or
// failed; then running or refused (the program could not change folder or exec);
// then, for a running program, ended with its wait status.
struct Report {
    enum Kind : int { started, failed, running, refused, ended } kind;
    int value; // pid, errno, or wait status
    int step;  // for refused: 0 changing folder, 1 exec
};

void put(int fd, Report r) {
    while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {}
}

// Closes every descriptor from 3 up except keep (sorted, distinct).
void closeRange(unsigned from, unsigned to) {
    if (from > to || ::close_range(from, to, 0) == 0) return;
    for (unsigned fd = from; fd <= std::min(to, 65535u); ++fd) ::close(fd);
}

void closeOthers(std::initializer_list<int> keep) {
    unsigned from = 3;
    for (int k : keep) {
        if (static_cast<unsigned>(k) > from) closeRange(from, k - 1);
        from = std::max<unsigned>(from, k + 1);
    }
    closeRange(from, ~0u);
}

[[noreturn]] void runProgram(int slave, int refusal, const char* dir, const char* path, char* const* argv) {
    // The keeper's own signal settings are not the program's: they would survive exec.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A new session whose controlling terminal is the pseudo terminal, as a program
    // started from a terminal window has.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    Report r{Report::refused, 0, 0};
    if (::chdir(dir) != 0) {
        r.value = errno;
        put(refusal, r);
        ::_exit(127);
    }
    ::execve(path, argv, environ);
    r.value = errno;
    r.step = 1;
    put(refusal, r);
    ::_exit(127);
}

// Kills everything below the keeper once the launcher is gone. The keeper adopts every orphan of
// the tree, so killing its children, reaping them and looking again reaches every descendant: a
// process whose parent was killed is the keeper's child by the time that parent is reaped. The
// children are read from /proc/thread-self/children without allocating. program is the program's
// pid while it is not reaped yet (its group is killed at once), else 0.
void killBelow(pid_t program) {
    if (program > 0) ::kill(-program, SIGKILL);
    for (;;) {
        int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {}
            ::close(fd);
            // "pid pid ... ": a number cut by a full buffer is left for the next round
            long pid = 0;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] >= '0' && buf[i] <= '9') {
                    pid = pid * 10 + (buf[i] - '0');
                } else {
                    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
                    pid = 0;
                }
            }
        } else if (program > 0) {
            ::kill(program, SIGKILL); // without the list only the program itself is known
        }
        // A child, dead or alive, keeps its pid until it is reaped here: every kill above hit
        // one of the tree, never a stranger that reuses a number.
        pid_t w = ::waitpid(-1, nullptr, 0);
        if (w == program) program = 0;
        if (w < 0 && errno != EINTR) return; // no children left
    }
}

[[noreturn]] void runKeeper(int slave, int report, int life, const char* dir, const char* path, char* const* argv) {
    // The launcher's signal handling is not the keeper's nor the program's (ignored
    // signals would survive exec): all signals back to their defaults, none blocked. An
    // ignored SIGCHLD in particular would make the kernel reap the program unseen.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
    // A report to a launcher that is gone must not end the keeper before it has killed the tree.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, nullptr);
    // SIGCHLD arrives through a descriptor, so one poll waits for a child's end and the
    // launcher's at once.
    sigset_t chld;
    ::sigemptyset(&chld);
    ::sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_SETMASK, &chld, nullptr);
    // The launcher's other descriptors (its sockets, other children's pipes, its end of the
    // life pipe) must not stay open in here for as long as the program runs.
    int keep[3] = {slave, report, life};
    std::sort(keep, keep + 3);
    closeOthers({keep[0], keep[1], keep[2]});
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int refusal[2];
    int children = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    if (children < 0 || ::pipe2(refusal, O_CLOEXEC) != 0) {
        put(report, {Report::failed, errno, 0});
        ::_exit(1);
    }
    // _Fork, not fork: this process came from a multi-threaded one, and fork's atfork
    // handlers are not safe here.
    pid_t pid = ::_Fork();
    if (pid < 0) {
        put(report, {Report::failed, errno, 0});
        ::_exit(1);
    }
    if (pid == 0) {
        ::close(refusal[0]);
        ::close(report);
        ::close(life);
        ::close(children);
        runProgram(slave, refusal[1], dir, path, argv);
    }
    ::close(refusal[1]);
    ::close(slave);
    put(report, {Report::started, pid, 0});
    Report r{Report::running, 0, 0};
    ssize_t n;
    while ((n = ::read(refusal[0], &r, sizeof r)) < 0 && errno == EINTR) {}
    ::close(refusal[0]);
    put(report, n == sizeof r ? r : Report{Report::running, 0, 0});
    // Reap the program and everything adopted until the program is gone, or kill the whole
    // tree if the launcher goes first: the launcher alone holds the life pipe's other end,
    // so it reads as closed once the launcher's process has ended, however it ended.
    for (;;) {
        int status;
        pid_t w;
        while ((w = ::waitpid(-1, &status, WNOHANG)) > 0 && w != pid) {}
        if (w == pid) {
            put(report, {Report::ended, status, 0});
            break;
        }
        pollfd fds[2] = {{life, POLLIN, 0}, {children, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) {
            killBelow(pid); // [launcher]
            ::_exit(0);
        }
        signalfd_siginfo info[8];
        while (::read(children, info, sizeof info) > 0) {}
    }
    // The program has ended. What it left running stays, unless the launcher ended with it.
    pollfd gone{life, POLLIN, 0};
    if (::poll(&gone, 1, 0) > 0) killBelow(0);
    ::_exit(0);
}

std::int64_t exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128 + SIGKILL;
}

bool get(int fd, Report& r) {
    ssize_t n;
    while ((n = ::read(fd, &r, sizeof r)) < 0 && errno == EINTR) {}
    return n == sizeof r;
}

} // namespace

// ---------------------------------------------------------------------------
// Proc
// ---------------------------------------------------------------------------

struct Proc::State {
    Fd master;    // the terminal's launcher side: output to read, keys to write
    Fd report;    // the keeper's reports; read by the waiter
    Fd endedRead; // readable once the program has ended
    Fd endedWrite;
    Fd life; // held only here: when the launcher's process ends, the keeper sees it closed
    pid_t pid = 0;
    pid_t keeper = 0;
    std::thread waiter;

    std::mutex mu; // orders Kill against the end: guards ended and the keeper's life
    bool ended = false;
    std::atomic<bool> over{false}; // ended, as readers see it without the lock
    std::int64_t code = 0;

    // Read's own: the terminal queries found in the output and the replies not yet taken.
    Answerer answerer;
    std::string unsent;
    static constexpr std::size_t maxUnsent = 64 * 1024;

    // Replies to the queries in what was just read. Written without waiting, so the reader
    // never stalls on a program that does not read its input: what the terminal cannot take
    // now is kept, in order, for the next read or for when the terminal has room.
    void reply(std::string_view read) {
        // a program that asks and asks but never reads its input: replies past what a terminal
        // would hold are dropped whole, not kept for ever
        if (std::string more = answerer.Answer(read); unsent.size() + more.size() <= maxUnsent) unsent += more;
        while (!unsent.empty()) {
            ssize_t n = ::write(master.get(), unsent.data(), unsent.size());
            if (n > 0) {
                unsent.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) unsent.clear(); // the terminal is gone: nobody waits
            break;
        }
    }

    // The waiter: learn how the program ended, then let the keeper go.
    void wait() {
        Report r{};
        int status = SIGKILL; // [keeper] died without a report: read as killed
        while (get(report.get(), r))
            if (r.kind == Report::ended) status = r.value;
        {
            std::lock_guard lock(mu);
            ended = true;
            code = exitCode(status);
        }
        // The keeper is reaped only after ended is set under mu, so a Kill that saw the
        // program running can still trust the keeper's pid.
        while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {}
        over.store(true);
        char one = 1;
        while (::write(endedWrite.get(), &one, 1) < 0 && errno == EINTR) {}
    }
};

Proc::Proc(std::unique_ptr<State> s) : st(std::move(s)) {}

Proc::~Proc() {
    if (st && st->waiter.joinable()) {
        Kill(); // [drop]
        st->waiter.join();
    }
}

std::uint64_t Proc::Pid() const { return static_cast<std::uint64_t>(st->pid); }

void Proc::Kill() {
    std::lock_guard lock(st->mu);
    if (st->ended) return;
    killTree(st->keeper, st->pid); // [kill]
}

std::expected<std::size_t, std::string> Proc::Read(std::span<char> buf) {
    if (!st->master) return 0;
    using clock = std::chrono::steady_clock;
    clock::time_point endSeen{};
    for (;;) {
        if (!st->unsent.empty()) st->reply({});
        // Whether the program had ended before this read: if so, the read took in all it
        // wrote (a read on the terminal first moves what is in flight), and finding nothing
        // now means the stream is over.
        bool ended = st->over.load();
        ssize_t n = ::read(st->master.get(), buf.data(), buf.size());
        if (n > 0) {
            st->reply(std::string_view(buf.data(), static_cast<std::size_t>(n)));
            // A descendant that keeps writing to the terminal after the program ended must
            // not hold the end back for ever.
            if (!ended) return static_cast<std::size_t>(n);
            if (endSeen == clock::time_point{}) endSeen = clock::now();
            if (clock::now() - endSeen < std::chrono::seconds(1)) return static_cast<std::size_t>(n);
            return 0;
        }
        if (n == 0 || errno == EIO) return 0; // every holder of the terminal has closed it
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(sysError("reading the terminal", errno));
        if (ended) return 0;
        // Room in the terminal's input wakes the reader too while replies wait to be sent.
        short events = st->unsent.empty() ? POLLIN : POLLIN | POLLOUT;
        pollfd fds[2] = {{st->master.get(), events, 0}, {st->endedRead.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::unexpected(sysError("poll", errno));
    }
}

std::expected<std::size_t, std::string> Proc::Write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!st->master) return std::unexpected(std::string("the terminal is closed"));
        ssize_t n = ::write(st->master.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(sysError("writing to the terminal", errno));
        if (st->over.load()) return std::unexpected(std::string("the program has ended"));
        pollfd fds[2] = {{st->master.get(), POLLOUT, 0}, {st->endedRead.get(), POLLIN, 0}};
        ::poll(fds, 2, -1);
    }
    return done;
}

std::int64_t Proc::Wait() {
    if (st->waiter.joinable()) st->waiter.join();
    st->master.reset();
    return st->code;
}

// ---------------------------------------------------------------------------
// Start
// ---------------------------------------------------------------------------

std::expected<std::unique_ptr<Proc>, std::string> Start(const std::string& dir, const std::string& name,
                                                        const std::vector<std::string>& args) {
    auto path = findProgram(dir, name);
    if (!path) return std::unexpected(path.error());

    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return std::unexpected(sysError("opening a pseudo terminal", errno));
    char slaveName[128];
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), slaveName, sizeof slaveName) != 0)
        return std::unexpected(sysError("preparing the pseudo terminal", errno));
    Fd slave(::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return std::unexpected(sysError(slaveName, errno));
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return std::unexpected(sysError("sizing the terminal", errno));
    // Output as the program wrote it: with the terminal's post-processing on, every LF became
    // CR LF, so a program's own CR LF arrived as CR CR LF and read as a line emptied by its CR.
    termios mode;
    if (::tcgetattr(slave.get(), &mode) != 0) return std::unexpected(sysError("reading the terminal's modes", errno));
    mode.c_oflag &= ~OPOST;
    if (::tcsetattr(slave.get(), TCSANOW, &mode) != 0)
        return std::unexpected(sysError("setting the terminal's modes", errno));

    auto report = makePipe();
    if (!report) return std::unexpected(report.error());
    auto ended = makePipe();
    if (!ended) return std::unexpected(ended.error());
    auto life = makePipe();
    if (!life) return std::unexpected(life.error());

    // Everything the forked code needs is made before the fork: it may not allocate.
    std::vector<std::string> argStore;
    argStore.push_back(*path);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string where = dir.empty() ? std::string(".") : dir;

    pid_t keeper = ::fork();
    if (keeper < 0) return std::unexpected(sysError("fork", errno));
    if (keeper == 0)
        runKeeper(slave.get(), report->second.get(), life->first.get(), where.c_str(), path->c_str(), argv.data());
    slave.reset();
    report->second.reset();
    life->first.reset();

    auto fail = [&](std::string why) -> std::unexpected<std::string> {
        // The keeper ends by itself once its program is gone.
        while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {}
        return std::unexpected(std::move(why));
    };
    Report r{};
    if (!get(report->first.get(), r)) return fail("the program's keeper ended at start");
    if (r.kind == Report::failed) return fail(sysError("starting " + *path, r.value));
    pid_t pid = r.value;
    if (!get(report->first.get(), r)) return fail("the program's keeper ended at start");
    if (r.kind == Report::refused) return fail(r.step == 0 ? sysError(where, r.value) : sysError(*path, r.value));

    int flags = ::fcntl(master.get(), F_GETFL);
    ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
    auto st = std::make_unique<Proc::State>();
    st->master = std::move(master);
    st->report = std::move(report->first);
    st->endedRead = std::move(ended->first);
    st->endedWrite = std::move(ended->second);
    st->life = std::move(life->second);
    st->pid = pid;
    st->keeper = keeper;
    Proc::State* raw = st.get();
    st->waiter = std::thread([raw] { raw->wait(); });
    return std::make_unique<Proc>(std::move(st));
}

// ---------------------------------------------------------------------------
// Command
// ---------------------------------------------------------------------------

std::expected<Output, std::string> Command::Run() const {
    std::string path = name;
    if (name.find('/') == std::string::npos) {
        auto found = findProgram(".", name);
        if (!found) return std::unexpected(found.error());
        path = *found;
    }
    // The environment: the launcher's, with env's variables set over it.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        bool replaced = false;
        for (const auto& kv : env)
            replaced = replaced || (v.starts_with(kv.first) && v.size() > kv.first.size() && v[kv.first.size()] == '=');
        if (!replaced) envStore.emplace_back(v);
    }
    for (const auto& [k, val] : env) envStore.push_back(k + "=" + val);
    std::vector<char*> envp, argv;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{path};
    argStore.insert(argStore.end(), args.begin(), args.end());
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto out = makePipe();
    if (!out) return std::unexpected(out.error());
    auto err = makePipe();
    if (!err) return std::unexpected(err.error());
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out->second.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err->second.get(), 2);
    pid_t pid;
    int e = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) return std::unexpected(sysError(path, e));
    out->second.reset();
    err->second.reset();

    Output res;
    pollfd fds[2] = {{out->first.get(), POLLIN, 0}, {err->first.get(), POLLIN, 0}};
    std::string* sinks[2] = {&res.out, &res.err};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, n);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    res.code = exitCode(status);
    return res;
}

} // namespace term
