#!/usr/bin/python3
# A screen reader's side of the end-to-end tests (tests/e2e/e2e_test.cpp): a client of the
# accessibility bus through pyatspi, the library Linux screen readers use. The test starts the
# buses and the program; this client reads what a screen reader reads and acts as one does.
#   reader.py tour <title> <window id> <hold file>   the whole walk below
#   reader.py absent                                  no application of the program on the bus
#   reader.py listen <seconds>                        only listens, as a screen reader idles (bench/README.md)
# One line per check ("ok ..." or "FAILED ..."); the status is 0 when every check passed.
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

failed = 0


def check(what, cond, info=""):
    global failed
    print(("ok " if cond else "FAILED ") + what + (" :: " + str(info) if not cond and info != "" else ""), flush=True)
    if not cond:
        failed += 1
    return cond


# Events reach the client through GLib's default context, run here between checks.
def pump():
    ctx = GLib.MainContext.default()
    while ctx.pending():
        ctx.iteration(False)


def wait(cond, seconds=10):
    end = time.monotonic() + seconds
    while True:
        pump()
        try:
            got = cond()
        except GLib.Error:  # an object that went with its screen
            got = None
        if got or time.monotonic() > end:
            return got
        time.sleep(0.05)


def find_app(seconds=10):
    def look():
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.name == "ostrin-launcher":
                return a
    return wait(look, seconds)


def walk(o):
    for c in o:
        if c is None:
            continue
        yield c
        yield from walk(c)


def find(root, role, name=None):
    for o in walk(root):
        if o.getRole() == role and (name is None or o.name == name):
            return o


def has(o, state):
    return o.getState().contains(state)


events = []


def heard(e):
    # what a screen reader keeps of an event: its kind, the object's role and name, the details
    try:
        src = (e.source.getRoleName(), e.source.name)
    except GLib.Error:
        src = ("gone", "")
    events.append((e.type, src, e.detail1, e.any_data if isinstance(e.any_data, (str, int, float)) else None))


def events_of(kind, name=None):
    # a kind covers its details: a text inserted by the program is "...:insert:system"
    return [e for e in events if (e[0] == kind or e[0].startswith(kind + ":")) and (name is None or e[1][1] == name)]


def tour(title, window, hold):
    app = find_app()
    if not check("the application is on the desktop", app):
        return
    check("the toolkit", app.get_toolkit_name() == "ostrin-launcher", app.get_toolkit_name())
    win = app[0]
    check("the window is a frame named by the title", win.getRole() == pyatspi.ROLE_FRAME and win.name == title,
          (win.getRoleName(), win.name))
    for kind in ("object:state-changed:focused", "object:state-changed:checked",
                 "object:property-change:accessible-value", "object:text-changed:insert",
                 "object:property-change:accessible-name", "object:children-changed"):
        pyatspi.Registry.registerEventListener(heard, kind)

    # the all-games list: a heading, the tabs, the list with its games
    check("the heading", find(win, pyatspi.ROLE_HEADING, "tamberlyx recomps"))
    tab = find(win, pyatspi.ROLE_PUSH_BUTTON, "PC")
    check("a tab, enabled and focusable", tab and has(tab, pyatspi.STATE_ENABLED) and has(tab, pyatspi.STATE_FOCUSABLE))
    games = find(win, pyatspi.ROLE_LIST, "All games")
    names = [g.name for g in games] if games else []
    check("the list holds its games as buttons", games and "Ashfall Keep" in names and
          all(g.getRole() == pyatspi.ROLE_PUSH_BUTTON for g in games), names)
    ashfall = find(games, pyatspi.ROLE_PUSH_BUTTON, "Ashfall Keep")
    ext = ashfall.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
    check("a game's box", (ext.x, ext.y, ext.width, ext.height) == (36, 158, 268, 32), ext)

    # the focus: a real Tab moves the ring, and a screen reader hears it; grabFocus moves it too
    subprocess.run(["/usr/bin/xdotool", "mousemove", "--window", window, "2", "2", "key", "Tab"], check=True)
    got = wait(lambda: [e for e in events_of("object:state-changed:focused") if e[2] == 1])
    check("Tab is heard as a focus event", got, events)
    if got:
        now = [o for o in walk(win) if o.name == got[-1][1][1] and has(o, pyatspi.STATE_FOCUSED)]
        check("the focused object says so", now, got)
    check("grabFocus", ashfall.queryComponent().grabFocus())
    check("grabFocus is heard as a focus event",
          wait(lambda: [e for e in events_of("object:state-changed:focused", "Ashfall Keep") if e[2] == 1]), events)
    check("and the game is focused", wait(lambda: has(ashfall, pyatspi.STATE_FOCUSED)))

    # a button's action does what its click does: the PC tab, then a game of it
    act = tab.queryAction()
    check("a button's one action", act.nActions == 1 and act.getName(0) == "click", act.getName(0))
    check("doAction", act.doAction(0))
    pc = wait(lambda: find(app[0], pyatspi.ROLE_LIST, "PC"))
    check("the PC tab's list", pc)
    brackmoor = pc and find(pc, pyatspi.ROLE_PUSH_BUTTON, "Brackmoor")
    check("Brackmoor in it", brackmoor)
    brackmoor.queryAction().doAction(0)
    choose = wait(lambda: find(app[0], pyatspi.ROLE_PUSH_BUTTON, "Choose what to build"))
    check("the game's start screen", choose and has(choose, pyatspi.STATE_ENABLED))
    check("its title", wait(lambda: app[0].name.startswith("Brackmoor")), app[0].name)
    choose.queryAction().doAction(0)

    # the choice cards: check boxes whose action toggles them; the first one ticked enables the
    # build button, which gives the screen another shape, so the card is found again
    card = lambda name: find(app[0], pyatspi.ROLE_CHECK_BOX, name)
    hd = wait(lambda: card("HD textures"))
    check("a choice card is a check box", hd)
    check("with its note", hd.description == "Sharper, larger download", hd.description)
    act = hd.queryAction()
    check("its action toggles", act.getName(0) == "toggle", act.getName(0))
    check("not ticked yet", not has(hd, pyatspi.STATE_CHECKED) and has(hd, pyatspi.STATE_CHECKABLE))
    act.doAction(0)
    check("the card ticked", wait(lambda: has(card("HD textures"), pyatspi.STATE_CHECKED)))
    check("and focused, as a click leaves it", has(card("HD textures"), pyatspi.STATE_FOCUSED))
    mods = card("Mod support")
    mods.queryAction().doAction(0)
    check("another card ticked", wait(lambda: has(mods, pyatspi.STATE_CHECKED)))
    check("heard as a state change",
          wait(lambda: [e for e in events_of("object:state-changed:checked", "Mod support") if e[2] == 1]), events)
    build = wait(lambda: [b for b in walk(app[0]) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON and
                          b.name.startswith("Build ") and has(b, pyatspi.STATE_ENABLED)])
    check("the build button, enabled", build)
    build[0].queryAction().doAction(0)

    # the build: the bar's value and step, the output's new lines
    bar = wait(lambda: find(app[0], pyatspi.ROLE_PROGRESS_BAR))
    check("the work screen's bar", bar)
    step = wait(lambda: Atspi.Value.get_text(bar).startswith("Step 1 of 3") and Atspi.Value.get_text(bar))
    check("its value's text is the step", step, Atspi.Value.get_text(bar))
    check("its value", 0 <= bar.queryValue().currentValue < 100 and bar.queryValue().maximumValue == 100)
    details = find(app[0], pyatspi.ROLE_PUSH_BUTTON, "Show details")
    details.queryAction().doAction(0)
    out = wait(lambda: find(app[0], pyatspi.ROLE_TEXT, "Details"))
    check("Show details shows the output", out)
    check("read-only, multi-line",
          out and has(out, pyatspi.STATE_READ_ONLY) and has(out, pyatspi.STATE_MULTI_LINE))
    text = out.queryText()
    whole = text.getText(0, -1)
    check("the output's text", "\n[1/3] Checking the game\nchoices: hd,mods\n" in whole, whole)
    at = whole.find("[1/3]")
    line = Atspi.Text.get_string_at_offset(out, at + 3, Atspi.TextGranularity.LINE)
    check("a line of it", (line.content, line.start_offset, line.end_offset) == ("[1/3] Checking the game\n", at, at + 24),
          (line.content, line.start_offset, line.end_offset, at))
    line = text.getTextAtOffset(at + 30, pyatspi.TEXT_BOUNDARY_LINE_START)
    check("the next, as older clients ask", line == ("choices: hd,mods\n", at + 24, at + 41), line)
    events.clear()
    subprocess.run(["/bin/rm", "-f", hold], check=True)
    bar = find(app[0], pyatspi.ROLE_PROGRESS_BAR)  # the output shown gave the screen another shape
    check("the next step is heard as a value change",
          wait(lambda: [e for e in events_of("object:property-change:accessible-value")]), events)
    check("and read as the value's text",
          wait(lambda: Atspi.Value.get_text(bar) == "Step 2 of 3:  Unpacking the data"),
          [(o.getRoleName(), o.name) for o in walk(app[0])])
    inserted = lambda: "".join(e[3] or "" for e in events_of("object:text-changed:insert", "Details"))
    check("new lines are heard as inserted text",
          wait(lambda: "unpacked 1 of 2\n" in inserted()), events_of("object:text-changed:insert"))
    check("each line once", inserted().count("unpacked 1 of 2") == 1, inserted())
    check("the build ends", wait(lambda: find(app[0], pyatspi.ROLE_HEADING, "Ready to play"), 20))


def listen(seconds):
    app = find_app()
    check("the application is on the desktop", app)
    for kind in ("object:", "focus:", "window:"):
        pyatspi.Registry.registerEventListener(heard, kind)
    wait(lambda: False, float(seconds))
    print(f"{len(events)} events heard", flush=True)


def absent():
    check("no application of the program on the bus", not find_app(3))


if __name__ == "__main__":
    if sys.argv[1] == "tour":
        tour(*sys.argv[2:5])
    elif sys.argv[1] == "listen":
        listen(sys.argv[2])
    elif sys.argv[1] == "absent":
        absent()
    print(f"{failed} failed", flush=True)
    sys.exit(1 if failed else 0)
