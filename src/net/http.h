// One HTTP GET: redirects followed, the environment's proxy settings, an optional total time limit,
// cancellation from another thread. The only door to libcurl and WinHTTP.
// A proxy named with "user:password@" in the environment gets those credentials when it asks for
// them; no message names a proxy with its credentials.
#pragma once
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build.h"
#include "error.h"

namespace ostrin {

struct httpStatus {
    int code = 0;
    std::string text; // the code and the reason phrase the server sent, such as "404 Not Found"
    std::map<std::string, std::string> headers{}; // the final answer's, names in lower case; the last of a repeated one

    // A header's value, "" when the answer has none; name in lower case.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

struct httpRequest {
    std::string url;
    long timeoutMs = 0;     // a limit on the whole exchange; 0: none (a silent connection still
                            // fails, see silentMs)
    std::stop_token cancel; // a stop request aborts the connection and the transfer
    std::vector<std::pair<std::string, std::string>> headers{}; // sent besides the User-Agent
    long silentMs = 60000;                                      // a connection that sends nothing this long is broken
};

// What receives the final response (the bodies of redirects are never seen):
// - head: called once with the status, before any body; false ends the exchange without an error;
// - body: called with each piece of the body as it arrives; an error aborts the transfer and is
//   returned.
struct httpSink {
    std::function<bool(const httpStatus&)> head;
    std::function<Result<void>(std::string_view)> body;
};

// The User-Agent every request carries, "ostrin-launcher/<version>": GitHub's API refuses requests
// without one (403), and the HTTP libraries we use send none by default.
inline std::string userAgent() { return "ostrin-launcher/" + std::string(version); }

// Sends the request and streams the answer into the sink. The status on success (also when head
// declined it); an error when the request could not be made, broke off, timed out or was cancelled,
// marked transient when the network failed (no connection, a reset, a connection silent for
// silentMs, an answer with a body shorter than its Content-Length: a 304, 204 or 1xx may name a
// length it does not send), not when the time limit passed or the request was cancelled. On
// Windows also an error when a proxy refuses the credentials given, asks for some and none were
// given, or is a SOCKS or HTTPS proxy, which WinHTTP cannot use.
Result<httpStatus> httpGet(const httpRequest& req, const httpSink& sink);

} // namespace ostrin
