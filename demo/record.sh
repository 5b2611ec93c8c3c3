#!/usr/bin/env bash
# Makes the animation of the demo: demo/record.sh <demo build of the program> <out.gif>. Runs the
# demo (demo/run.sh) under a private Xvfb, clicks through it as a player would (build, the output,
# Play, the shortcuts), takes the program's window as a picture at each moment with ImageMagick, and
# joins the pictures into a looping GIF. The setup runs twice as fast as in the demo itself.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(realpath -m "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrin-record.XXXXXX")
xvfb="" demo=""
stop() {
  set +e
  [ -n "$demo" ] && kill "$demo" 2>/dev/null && wait "$demo" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT

exec 4>"$work/display"
Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "record: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
exec 4>&-
unset WAYLAND_DISPLAY XAUTHORITY

# the demo's own temporary folder, under /tmp: its paths show on the screens
TMPDIR=/tmp DEMO_SPEED=2 "$here/run.sh" "$program" >"$work/demo.log" 2>&1 &
demo=$!
w=$(timeout 20 xdotool search --sync --name '^Demo game — ostrin installer' | head -n 1 || true)
[ -n "$w" ] || { echo "record: the demo's window did not come" >&2; cat "$work/demo.log" >&2; exit 1; }
home=$(sed -n 's/.* is \(.*\/home\)$/\1/p' "$work/demo.log")
built() { grep -qs '"built": "v1.0.0"' "$home/.config/ostrin-launcher/demo-game.json"; }

frames=()
n=0
# shot <hundredths of a second to show it>
shot() {
  n=$((n + 1))
  local f
  f=$(printf '%s/%03d.png' "$work" "$n")
  import -window "$w" "$f"
  frames+=(-delay "$1" "$f")
}
point() { xdotool mousemove --window "$w" "$1" "$2"; sleep 0.3; }
click() { xdotool mousemove --window "$w" "$1" "$2" click 1 mousemove --window "$w" 2 2; }

xdotool mousemove --window "$w" 2 2
sleep 2 # the release check's notice
shot 250
point 749 505 && shot 70 && click 749 505 # Build my recomp
sleep 0.8
for _ in 1 2 3; do shot 60; sleep 0.6; done
point 116 538 && shot 50 && click 116 538 # Show details
sleep 0.3
for _ in $(seq 40); do
  built && break
  shot 50
  sleep 0.5
done
sleep 0.5
shot 200
point 246 225 && shot 70 && click 246 225 # Play
for _ in $(seq 50); do [ -s "$home/recomp/demo-game/played.txt" ] && break; sleep 0.1; done
point 739 217 && shot 70 && click 739 217 # Add shortcuts to the desktop
sleep 0.8
shot 350

convert -loop 0 "${frames[@]}" +dither -layers Optimize "$out"
echo "$out: $n frames, $(du -k "$out" | cut -f1) KB"
