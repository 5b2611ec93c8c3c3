// No system setting to follow here: the normal palette always.
#include "ui/palette.h"

namespace ostrin {

std::optional<palette> systemPalette() { return std::nullopt; }

} // namespace ostrin
