// The error box on systems other than Windows: the window library's message box.
#include "fatal.h"
#include "platform/window.h"

namespace ostrin {

void alert(std::string_view text) { messageBox("ostrin installer", text); }

} // namespace ostrin
