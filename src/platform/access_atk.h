// The Linux screen-reader bridge: each scene as ATK objects, which libatk-bridge serves to screen
// readers over AT-SPI2. No toolkit headers here; the window layer hands over what it knows.
#pragma once
#include <functional>
#include <memory>

#include "ui/access.h"

namespace ostrin {

// What the bridge needs of the window it describes. Every function is called on the frame loop's
// thread, from show() and pump() and the clients' requests they answer.
struct accessWindow {
    std::function<void(access::action)> act; // queues a request for the frame loop (frameLoop::act)
    std::function<rect()> place;             // the window's drawing area on the screen, in screen pixels
    std::function<bool()> active;            // whether the window has the keyboard focus
};

// The bridge for the program's one window, or null when there is no accessibility bus to serve (no
// bus address in the environment, none answers, or NO_AT_BRIDGE=1): then nothing is printed and the
// window runs as without it. Its objects live on the calling thread, which must be the frame loop's.
std::unique_ptr<access::bridge> atkBridge(accessWindow w);

} // namespace ostrin
