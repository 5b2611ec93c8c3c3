// The proxy variables and a server's reason phrase, any bytes: proxyFor reads an address and four
// variables (one a line) and names a proxy only as "host:port" with a port in range, never with a
// space nor its credentials; statusText always begins with the code and never ends in a space.
#include <cctype>
#include <map>

#include "check.h"
#include "net/http_shared.h"

using namespace ostrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = text(data, size);
    const char* names[] = {"", "https_proxy", "http_proxy", "all_proxy", "no_proxy"};
    std::map<std::string, std::string> env;
    std::string url;
    for (const char* name : names) {
        auto nl = in.find('\n');
        std::string line(in.substr(0, nl));
        in = nl == in.npos ? std::string_view() : in.substr(nl + 1);
        if (*name) env[name] = line;
        else url = line;
    }
    proxyChoice p = proxyFor(url, [&](const std::string& n) -> std::optional<std::string> {
        auto it = env.find(n);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
    if (p.how == proxyChoice::way::named || p.how == proxyChoice::way::unusable) {
        auto colon = p.server.rfind(':');
        check(colon != std::string::npos && colon > 0, "a host and a port");
        long port = std::stol(p.server.substr(colon + 1));
        check(port >= 1 && port <= 65535, "a port in range");
        for (char c : p.server) check(!std::isspace((unsigned char)c) && c != '/' && c != '@', "one plain host:port");
    } else {
        check(p.server.empty() && !p.credentials, "a server and credentials only for a named proxy");
    }

    std::string status = statusText(404, text(data, size));
    check(status.starts_with("404"), "the code first");
    check(!std::isspace((unsigned char)status.back()), "no trailing space");
    return 0;
}
