#!/usr/bin/env bash
# The release files as ./dev package makes them, from the programs this build made: they pass
# their platforms' checks (packaging/check.sh), the Debian package unpacks into a root whose
# program draws the six screens, the Windows zip's program imports only system libraries and draws
# them under Wine, the Windows test kit holds every program the Windows tests run and its
# run-tests.cmd passes under Wine from a folder named as a player's may be, nothing inside names the
# build machine's source folder, and a second run gives the same bytes.
#   tests/package_test.sh SOURCE_DIR LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
src=$1 linux=$2 windows=$3
work=$(mktemp -d /tmp/ostrin-package-test.XXXXXX)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

package() {
  "$src/packaging/package.sh" "$1" v1.2.3 0123456789abcdef0123456789abcdef01234567 \
    "$linux/release/ostrin-launcher" "$windows/release/ostrin-launcher.exe" "$linux/release/icon-tool" \
    "$windows/test-kit.txt" >/dev/null
}
package "$work/a"
"$src/packaging/check.sh" "$work/a"
ls "$work/a" | grep -qx 'ostrin-launcher_1.2.3_amd64.deb' || fail "no ostrin-launcher_1.2.3_amd64.deb"

# the fonts of every script are recommended, not required
recommends=$(dpkg-deb -f "$work/a/ostrin-launcher_1.2.3_amd64.deb" Recommends)
for f in fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji; do
  [[ ", $recommends," == *", $f,"* ]] || fail "the .deb does not recommend $f: $recommends"
done
dpkg-deb -f "$work/a/ostrin-launcher_1.2.3_amd64.deb" Depends | grep -q fonts-noto && fail "the .deb depends on fonts"

# the Debian package's program, unpacked, draws every screen
dpkg-deb -x "$work/a/ostrin-launcher_1.2.3_amd64.deb" "$work/root"
mkdir -p "$work/home"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home" TMPDIR="$work" \
  "$work/root/usr/bin/ostrin-launcher" -shots "$work/shots"
[ "$(ls "$work/shots" | grep -c '^screen-[0-5]\.png$')" -eq 6 ] || fail "the .deb's program drew: $(ls "$work/shots")"

# the Windows zip holds the program and its note; the program needs only what Windows has
mkdir "$work/zip" && (cd "$work/zip" && unzip -q "$work/a/ostrin-launcher-v1.2.3-windows-x86_64.zip")
[ "$(ls "$work/zip" | tr '\n' ' ')" = "README.txt ostrin-launcher.exe " ] || fail "the zip holds: $(ls "$work/zip")"
dlls=$(x86_64-w64-mingw32-objdump -p "$work/zip/ostrin-launcher.exe" | sed -n 's/^\tDLL Name: //p')
if grep -iE '^lib|gcc|stdc|pthread|zlib' <<<"$dlls"; then
  fail "the program imports the compiler's or another library's DLL (above), which Windows does not have"
fi
wine rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1 # the desktop first: it keeps our pipes open otherwise
(unset DISPLAY WAYLAND_DISPLAY; wine "$work/zip/ostrin-launcher.exe" -shots "$(winepath -w "$work/wshots")")
[ "$(ls "$work/wshots" | grep -c '^screen-[0-5]\.png$')" -eq 6 ] || fail "the zip's program drew: $(ls "$work/wshots")"

# the test kit: every program ctest runs under Wine, the fixtures, the script and its note
kitdir="$work/kit (x86) J"$'\xc3\xb6'"rg"
mkdir "$kitdir" && (cd "$kitdir" && unzip -q "$work/a/ostrin-launcher-v1.2.3-windows-tests.zip")
for f in run-tests.cmd README.txt fixtures/port/tools/setup.cmd bin/win_child.exe bin/ostrin-launcher.exe; do
  [ -f "$kitdir/$f" ] || fail "the test kit has no $f"
done
wanted=$(ctest --test-dir "$windows" --show-only=json-v1 | grep -o '[^"/]*_test\.exe"' | tr -d '"' | sort -u)
[ -n "$wanted" ] || fail "ctest names no Windows test programs"
missing=$(comm -23 <(echo "$wanted") <(ls "$kitdir/bin" | sort))
[ -z "$missing" ] || fail "the test kit lacks $missing"
# under Wine as ./dev runs the Windows tests: the null driver, one persistent server
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -k || true
wineserver -w
wineserver -p # one server for the whole run, as ./dev's Windows tests have it
wine cmd /c exit 2>/dev/null
wine rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1
status=0
# as a player starts it from a command prompt in the kit's folder
# (Wine's own complaints on standard error apart, so that they never split the script's lines)
(unset DISPLAY WAYLAND_DISPLAY; cd "$kitdir" && wine cmd /c run-tests.cmd) >"$work/kit.out" 2>"$work/kit.err" ||
  status=$?
cat "$work/kit.out" "$work/kit.err"
programs=$(ls "$kitdir/bin" | grep -c '_test\.exe$')
[ "$status" -eq 0 ] || fail "run-tests.cmd under Wine ended with $status"
grep -q "^All $programs test programs passed: " "$work/kit.out" || fail "run-tests.cmd did not sum up $programs programs passed"
[ "$(grep -c '^  passed  ' "$work/kit.out")" -eq "$programs" ] || fail "run-tests.cmd did not give one line a program"
grep -q '^==== http_test (exit code 0)' "$kitdir/test-log.txt" || fail "test-log.txt lacks the programs' output"
! ls "$WINEPREFIX"/drive_c/users/*/Temp | grep -q ostrin-tests || fail "run-tests.cmd left its temporary folder"

# nothing names the source folder the programs were built in
for f in "$work/root/usr/bin/ostrin-launcher" "$work/zip/ostrin-launcher.exe"; do
  ! grep -q --binary-files=text -F "$src" "$f" || fail "$f holds the build's path $src"
done

# the same inputs, a second later, give the same bytes
sleep 1
package "$work/b"
for f in "$work"/a/*; do cmp "$f" "$work/b/$(basename "$f")" || fail "$(basename "$f") differs between two runs"; done
echo "the release files pass their checks, run, and come out the same twice"
