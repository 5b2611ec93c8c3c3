#!/usr/bin/env bash
# Runs the demo: demo/run.sh <demo build of the program> [-keep] [program options, such as -all].
# Lays out a temporary home whose Steam library holds the demo games' folders (no game content),
# packs the demo port (demo/port) into the archives a repository host would serve, serves them with
# release lists and manifests on 127.0.0.1:47840, and runs the program with that home, so the
# player's own settings, build folders and desktop are never touched. When the program ends (or
# this script is stopped) the server stops and the temporary folders go; with -keep the home stays,
# in the same place for every run with -keep, so that closing and starting again can be tried.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
shift
keep=false
if [ "${1:-}" = -keep ]; then keep=true && shift; fi
port=47840
owner=ostrin-demo
tags=(v1.1.0 v1.0.0) # newest first; the demo build is v1.0.0, so v1.1.0 is the update it offers
# the games of the demo catalogue; all but the last are in the demo's Steam library
games=(demo-game demo-racer demo-pinball demo-puzzle)
installed=(demo-game demo-racer demo-pinball)

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display; the demo needs a desktop (./dev demo -record makes its animation without one)" >&2
  exit 1
fi
if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
  echo "demo: 127.0.0.1:$port is in use; is another demo running?" >&2
  exit 1
fi

if $keep; then
  demo=${TMPDIR:-/tmp}/ostrin-demo-kept
  mkdir -p "$demo"
  rm -rf "$demo/www" "$demo/stage" # served afresh every time
else
  demo=$(mktemp -d "${TMPDIR:-/tmp}/ostrin-demo.XXXXXX")
fi
server=""
app=""
stop() {
  set +e
  trap - EXIT INT TERM
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  if $keep; then
    rm -rf "$demo/www"
    echo "demo: kept its home in $demo/home; ./dev demo -keep goes on from it, and rm -rf $demo starts afresh"
  else
    rm -rf "$demo"
  fi
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

home=$demo/home www=$demo/www
mkdir -p "$home/Desktop" "$home/.config" "$demo/tmp"
steam=$home/.local/share/Steam/steamapps/common
title() { sed -n 's/^  "title": "\(.*\)",$/\1/p' "$here/games/$1.json"; }
for g in "${installed[@]}"; do
  mkdir -p "$steam/$(title "$g")"
  echo "This folder stands in for a game: the demo made it, and it holds no game content." \
    >"$steam/$(title "$g")/demo-game.txt"
done

# What the repository host would serve, for every game at every tag: the source archive (one
# folder <name>-<tag> holding the port, as the host packs it), the manifest as a raw file, a release
# page, and the API's release list.
for g in "${games[@]}"; do
  list=""
  for t in "${tags[@]}"; do
    stage=$demo/stage/$g-$t
    mkdir -p "$stage/launcher" "$www/$owner/$g/archive" "$www/raw/$owner/$g/$t/launcher" "$www/$owner/$g/releases/tag/$t"
    cp -r "$here/port/." "$stage/"
    cp "$here/games/$g.json" "$stage/launcher/launcher.json"
    (cd "$demo/stage" && zip -qrX "$www/$owner/$g/archive/$t.zip" "$g-$t")
    cp "$here/games/$g.json" "$www/raw/$owner/$g/$t/launcher/launcher.json"
    printf '<!doctype html><meta charset="utf-8"><title>%s %s</title><p>%s %s: a release of the demo, served from this machine.</p>\n' \
      "$(title "$g")" "$t" "$(title "$g")" "$t" >"$www/$owner/$g/releases/tag/$t/index.html"
    list+="${list:+,}{\"tag_name\": \"$t\", \"draft\": false, \"html_url\": \"http://127.0.0.1:$port/$owner/$g/releases/tag/$t/\"}"
  done
  mkdir -p "$www/api/repos/$owner/$g"
  echo "[$list]" >"$www/api/repos/$owner/$g/releases"
done
rm -rf "$demo/stage"

# a static server: the API's query (?per_page=5) is dropped, so the list is the file "releases"
/usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory "$www" >"$demo/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || { cat "$demo/server.log" >&2; exit 1; }
  sleep 0.1
done

echo "demo: serving on 127.0.0.1:$port; the demo's home (settings, builds, desktop) is $home"
# an X session found through the real home keeps working under the demo's home
if [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
  export XAUTHORITY=$HOME/.Xauthority
fi
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share TMPDIR=$demo/tmp \
  XDG_DESKTOP_DIR=$home/Desktop "$program" "$@" &
app=$!
status=0
wait "$app" || status=$?
app=""
exit "$status"
