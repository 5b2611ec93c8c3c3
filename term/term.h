// term: runs one console program in a pseudo terminal and cleans what it prints.
// The program believes it writes to a real 250x50 terminal (colours, redrawn progress
// lines); the caller gets one byte stream, the exit code, and a kill for the whole tree.
// This header includes nothing of the rest of the program and no system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace term {

// ---------------------------------------------------------------------------
// Process runner
// ---------------------------------------------------------------------------

// The terminal every started program sees.
inline constexpr int columns = 250;
inline constexpr int rows = 50;

// A program started by Start, attached to a pseudo terminal of its own.
//
// Ownership: the Proc owns the terminal, the process handles and its waiter thread.
// It is made once by Start and never copied or moved; callers share it by reference
// or through the unique_ptr. Destroying a Proc that was not waited for kills the
// tree first and then waits, so a Proc never outlives its program silently. When the
// launcher's process ends while the program runs, whatever the cause, the system ends the
// tree too; after the program's own end, what it left running in the background stays.
// The tree is the program and all it starts, except on Windows a process started with
// CREATE_BREAKAWAY_FROM_JOB (an installer of a system component, say): it leaves the tree
// on purpose, with what it starts, and Kill leaves it running.
//
// Threads: Read, Write and Wait belong to the task that runs the program. Kill and
// Pid may be called from any thread at any time, any number of times.
class Proc {
public:
    struct State; // system-specific; defined by the runner of each system
    explicit Proc(std::unique_ptr<State> st);
    ~Proc();
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;

    // Blocks until output is available and copies up to buf.size() bytes of it.
    // Returns the count (> 0), or 0 at the end of the stream: once the program has
    // exited and everything it wrote has been read (a descendant that keeps the
    // terminal open does not hold the end back). An error also ends the stream.
    // The output must be read all the time the program runs: a full terminal
    // blocks the program. What a program asks its terminal in the output (its device
    // attributes, the cursor position; term/answer.h) Read answers on the program's input
    // as a terminal would, without waiting for the program to take it; the query itself
    // stays in what Read returns.
    std::expected<std::size_t, std::string> Read(std::span<char> buf);

    // Sends bytes to the program as typed keys; returns the count written.
    std::expected<std::size_t, std::string> Write(std::string_view bytes);

    // Stops the program and every process of its tree (see above), if the program has not
    // ended yet; afterwards it does nothing. Returns once the termination is ordered (the
    // processes are signalled, not yet reaped): at once, except on Windows when the
    // program could not be put in a job, where it waits for taskkill. A killed program's
    // exit code is 1 on Windows and 128 + 9 (SIGKILL) elsewhere.
    void Kill();

    // Blocks until the program has ended and the runner has released it, then closes
    // the terminal streams and returns the exit code, 0 to 4294967295 (never negative;
    // a death by signal reads as 128 + the signal's number). Call it once, after Read
    // has reported the end of the stream.
    std::int64_t Wait();

    // The started program's process id.
    std::uint64_t Pid() const;

private:
    std::unique_ptr<State> st;
};

// Starts name with args in the folder dir, attached to a new pseudo terminal of
// columns x rows, with the launcher's environment.
//
// The program is found this way: a name with a path separator is taken relative
// to dir unless it is absolute; a bare name is searched along PATH (on Windows
// with the PATHEXT extensions); the current folder is never searched. On success
// the program is running. On failure the error's text says why, and nothing stays
// open and nothing is left running; a failed lookup returns before anything is made.
//
// On Windows a batch file (.bat, .cmd) runs in the system folder's cmd.exe, its arguments
// written for cmd's parsing so that each arrives unchanged; an argument that cannot pass
// through cmd (one holding a double quote or a line break) is refused before anything is
// made, as is one holding a NUL for any program; the same holds for Command. A program
// Start runs gets the system's default error mode, not the launcher's.
std::expected<std::unique_ptr<Proc>, std::string> Start(const std::string& dir, const std::string& name,
                                                        const std::vector<std::string>& args);

// What a Command printed and how it ended.
struct Output {
    std::string out;       // standard output
    std::string err;       // standard error
    std::int64_t code = 0; // exit code, as Wait gives it
};

// A helper program run without a terminal and without a window (on Windows its
// window is hidden and it gets no console). Run starts it, lets it read an empty
// standard input, collects both output streams and waits for its end; it blocks
// for as long as the helper runs. The program is looked up along PATH like a bare
// name in Start, or taken as given when it has a separator.
struct Command {
    std::string name;
    std::vector<std::string> args;
    // Variables set for the helper on top of the launcher's environment (name, value).
    std::vector<std::pair<std::string, std::string>> env;
    std::expected<Output, std::string> Run() const;
};

// ---------------------------------------------------------------------------
// Output cleaning
// ---------------------------------------------------------------------------

// The text of a terminal stream with its escape sequences taken out: cursor-forward
// becomes spaces (at most `columns`), a move to column 1 of a row becomes a line
// feed, every other sequence goes, and CR LF becomes LF. Lone carriage returns,
// tabs and other control characters stay. Pure; never fails.
std::string Clean(std::string_view s);

// Streaming form of Clean for text that arrives in pieces of any size. It holds back
// an end that the next piece may complete (an escape sequence begun less than 256
// bytes before the end, including a command whose closing ESC \ is cut in two; a
// carriage return followed by nothing but escape sequences, which a line feed or a
// column-1 move may still follow; the first bytes of a UTF-8 character), so the
// pieces' results and Flush together equal Clean of the whole text, less the final
// carriage return and unfinished sequence that Flush drops. (Text whose sequences
// interrupt one another so that removing one completes another may still differ.)
// One Cleaner per stream, used by one thread at a time.
class Cleaner {
public:
    // Cleans what was held back followed by piece, except a new held-back end.
    std::string Clean(std::string_view piece);
    // Cleans and returns what is held back, dropping an unfinished escape sequence and
    // a final carriage return. Call it once when the stream has ended; the Cleaner is
    // empty again afterwards.
    std::string Flush();

private:
    std::string tail;
    std::string joined; // scratch: tail + piece, kept to reuse its memory
};

// Where the end of s must be held back: the length of s when nothing is.
std::size_t unfinished(std::string_view s);

// Whether the escape sequence at the start of e (which begins with ESC) is complete:
// whether nothing that follows could still change how it is read.
bool escapeEnds(std::string_view e);

} // namespace term
