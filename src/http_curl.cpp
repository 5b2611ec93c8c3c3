// The HTTP GET on libcurl. The status line is read from the header callback, so the reason phrase
// is the server's own; each redirect starts a new status line, and only the last one counts.
// Cancellation is polled in the transfer-progress callback, which libcurl calls while it waits.
#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>

#include "http.h"
#include "http_shared.h"

namespace ostrin {

namespace {

struct curlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct exchange {
    const httpRequest* req = nullptr;
    const httpSink* sink = nullptr;
    httpStatus status;
    bool headed = false;   // head has been called
    bool declined = false; // head said no
    std::optional<Error> sinkError;
    CURL* curl = nullptr;

    // The final response's status, before its body or at the end.
    bool head() {
        if (headed) return !declined;
        headed = true;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        status.code = int(code);
        // the status line's own phrase, when that line is the final answer's (HTTP/2 has none)
        int said = 0;
        auto [end, ec] = std::from_chars(status.text.data(), status.text.data() + status.text.size(), said);
        std::string_view phrase;
        if (ec == std::errc() && said == status.code)
            phrase = std::string_view(end, status.text.data() + status.text.size());
        status.text = statusText(status.code, phrase);
        declined = sink->head && !sink->head(status);
        return !declined;
    }
};

size_t onHeader(char* data, size_t size, size_t n, void* p) {
    auto* x = static_cast<exchange*>(p);
    std::string_view line(data, size * n);
    // "HTTP/1.1 404 Not Found": the code and the phrase after the version
    if (line.starts_with("HTTP/")) {
        auto sp = line.find(' ');
        std::string_view rest = sp == line.npos ? "" : line.substr(sp + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' '))
            rest.remove_suffix(1);
        x->status.text = std::string(rest);
    }
    return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* p) {
    auto* x = static_cast<exchange*>(p);
    if (!x->head()) return 0;
    if (x->sink->body) {
        if (auto r = x->sink->body(std::string_view(data, size * n)); !r) {
            x->sinkError = r.error();
            return 0;
        }
    }
    return size * n;
}

int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<exchange*>(p)->req->cancel.stop_requested() ? 1 : 0;
}

} // namespace

Result<httpStatus> httpGet(const httpRequest& req, const httpSink& sink) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return fail("cannot start the HTTP client");
    std::unique_ptr<CURL, curlFree> curl(curl_easy_init());
    if (!curl) return fail("cannot start the HTTP client");

    exchange x;
    x.req = &req, x.sink = &sink, x.curl = curl.get();
    char err[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    const std::string agent = userAgent();
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, ""); // whatever the build of libcurl can decode
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);        // many threads; no SIGALRM for name lookups
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    if (req.timeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, req.timeoutMs);
    // a connection silent for a minute is dead, as the WinHTTP backend's receive timeout has it
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);

    CURLcode rc = curl_easy_perform(c);
    if (x.sinkError) return std::unexpected(*x.sinkError);
    if (rc == CURLE_WRITE_ERROR && x.declined) return x.status;
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(req.url + ": cancelled");
    if (rc != CURLE_OK) return fail(req.url + ": " + (*err ? err : curl_easy_strerror(rc)));
    x.head(); // a response without a body still has its status told
    return x.status;
}

} // namespace ostrin
