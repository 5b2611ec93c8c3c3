#!/bin/bash
# Captures real terminal output for the cleaner's benchmark: each program runs in a
# pseudo terminal of 250x50 (through script(1)) and what it printed is kept byte for byte.
# Usage: bench/clean_capture.sh OUT_DIR   (writes OUT_DIR/<part>.txt and OUT_DIR/stream.txt)
# Needs gcc, cmake, ninja, git, npm, curl, wget, python3 with tqdm, top, htop, dialog.
set -euo pipefail
out=$(realpath -m "$1")
mkdir -p "$out"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export TERM=xterm-256color

# cap NAME COMMAND: run COMMAND in a 250x50 pseudo terminal, keep its output.
cap() {
  local name=$1
  shift
  script -q -e -c "stty cols 250 rows 50; $*" /dev/null <"${STDIN:-/dev/null}" >"$out/$name.txt" || true
  echo "$name: $(wc -c <"$out/$name.txt") bytes" >&2
}

# A compiler with coloured diagnostics and hyperlinks ended by ESC \.
cat >"$work/bad.c" <<'EOF'
#include <stdio.h>
int main(void) {
  int unused;
  char *p = 42;
  printf("%d\n", "text");
  for (int i = 0; i < 10; i++) { int shadow = i; }
  return undefined_name + p;
}
EOF
cap gcc "cd $work && for i in 1 2 3 4 5 6; do GCC_URLS=st gcc -Wall -Wextra -c bad.c -o /dev/null; g++ -Wall -Wextra -x c++ -c bad.c -o /dev/null; done"

# cmake + ninja: status lines redrawn with CR and ESC[K.
mkdir -p "$work/proj"
for i in $(seq 1 40); do echo "int f$i(int x) { int unused$i; return x * $i; }" >"$work/proj/f$i.c"; done
cat >"$work/proj/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(demo C)
file(GLOB srcs *.c)
add_library(demo STATIC ${srcs})
target_compile_options(demo PRIVATE -Wall -Wextra -fdiagnostics-color=always)
EOF
cap cmake "cmake -S $work/proj -B $work/proj/build -G Ninja && cmake --build $work/proj/build"

# git clone progress.
git -C "$work" init -q src && for i in $(seq 1 300); do head -c 20000 /dev/urandom | base64 >"$work/src/f$i"; done
git -C "$work/src" add . && git -C "$work/src" -c user.name=a -c user.email=a@b commit -qm x
cap git "git clone --progress --no-local $work/src $work/clone"

# Download progress bars from a local server.
head -c 3000000 /dev/urandom >"$work/big.bin"
python3 -m http.server --bind 127.0.0.1 --directory "$work" 18765 >/dev/null 2>&1 &
sleep 1
cap curl "curl -# --limit-rate 1000k -o /dev/null http://127.0.0.1:18765/big.bin"
cap wget "wget --progress=bar:force --limit-rate=1000k -O /dev/null http://127.0.0.1:18765/big.bin"

# npm running a package script that fails.
mkdir -p "$work/npm"
echo '{"name":"demo","version":"1.0.0","scripts":{"build":"echo building; exit 3"}}' >"$work/npm/package.json"
cap npm "cd $work/npm && npm run build --color=always; npm run missing --color=always"

# tqdm bars (colour, unicode blocks, nested).
cap tqdm "/usr/bin/python3 -c 'import tqdm,time
for i in tqdm.trange(3, desc=\"outer\", colour=\"green\"):
    for j in tqdm.trange(150, desc=\"inner\", leave=False, mininterval=0.01):
        time.sleep(0.002)'"

# Full-screen programs.
# Only the capture's own processes are shown, so nothing else of the machine is recorded.
own='sleep 20 & a=$!; sleep 20 & b=$!; (while :; do :; done) & c=$!'
cap top "$own; top -d 0.3 -n 8 -p \$a,\$b,\$c; kill \$a \$b \$c"
cap htop "$own; (sleep 2; printf q) | htop -p \$a,\$b,\$c; kill \$a \$b \$c"
cap dialog "for i in \$(seq 0 5 100); do echo \$i; sleep 0.02; done | dialog --gauge 'Unpacking the sources' 10 70 0"

cat "$out"/{gcc,cmake,git,npm,curl,wget,tqdm,top,htop,dialog}.txt >"$out/stream.txt"
echo "stream: $(wc -c <"$out/stream.txt") bytes" >&2
