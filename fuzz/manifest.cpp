// The manifest decoder on any bytes: strict (loadManifest, the compiled-in manifest) and lenient (a
// release's manifest, kept in part beside its error). Neither throws, an error has a message, and
// what decodes feeds the values the program derives from a manifest.
#include "check.h"
#include "decode.h"
#include "manifest.h"

using namespace ostrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = text(data, size);
    auto m = loadManifest(bytes);
    if (!m) {
        check(!m.error().text.empty(), "an error has a message");
    } else {
        m->name();
        m->filesText();
        m->picked({"a", "b"});
        parseAccent(m->Accent);
        perOS(m->Setup);
        perOS(m->Note);
    }

    if (auto j = decoding::parse(bytes)) {
        manifest partial;
        decoding::decoder d;
        d.decode(*j, partial, "");
        check(!d.err == bool(m), "the lenient decoder fails exactly where the strict one does");
    } else {
        check(!m, "what does not parse does not decode");
    }
    return 0;
}
