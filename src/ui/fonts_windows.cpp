// Font sources on Windows, until it has a drawing backend of its own: the window layer (SDL2 and
// Cairo) is built on other systems only. Loading a face says so, so that the application record
// and everything around it build and run on Windows, and newApp fails with a plain error.
#include "ui/canvas.h"

namespace ostrin {

Result<std::shared_ptr<fontSource>> newFontSource(std::string_view) {
    return fail("no drawing backend on Windows yet");
}

} // namespace ostrin
