// The Base64 decoder (the folder dialog's answer on Windows) on any text: never more than three bytes
// for four characters, and the bytes of any input come back from their encoding, also when padding
// and junk follow it.
#include "check.h"
#include "folders.h"

using namespace ostrin;

namespace {

std::string encode(std::string_view in) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        unsigned v = unsigned(std::uint8_t(in[i])) << 16 | unsigned(std::uint8_t(in[i + 1])) << 8 | std::uint8_t(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += digits[v >> s & 63];
    }
    if (std::size_t rest = in.size() - i) {
        unsigned v = unsigned(std::uint8_t(in[i])) << 16 | (rest > 1 ? unsigned(std::uint8_t(in[i + 1])) << 8 : 0);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += rest > 1 ? digits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = text(data, size);
    check(base64Decode(in).size() <= size * 3 / 4, "at most three bytes for four characters");
    std::string coded = encode(in);
    check(base64Decode(coded) == in, "decoding undoes encoding");
    check(base64Decode(coded + "=\r\n" + std::string(in)) == in, "decoding stops at padding or a stray character");
    return 0;
}
