// Status texts, header lines and the environment's proxy, for both HTTP backends. The proxy
// variables and the headers are outside input: every byte string gives a result, and what cannot be
// read is treated as unset.
#include "net/http_shared.h"

#include <cctype>
#include <charconv>

namespace ostrin {

namespace {

const char* reasonOf(int code) {
    switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = char(std::tolower((unsigned char)c));
    return r;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace((unsigned char)s.front())) s.remove_prefix(1);
    while (!s.empty() && std::isspace((unsigned char)s.back())) s.remove_suffix(1);
    return s;
}

// The host of an URL "scheme://[userinfo@]host[:port][/...]", in lower case, without the brackets
// of an IPv6 address.
std::string hostOf(std::string_view url) {
    auto sep = url.find("://");
    std::string_view rest = sep == url.npos ? url : url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != rest.npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) return lower(rest.substr(1, rest.find(']') - 1));
    return lower(rest.substr(0, rest.find(':')));
}

// "%41" and the like decoded; a "%" not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view s) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            r += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

// A proxy variable's value read as proxyFor has it, the variable not yet filled in; nothing when
// it cannot be read.
std::optional<proxyChoice> proxyServer(std::string_view v) {
    v = trim(v);
    proxyChoice p{.how = proxyChoice::way::named, .scheme = "http"};
    if (auto sep = v.find("://"); sep != v.npos) {
        // WinHTTP speaks plain HTTP to a proxy only: no TLS to the proxy, no SOCKS
        p.scheme = lower(v.substr(0, sep));
        if (p.scheme == "https" || p.scheme == "socks4" || p.scheme == "socks4a" || p.scheme == "socks5" ||
            p.scheme == "socks5h")
            p.how = proxyChoice::way::unusable;
        else if (p.scheme != "http")
            return std::nullopt;
        v.remove_prefix(sep + 3);
    }
    v = v.substr(0, v.find('/'));
    if (auto at = v.rfind('@'); at != v.npos) {
        std::string_view info = v.substr(0, at);
        auto colon = info.find(':');
        p.credentials = true;
        p.user = percentDecoded(info.substr(0, colon));
        p.password = colon == info.npos ? "" : percentDecoded(info.substr(colon + 1));
        // the system takes them as strings that end at a NUL
        if (p.user.find('\0') != p.user.npos || p.password.find('\0') != p.password.npos) return std::nullopt;
        v.remove_prefix(at + 1);
    }
    std::string_view host, port;
    if (v.starts_with('[')) {
        auto close = v.find(']');
        if (close == v.npos || close == 1) return std::nullopt;
        host = v.substr(0, close + 1);
        v.remove_prefix(close + 1);
        if (!v.empty() && !v.starts_with(':')) return std::nullopt;
        if (!v.empty()) port = v.substr(1);
        else port = "1080";
        for (char c : host.substr(1, host.size() - 2))
            if (!std::isxdigit((unsigned char)c) && c != ':' && c != '.') return std::nullopt;
    } else {
        auto colon = v.find(':');
        host = v.substr(0, colon);
        port = colon == v.npos ? "1080" : v.substr(colon + 1);
        if (host.empty()) return std::nullopt;
        for (char c : host)
            if (!std::isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_') return std::nullopt;
    }
    if (port.empty() || port.size() > 5) return std::nullopt;
    long n = 0;
    for (char c : port) {
        if (!std::isdigit((unsigned char)c)) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return std::nullopt;
    p.server = std::string(host) + ":" + std::to_string(n);
    return p;
}

// Whether the bypass list names the host: "*", the host itself, or a domain it belongs to.
bool bypassed(std::string_view list, const std::string& host) {
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view entry = trim(list.substr(0, comma));
        list = comma == list.npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*") return true;
        if (entry.starts_with('[')) {
            entry = entry.substr(1, entry.find(']') - 1);
        } else if (entry.find(':') == entry.rfind(':')) {
            entry = entry.substr(0, entry.find(':')); // a port; an IPv6 address has several colons
        }
        while (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.empty()) continue;
        std::string e = lower(entry);
        if (host == e || (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.'))
            return true;
    }
    return false;
}

} // namespace

std::string statusText(int code, std::string_view phrase) {
    phrase = trim(phrase);
    if (phrase.empty()) phrase = reasonOf(code);
    return std::to_string(code) + (phrase.empty() ? "" : " " + std::string(phrase));
}

proxyChoice proxyFor(std::string_view url,
                     const std::function<std::optional<std::string>(const std::string&)>& env) {
    // the variable's value and its name as set, the lower-case one first
    auto first = [&](const char* a, const char* b) -> std::pair<std::string, std::string> {
        if (auto v = env(a)) return {a, *v};
        if (auto v = env(b)) return {b, *v};
        return {};
    };
    const std::string host = hostOf(url);
    if (auto list = first("no_proxy", "NO_PROXY").second; bypassed(list, host)) return {proxyChoice::way::direct};

    std::string scheme = lower(url.substr(0, url.find("://")));
    std::pair<std::string, std::string> var;
    if (scheme == "https") var = first("https_proxy", "HTTPS_PROXY");
    else if (scheme == "http") var = first("http_proxy", "HTTP_PROXY");
    std::optional<proxyChoice> p = proxyServer(var.second);
    if (!p) p = proxyServer((var = first("all_proxy", "ALL_PROXY")).second);
    if (!p) return {};
    p->variable = var.first;
    return *p;
}

void addHeader(std::map<std::string, std::string>& headers, std::string_view line) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    headers[name] = std::string(v);
}

bool carriesBody(int code, std::string_view method) {
    return method != "HEAD" && code >= 200 && code != 204 && code != 304;
}

std::optional<std::uint64_t> headerNumber(std::string_view text) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

} // namespace ostrin
