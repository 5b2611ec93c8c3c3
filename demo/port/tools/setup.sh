#!/bin/sh
# The demo port's setup: it builds nothing, but talks as a real port's setup does for about 20
# seconds: six step lines, downloads and progress redrawn in place with carriage returns, compiler
# lines with colours, a warning, and at the end the launcher "<title>.sh", copied from
# tools/play.sh. $1 is the game folder, $2 the game's title. DEMO_SPEED makes it that many times
# faster (the tests use it). A run that was stopped skips, when built again, the steps it finished.
# DEMO_LINES_PER_SECOND=n (a whole number) replaces all that talk with a steady stream, for measuring
# the window while output arrives: six steps of ten seconds, each a step line, then n lines a second.
game="$1"
title="${2:-Demo game}"
speed="${DEMO_SPEED:-1}"
# anything but a positive number: the demo's own pace
case "$speed" in "" | *[!0-9.]* | *.*.* | .) speed=1 ;; esac
[ "$(awk -v k="$speed" 'BEGIN { print (k > 0) }')" = 1 ] || speed=1
finished=.demo-finished-steps

rate="${DEMO_LINES_PER_SECOND:-}"
case "$rate" in "" | *[!0-9]*) rate=0 ;; esac
if [ "$rate" -gt 0 ]; then
    # a line every nine tenths of 1/n s, and each second filled up to a whole one: starting a sleep
    # costs a few milliseconds, which a pause per line alone would add up
    gap=$(awk -v n="$rate" 'BEGIN { printf "%.4f", 0.9 / n }')
    n=1
    while [ $n -le 6 ]; do
        printf '[%s/6] Compiling part %s\n' $n $n
        s=0
        while [ $s -lt 10 ]; do
            sleep 1 &
            second=$!
            i=1
            while [ $i -le "$rate" ]; do
                printf '  CC  recomp/part_%d/unit_%04d.c\n' $n $((s * rate + i))
                sleep "$gap"
                i=$((i + 1))
            done
            wait $second
            s=$((s + 1))
        done
        n=$((n + 1))
    done
    cp tools/play.sh "$title.sh"
    printf 'Done.\n'
    exit 0
fi

pause() { sleep "$(awk -v s="$1" -v k="$speed" 'BEGIN { printf "%.3f", s / k }')"; }
# step n text: prints the step line; fails when an earlier run finished that step
step() {
    printf '[%s/6] %s\n' "$1" "$2"
    if grep -qx "$1" "$finished" 2>/dev/null; then
        printf '  finished in an earlier run, skipped\n'
        return 1
    fi
}
finish() { echo "$1" >>"$finished"; }
# bar label total-in-tenths-of-MB: a download's progress, redrawn in place
bar() {
    i=0
    while [ $i -le 10 ]; do
        done_mb=$(awk -v t="$2" -v i=$i 'BEGIN { printf "%.1f", t * i / 100 }')
        hashes=$(printf '%*s' $i '' | tr ' ' '#')
        printf '\r  %s [%-10s] %3d%%  %s MB' "$1" "$hashes" $((i * 10)) "$done_mb"
        pause 0.15
        i=$((i + 1))
    done
    printf '\n'
}

if step 1 "Checking the game files"; then
    printf '  game folder: %s\n' "$game"
    pause 0.6
    for f in "$game"/*; do
        [ -e "$f" ] || continue
        printf '  \033[32mok\033[0m  %s\n' "${f##*/}"
        pause 0.3
    done
    printf '  this demo game holds no game content: nothing is read from it\n'
    pause 0.6
    finish 1
fi

if step 2 "Getting the build tools"; then
    printf '  toolchain 14.2 (demo): not found, downloading\n'
    pause 0.4
    bar "demo-toolchain.tar.xz" 385
    bar "demo-sdk.zip" 122
    printf '  unpacking the tools'
    for _ in 1 2 3 4 5; do pause 0.25; printf '.'; done
    printf ' done\n'
    finish 2
fi

if step 3 "Extracting the game data"; then
    i=0
    while [ $i -le 20 ]; do
        printf '\r  extracting: %d of 20 archives' $i
        pause 0.12
        i=$((i + 1))
    done
    printf '\n  \033[33mwarning:\033[0m 3 optional files were not there; the port runs without them\n'
    pause 0.5
    finish 3
fi

if step 4 "Recompiling the game code"; then
    printf '  \033[1mrecompiling 48 functions in 8 units\033[0m\n'
    unit=1
    while [ $unit -le 8 ]; do
        printf '  \033[36m[ %2d%% ]\033[0m CC  recomp/unit_%02d.c\n' $((unit * 100 / 8)) $unit
        pause 0.65
        unit=$((unit + 1))
    done
    printf '  \033[33mwarning:\033[0m recomp/unit_05.c:214: unused variable '"'"'frame_hint'"'"'\n'
    pause 0.4
    finish 4
fi

if step 5 "Linking the port"; then
    printf '  LD  build/%s\n' "$(echo "$title" | tr ' A-Z' '-a-z')"
    pause 1.6
    printf '  \033[32mlinked\033[0m: 4.2 MB\n'
    pause 0.3
    finish 5
fi

step 6 "Writing the launcher" || true
cp tools/play.sh "$title.sh"
pause 0.5
printf '  \033[1;32mDone.\033[0m Play "%s" from the launcher.\n' "$title"
rm -f "$finished"
exit 0
