#!/bin/sh
# The demo game's launcher. There is no game: it only says that it was started, in a window when
# zenity is there, and always as a line in played.txt beside it and on standard output.
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$0" .sh)
line="$(date +%H:%M:%S) $name started (OSTRIN_LAUNCHER=${OSTRIN_LAUNCHER:-unset})"
echo "$line" >>"$here/played.txt"
echo "$line"
if command -v zenity >/dev/null 2>&1 && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    zenity --info --title="$name" --timeout=20 \
        --text="$name started. This is the demo: there is no game to play." >/dev/null 2>&1
fi
exit 0
