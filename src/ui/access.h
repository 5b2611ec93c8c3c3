// What assistive technology is told of the window: a description of each frame (its scene), made
// by the drawing kit's calls in the same pass that draws the frame, and the events that tell one
// scene from the one before. The system's screen-reader interfaces (platform/access_*.cpp) are thin
// adapters over these, so what a screen reader reads is exactly what the frame shows.
#pragma once
#include <string>
#include <vector>

#include "rect.h"

namespace ostrin::access {

enum class role {
    heading,     // a screen's title, a card's label
    text,        // a line of text
    status,      // the message line: its changes are announced
    button,      // presses with its default action
    link,        // a button that opens a web page
    checkBox,    // a choice card: checked or not, toggled by its default action
    progressBar, // the build's progress: value 0…1, and the step line as its value's text
    output,      // the setup's output as the screen shows it: read-only lines
    list,        // the all-games list; its games are buttons within it
};

struct node {
    access::role role;
    std::string name;        // as the screen shows it
    std::string description; // a choice's note
    rect box;                // logical pixels
    bool enabled = true, checked = false;
    int hit = -1;    // the click region that is its action and focus (index in the frame's hits); -1: none
    rect hitRect;    // and that region as an action names it
    std::string hitName;
    int parent = -1; // the list that holds it; -1: the window
    double value = 0;                  // a progress bar's, 0…1
    std::string valueText;             // a progress bar's: the step line
    std::vector<std::string> lines;    // the output's lines shown, oldest first
    long long firstLine = 0;           // the number of the first of them among all the build's lines
    bool operator==(const node&) const = default;
};

// One frame's description. Screens are told apart by `screen`; the close question is a screen of
// its own (asked), over what the window showed.
struct scene {
    std::string title; // the window's
    int screen = -1;
    bool asked = false;
    int focus = -1; // the node with the keyboard focus; -1: none
    std::vector<node> nodes;
    bool operator==(const scene&) const = default;
};

// What changed between two scenes, in what a screen reader announces.
enum class change {
    replaced, // other nodes, or the same in another order or kind: read the whole scene again
    focus,    // the focus moved to `node` (or to none: -1)
    name,     // a control's name or the message line changed (a label that follows a state, "Hide details")
    state,    // a control became enabled or disabled, checked or unchecked
    value,    // the progress bar's value or its step line
    lines,    // new lines of output (text: them, joined by newlines); one event per frame at most
};
struct event {
    change what;
    int node = -1;
    std::string text;
    bool operator==(const event&) const = default;
};

// The events that lead from before to now. Plain text whose words change (the work screen's clock,
// the download's bytes) is no event: a screen reader reads it when asked, and is not flooded with it.
std::vector<event> compare(const scene& before, const scene& now);

// A request from assistive technology, run by the frame loop at its next tick as a click or a key
// would be: the node is named by its click region's rectangle and name (hitRect, hitName), as the
// focus is, so that a request made for a frame that is gone finds nothing rather than another.
struct action {
    enum kind { press, focus } what;
    rect r;
    std::string name;
};

// A system's screen-reader interface for one window. The frame loop's thread calls every method.
class bridge {
public:
    virtual ~bridge() = default;
    // The scene after a frame that changed it, the events that lead there, and the window's scale
    // (device pixels per logical one), by which the boxes reach the screen.
    virtual void show(const scene& now, const std::vector<event>& events, double scale) = 0;
    // Once per pass of the frame loop: answers what clients asked meanwhile.
    virtual void pump() {}
};

} // namespace ostrin::access
