#!/usr/bin/env bash
# Makes a release's files from programs already built (./dev package builds them and calls this):
#
#   packaging/package.sh OUT VERSION COMMIT LINUX_PROGRAM WINDOWS_PROGRAM ICON_TOOL WINDOWS_TEST_KIT
#
# writes into OUT the Debian package, the Linux archive, the Windows zip, the Windows test kit (the
# programs WINDOWS_TEST_KIT lists, as the Windows build writes it in test-kit.txt) and SHA256SUMS. The same
# inputs give the same bytes: every time inside is SOURCE_DATE_EPOCH (by default the time of the
# checkout's last commit), members are sorted, owners are root, and nothing names the build machine.
set -euo pipefail
[ $# -eq 7 ] || { sed -n '2,9s/^# \{0,1\}//p' "$0" >&2; exit 2; }
out=$1 version=$2 commit=$3 linux=$4 windows=$5 icontool=$6 testkit=$7
here=$(cd "$(dirname "$0")" && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022

# Debian's form of the version: no leading "v", "+" for "-" (a dash would start a Debian
# revision), and "0~" before one that is not numbered (a bare commit, "dev"), so that it sorts
# before every release.
debversion=${version#v}
debversion=${debversion//-/+}
[[ $debversion =~ ^[0-9]+(\.|$) ]] || debversion="0~$debversion"
# The port's repository, from the compiled-in manifest: the release's home page and AppStream id.
repo=$(sed -n 's/^ *"repo": *"\([^"]*\)".*/\1/p' "$here/../game/launcher.json" | head -n 1)
homepage="https://github.com/$repo"
appid="io.github.${repo//\//.}" && appid=${appid//-/_}
date=$(date -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
# The systems the built-in port's setup names, for the notes: "Windows only", "Linux and Windows",
# "every system" for a default setup.
builds=$(python3 - "$here/../game/launcher.json" <<'PY'
import json, sys
setup = json.load(open(sys.argv[1], encoding="utf-8")).get("setup", {})
names = {"windows": "Windows", "linux": "Linux", "macos": "macOS"}
have = [names.get(k, k) for k, v in sorted(setup.items()) if v and k != "default"]
if setup.get("default"):
    print("every system")
elif len(have) < 2:
    print((have or ["no system"])[0] + " only")
else:
    print(", ".join(have[:-1]) + " and " + have[-1])
PY
)

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fill() { # template → file, the release's values in place of @NAME@
  sed -e "s|@VERSION@|$version|g" -e "s|@COMMIT@|$commit|g" -e "s|@DATE@|$date|g" -e "s|@ID@|$appid|g" \
    -e "s|@BUILDS@|$builds|g" \
    -e "s|@HOMEPAGE@|$homepage|g" \
    -e "s|@SCREENSHOT@|https://raw.githubusercontent.com/$repo/$version/docs/screens/start-found.png|g" "$1" >"$2"
}
stamp() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }

# The files a Linux system carries, under usr/ of root $1: the package's, and the archive's as its
# bin/ and share/.
linux_tree() {
  local root=$1 share=$1/usr/share
  install -D -m 0755 "$linux" "$root/usr/bin/ostrin-launcher"
  # what dh_strip removes: the symbols for debugging and the compiler's notes
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/ostrin-launcher"
  install -D -m 0644 "$here/linux/ostrin-launcher.desktop" "$share/applications/ostrin-launcher.desktop"
  for size in 16 24 32 48 64 128 256; do
    mkdir -p "$share/icons/hicolor/${size}x${size}/apps"
    "$icontool" "$share/icons/hicolor/${size}x${size}/apps/ostrin-launcher.png" "$size"
  done
  mkdir -p "$share/metainfo" "$share/man/man1" "$share/doc/ostrin-launcher"
  fill "$here/linux/ostrin-launcher.metainfo.xml.in" "$share/metainfo/$appid.metainfo.xml"
  fill "$here/linux/ostrin-launcher.1.in" "$work/ostrin-launcher.1"
  gzip -9n <"$work/ostrin-launcher.1" >"$share/man/man1/ostrin-launcher.1.gz"
  install -m 0644 "$here/linux/copyright" "$share/doc/ostrin-launcher/copyright"
  printf '%s (%s) unstable; urgency=medium\n\n  * Release %s, from commit %s.\n\n -- %s  %s\n' \
    ostrin-launcher "$debversion" "$version" "$commit" "$maintainer" "$(date -R -d "@$SOURCE_DATE_EPOCH")" |
    gzip -9n >"$share/doc/ostrin-launcher/changelog.gz"
  chmod -R u=rwX,go=rX "$root"
}
maintainer="ostrin-launcher developers <ostrin-launcher@users.noreply.github.com>"

# ---- the Debian package ----
linux_tree "$work/tree"
deb=$work/deb
cp -a "$work/tree" "$deb"
# Depends from the libraries the program really links, as dpkg-shlibdeps finds them.
mkdir -p "$work/shlibs/debian"
printf 'Source: ostrin-launcher\n\nPackage: ostrin-launcher\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$deb/usr/bin/ostrin-launcher" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }
mkdir -p "$deb/DEBIAN"
cat >"$deb/DEBIAN/control" <<CONTROL
Package: ostrin-launcher
Version: $debversion
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $(du -sk --apparent-size "$deb/usr" | cut -f1)
Depends: $depends
Recommends: zenity | kdialog, xdg-utils, fonts-noto-core, fonts-noto-cjk, fonts-noto-color-emoji
Section: misc
Priority: optional
Homepage: $homepage
Description: build a game port from the game you own, then play it
 Point it at a game you own: it downloads the port's sources, runs the
 port's own setup in a pseudo terminal while showing its steps, progress
 and output, and then offers a Play button, desktop shortcuts and notices
 of new releases. A build carries one game; with -all it lists many.
 The port built into this package builds on $builds; elsewhere the
 window finds the game, says where the port builds and offers no build.
CONTROL
(cd "$deb" && find usr -type f | sort | xargs md5sum) >"$deb/DEBIAN/md5sums"
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
stamp "$deb"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$out/ostrin-launcher_${debversion}_amd64.deb" >/dev/null

# ---- the Linux archive: bin/ and share/ as ~/.local wants them ----
name=ostrin-launcher-$version-linux-x86_64
mkdir -p "$work/tar"
mv "$work/tree/usr" "$work/tar/$name"
fill "$here/linux/README.txt" "$work/tar/$name/README.txt"
stamp "$work/tar"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
  -C "$work/tar" -cf - "$name" | gzip -9n >"$out/$name.tar.gz"

# ---- the Windows zip: the program and a note, with Windows line ends ----
name=ostrin-launcher-$version-windows-x86_64
mkdir -p "$work/zip"
install -m 0644 "$windows" "$work/zip/ostrin-launcher.exe"
x86_64-w64-mingw32-strip "$work/zip/ostrin-launcher.exe"
fill "$here/windows/README.txt" "$work/README.txt"
sed 's/$/\r/' "$work/README.txt" >"$work/zip/README.txt"
stamp "$work/zip"
rm -f "$out/$name.zip"
(cd "$work/zip" && zip -q -X -9 "$out/$name.zip" README.txt ostrin-launcher.exe)

# ---- the Windows test kit: the test programs and the programs they start in bin\, their fixtures,
# and run-tests.cmd, for a real Windows machine (tests/test_paths.h finds them there) ----
kit=$work/kit
mkdir -p "$kit/bin"
while read -r kind path; do
  case $kind in test | program) install -m 0644 "$path" "$kit/bin/" ;; *) echo "package.sh: $testkit: $kind?" >&2; exit 1 ;; esac
done <"$testkit"
[ "$(ls "$kit/bin" | grep -c '_test\.exe$')" -gt 0 ] || { echo "package.sh: $testkit lists no tests" >&2; exit 1; }
x86_64-w64-mingw32-strip "$kit"/bin/*.exe
cp -r "$here/../tests/fixtures" "$kit/fixtures"
chmod -R u=rwX,go=rX "$kit"
for f in run-tests.cmd tests-README.txt; do
  fill "$here/windows/$f" "$work/$f"
  sed 's/$/\r/' "$work/$f" >"$kit/${f#tests-}"
done
stamp "$kit"
name=ostrin-launcher-$version-windows-tests
rm -f "$out/$name.zip"
(cd "$kit" && find . -type f | sed 's|^\./||' | sort | zip -q -X -9 "$out/$name.zip" -@)

(cd "$out" && sha256sum -- *.deb *.tar.gz *.zip >SHA256SUMS)
echo "$out:" && (cd "$out" && ls -l -- *.deb *.tar.gz *.zip SHA256SUMS | awk '{print "  " $5 "\t" $9}')
