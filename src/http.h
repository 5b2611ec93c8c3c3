// One HTTP GET: redirects followed, the environment's proxy settings, an optional total time limit,
// cancellation from another thread. The only door to libcurl and WinHTTP.
#pragma once
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "build.h"
#include "error.h"

namespace ostrin {

struct httpStatus {
    int code = 0;
    std::string text; // the code and the reason phrase the server sent, such as "404 Not Found"
};

struct httpRequest {
    std::string url;
    long timeoutMs = 0;     // a limit on the whole exchange; 0: none (a connection silent for a
                            // minute still fails)
    std::stop_token cancel; // a stop request aborts the connection and the transfer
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
// declined it); an error when the request could not be made, broke off, timed out or was cancelled.
Result<httpStatus> httpGet(const httpRequest& req, const httpSink& sink);

} // namespace ostrin
