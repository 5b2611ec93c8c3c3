// Windows command lines: joins a program path and its arguments into the one string
// CreateProcessW takes, so that the program's own splitting (the C runtime's rules)
// gives back every argument unchanged. A batch file is parsed by cmd.exe instead, which
// needs a form of its own (batchCommandLine). Pure text, so it is tested on every system.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// One argument, quoted as the splitting rules need: backslashes count only before a
// double quote, so those are doubled, and each double quote gets one more.
inline void appendArg(std::string& out, std::string_view a) {
    if (a.empty()) {
        out += "\"\"";
        return;
    }
    bool special = a.find_first_of("\"\\") != std::string_view::npos;
    bool space = a.find_first_of(" \t") != std::string_view::npos;
    if (!special && !space) {
        out += a;
        return;
    }
    if (!special) {
        out += '"';
        out += a;
        out += '"';
        return;
    }
    if (space) out += '"';
    std::size_t slashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++slashes;
        } else if (c == '"') {
            out.append(slashes + 1, '\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        out += c;
    }
    if (space) {
        out.append(slashes, '\\'); // so the closing quote is not taken as an escaped one
        out += '"';
    }
}

// The program path is never escaped (its backslashes are folder separators): it is
// quoted when empty, when it holds a space or control character, or when it begins
// with a quote, and any quotes in it are dropped.
inline std::string commandLine(std::string_view program, const std::vector<std::string>& args) {
    std::string out;
    bool quote = program.empty() || program.front() == '"';
    for (char c : program) quote = quote || static_cast<unsigned char>(c) <= ' ';
    if (quote) {
        out += '"';
        for (char c : program)
            if (c != '"') out += c;
        out += '"';
    } else {
        out += program;
    }
    for (const auto& a : args) {
        out += ' ';
        appendArg(out, a);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Batch files
// ---------------------------------------------------------------------------
//
// Windows runs a .bat or .cmd program by handing its command line to cmd.exe, which
// parses it as a command and not by the C runtime's rules. The rules that matter, each
// with what it needs here:
//   - %NAME% is expanded everywhere, inside quotes too, before anything else. Quotes
//     cannot stop it and %% is no escape outside a batch file, so each % is written
//     %%cd:~,% : the first % stays (a %% names no variable), and %cd:~,% is an empty
//     piece of the current folder's name that ends the % scan. Needs command
//     extensions (/e:ON).
//   - Outside double quotes, & | < > ^ ( ) are syntax and spaces, tabs , ; = split
//     arguments: every argument that is not made only of characters cmd leaves alone
//     is quoted.
//   - A double quote toggles that quoting, and no escape of it passes unchanged through
//     both cmd and the script's own use of it: refused.
//   - A line break ends the command; what follows would run as a command of its own
//     (CR is dropped or ends it, depending on where): refused.
//   - !NAME! is expanded when delayed expansion is on (/v:OFF turns it off), and
//     AutoRun commands from the registry would run first (/d skips them).
// The script passes its arguments on to programs (%* or "%~1"), which split them by the
// C runtime's rules, so a quoted argument's trailing backslashes are doubled as there.
// The whole command gets one more pair of quotes, which /c strips.
// The caller runs cmd.exe of the system folder by its full path (as the application,
// never found along PATH); "cmd.exe" at the start of the line is only its argv[0].

// Whether Windows hands the program to cmd.exe: its name ends in .bat or .cmd, in any
// case (trailing dots and spaces, which Windows drops from file names, ignored).
inline bool isBatch(std::string_view program) {
    while (!program.empty() && (program.back() == '.' || program.back() == ' ')) program.remove_suffix(1);
    if (program.size() < 4) return false;
    std::string ext(program.substr(program.size() - 4));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".bat" || ext == ".cmd";
}

// Text with every % made inert, as above.
inline void appendPercentEscaped(std::string& out, std::string_view s) {
    for (char c : s) {
        if (c == '%') out += "%%cd:~,";
        out += c;
    }
}

// One batch file argument; it holds no double quote, line break or NUL.
inline void appendBatchArg(std::string& out, std::string_view a) {
    auto plain = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("#$*+-./:?@\\_").find(static_cast<char>(c)) != std::string_view::npos;
    };
    // Empty: quoted, or it would vanish. Ending in a backslash: quoted, so that the
    // script's own "%~1" cannot have the backslash escape its closing quote.
    bool quote = a.empty() || a.back() == '\\';
    for (char c : a) quote = quote || !plain(static_cast<unsigned char>(c)); // bytes of non-ASCII letters too
    if (quote) out += '"';
    appendPercentEscaped(out, a);
    if (quote) {
        std::size_t slashes = 0;
        while (slashes < a.size() && a[a.size() - 1 - slashes] == '\\') ++slashes;
        out.append(slashes, '\\');
        out += '"';
    }
}

// An argument as an error message shows it: in quotes, line breaks and NUL spelled out.
inline std::string shownArg(std::string_view a) {
    std::string s = "\"";
    for (char c : a) s += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\0' ? "\\0" : std::string(1, c);
    return s + '"';
}

// The command line that has cmd.exe run the batch file script with args, each arriving
// unchanged; or why one of them cannot be passed, when one holds a double quote, a line
// break or a NUL.
inline std::expected<std::string, std::string> batchCommandLine(std::string_view script,
                                                                const std::vector<std::string>& args) {
    constexpr std::string_view unsafe("\"\r\n\0", 4);
    if (script.empty() || script.back() == '\\' || script.find_first_of(unsafe) != std::string_view::npos)
        return std::unexpected("not a batch file's path: " + shownArg(script));
    std::string out = "cmd.exe /d /e:ON /v:OFF /c \"\"";
    appendPercentEscaped(out, script);
    out += '"';
    for (const auto& a : args) {
        if (a.find_first_of(unsafe) != std::string::npos) {
            const char* why = a.find('\0') != std::string::npos ? "a NUL character"
                              : a.find_first_of("\r\n") != std::string::npos
                                  ? "a line break, which would end its command"
                                  : "a double quote, which it cannot pass on";
            return std::unexpected("cannot pass " + shownArg(a) + " to the batch file " + std::string(script) +
                                   " (run by cmd.exe): it holds " + why);
        }
        out += ' ';
        appendBatchArg(out, a);
    }
    out += '"';
    return out;
}

// The command line for program as found (its full path): batchCommandLine for a batch
// file, commandLine for any other. An argument holding a NUL is refused for every
// program: the command line would end there and lose the rest.
inline std::expected<std::string, std::string> programLine(std::string_view program,
                                                           const std::vector<std::string>& args) {
    if (isBatch(program)) return batchCommandLine(program, args);
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos)
            return std::unexpected("cannot pass " + shownArg(a) + " to " + std::string(program) +
                                   ": it holds a NUL character");
    return commandLine(program, args);
}

} // namespace term
