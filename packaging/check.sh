#!/usr/bin/env bash
# Checks a release's files as their platforms' tools check them: packaging/check.sh DIST
# The Debian package with lintian (no errors, no warnings, no hardening tags), its desktop entry with
# desktop-file-validate and its AppStream metainfo with appstreamcli; the Linux archive's entry
# and metainfo the same way; SHA256SUMS against the files.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: packaging/check.sh DIST" >&2; exit 2; }
cd "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

debs=(*.deb) tars=(*.tar.gz)
[ ${#debs[@]} -eq 1 ] && [ ${#tars[@]} -eq 1 ] && [ -f "${debs[0]}" ] && [ -f "${tars[0]}" ] ||
  { echo "check.sh: expected one .deb and one .tar.gz in $PWD" >&2; exit 1; }
sha256sum --quiet -c SHA256SUMS

# lintian as root says so on every run; nothing else it prints is left out. Its hardening tags are
# only information, so they fail the check here: the program is built as Debian builds its own.
lintian --fail-on error,warning --display-info "${debs[0]}" >"$work/lintian" \
  2> >(grep -v 'running with root privileges' >&2) || { cat "$work/lintian"; exit 1; }
cat "$work/lintian"
if grep ' hardening-' "$work/lintian" >/dev/null; then
  echo "check.sh: lintian finds the program built without Debian's hardening" >&2
  exit 1
fi

dpkg-deb -x "${debs[0]}" "$work/deb"
mkdir "$work/tar" && tar -xzf "${tars[0]}" -C "$work/tar"
for root in "$work/deb/usr" "$work/tar"/*; do
  desktop-file-validate "$root/share/applications/ostrin-launcher.desktop"
  appstreamcli validate --no-net "$root"/share/metainfo/*.metainfo.xml >/dev/null
done
echo "check.sh: ${debs[0]}, ${tars[0]} and SHA256SUMS pass"
