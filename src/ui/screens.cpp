// The window's drawing. So far only the background; the header and the screens draw on top of it.
#include "ui/screens.h"

#include "ui/kit.h"

namespace ostrin {

void Draw(App& a, canvas& dst) {
    a.nextHits.clear();
    a.hover = false;
    dst.fill(0, 0, dst.width(), dst.height(), bg);
}

} // namespace ostrin
