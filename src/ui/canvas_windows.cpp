// The drawing surface on Windows, until it has a backend of its own: the window layer (SDL2 and
// Cairo) is built on other systems only. Loading a face and writing a picture fail plainly, so the
// application record and everything around it build and run on Windows, and newApp reports it.
#include "ui/canvas.h"

namespace ostrin {

Result<std::shared_ptr<fontSource>> newFontSource(std::string_view) {
    return fail("no drawing backend on Windows yet");
}

// No canvas is ever made here, so this is never reached; the screenshot mode still links.
bool canvas::writePNG(const std::string&) { return false; }

} // namespace ostrin
