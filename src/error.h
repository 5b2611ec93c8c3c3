// The error value that travels between modules: a message, and the cause it wraps, if any.
#pragma once
#include <expected>
#include <memory>
#include <string>

namespace ostrin {

struct Error {
    std::string text;                   // the whole message, causes included
    std::shared_ptr<const Error> cause; // the wrapped error; empty for a root error
    bool transient = false;             // the network's: a connection not made or broken off, which
                                        // may pass when tried again
    bool unpacking = false;             // the sources' archive could not be unpacked (its content or
                                        // the disk), though it downloaded whole
    bool diskFull = false;              // a write found no room left on its disk (or in its quota)
    // What a transient failure was, for words a player reads (the text keeps the client's own):
    // no connection made (no name, refused, no route), one broken off, or one gone silent.
    enum class net { none, unreachable, broken, silent };
    net failed = net::none;

    Error() = default;
    explicit Error(std::string t) : text(std::move(t)) {}

    // "context: cause", keeping the cause attached.
    static Error wrap(std::string_view context, Error inner) {
        Error e(std::string(context) + ": " + inner.text);
        e.transient = inner.transient;
        e.unpacking = inner.unpacking;
        e.diskFull = inner.diskFull;
        e.failed = inner.failed;
        e.cause = std::make_shared<const Error>(std::move(inner));
        return e;
    }
};

template <class T> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

} // namespace ostrin
