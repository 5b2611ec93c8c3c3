// An answer's header lines, any bytes: each line goes into the headers as the backends put it there,
// the names in lower case and the values without blanks around them; the numbers read from headers
// are all of their text or nothing; and the rate-limit message is either absent or the whole
// sentence, for any code.
#include <cctype>

#include "check.h"
#include "net/fetch.h"
#include "net/http_shared.h"

using namespace ostrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = text(data, size);
    httpStatus s;
    s.code = size ? (data[0] % 2 ? 403 : 429) : 200;
    for (std::size_t at = 0; at <= in.size();) {
        std::size_t nl = in.find('\n', at);
        addHeader(s.headers, in.substr(at, nl == in.npos ? in.npos : nl - at));
        if (nl == in.npos) break;
        at = nl + 1;
    }
    for (const auto& [name, value] : s.headers) {
        check(!name.empty(), "a name");
        for (char c : name) check(!std::isupper(static_cast<unsigned char>(c)), "names in lower case");
        if (!value.empty()) {
            check(value.front() != ' ' && value.front() != '\t', "no blank before a value");
            check(value.back() != ' ' && value.back() != '\r' && value.back() != '\n', "no blank after a value");
        }
        if (auto n = headerNumber(value)) check(std::to_string(*n).size() <= value.size(), "a number of the text");
    }
    if (auto m = rateLimited(s)) {
        check(m->starts_with("GitHub's limit of requests from this network is used up"), "the sentence");
        check(m->ends_with("."), "a whole sentence");
    }
    return 0;
}
