// The state file decoder on any bytes: decodeState never throws, and whatever it took encodes into a
// file that decodes cleanly to the same state (JSON strings are valid UTF-8, so nothing is replaced).
#include "check.h"
#include "state.h"

using namespace ostrin;

namespace {

bool same(const state& a, const state& b) {
    return a.Root == b.Root && a.Game == b.Game && a.Built == b.Built && a.Picked == b.Picked;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    state st;
    decodeState(text(data, size), st);
    std::string file = encodeState(st);
    state back;
    check(decodeState(file, back), "an encoded state decodes without error");
    check(same(st, back), "an encoded state decodes to the same state");
    check(encodeState(back) == file, "encoding is stable");
    return 0;
}
