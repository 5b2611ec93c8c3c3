// The error box on systems other than Windows: SDL's message box, which needs no window of ours.
// It can be shown before the video system starts and from any thread.
#include <SDL.h>

#include <string>

#include "fatal.h"

namespace ostrin {

void alert(std::string_view text) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "ostrin installer", std::string(text).c_str(), nullptr);
}

} // namespace ostrin
