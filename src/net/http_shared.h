// What both HTTP backends share and the tests reach without a network: the status text of an
// answer, and the proxy a request goes through when the environment says so. Neither touches a
// socket, so both are plain functions of their arguments.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrin {

// "404 Not Found": the code and the server's own reason phrase, or the standard phrase when the
// server sent none (HTTP/2 has none; some servers send "HTTP/1.1 404"). Just the code when the
// code has no common phrase.
std::string statusText(int code, std::string_view phrase);

// One header line of an answer, "Name: value" with or without its line end, into headers: the name
// in lower case, the value without the blanks around it; a later line of the same name wins. A line
// without a colon, or with an empty name, is left out.
void addHeader(std::map<std::string, std::string>& headers, std::string_view line);

// An unsigned decimal number that is all of text (a header's value); nothing for anything else.
std::optional<std::uint64_t> headerNumber(std::string_view text);

// Whether an answer with this status to a request with this method has a body, so that its
// Content-Length is a count of bytes to come: not a 1xx, 204 or 304, nor the answer to a HEAD,
// which may all carry the Content-Length of a body they never send.
bool carriesBody(int code, std::string_view method = "GET");

// Where a request goes.
struct proxyChoice {
    enum class way {
        system,   // the environment says nothing: the system's own settings (Internet Options, WPAD)
        direct,   // the host is on the environment's bypass list (no_proxy)
        named,    // through `server`
        unusable, // the environment names a SOCKS or HTTPS proxy, which WinHTTP cannot speak to
    } how = way::system;
    std::string server{};   // "host:port" with way::named and way::unusable; never with credentials
    std::string scheme{};   // the proxy's scheme as given, "http" when none: "socks5" with way::unusable
    std::string variable{}; // the variable that named it, as it is spelled in the environment
    // The credentials of "user:password@", percent-decoded, when given (user may then still be
    // empty). Secret: never written into a message or a log.
    bool credentials = false;
    std::string user{}, password{};
};

// The environment's word on a request to `url`, read through `env` (a variable's value, or nothing
// when it is not set): https_proxy for https URLs, http_proxy for http ones, all_proxy for any,
// each also in upper case; no_proxy / NO_PROXY lists hosts reached directly ("*" for every host,
// ".example.org" or "example.org" for it and its subdomains, ports ignored), whatever proxy would
// otherwise be used. A proxy value is "[scheme://][user[:password]@]host[:port][/]"; the port is
// 1080 when missing, as libcurl has it. The scheme http gives way::named; socks4, socks4a, socks5,
// socks5h and https give way::unusable, so the caller can say so instead of quietly going another
// way. A value that cannot be read that way (another scheme, a bad port, an empty host, a NUL
// byte in the credentials) counts as not set.
proxyChoice proxyFor(std::string_view url,
                     const std::function<std::optional<std::string>(const std::string&)>& env);

} // namespace ostrin
