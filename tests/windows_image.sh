#!/bin/sh
# The Windows programs as the linker made them: tests/windows_image.sh RELEASE.exe OTHER.exe...
# Each is hardened (address-space randomisation with high entropy and the relocations it moves the
# image by, DEP) and carries the resources the released program carries: the icon's images and
# group, the version and the manifest, in the same places.
set -eu
# the resource directory's types and names, from a program's objdump -p
resources() {
  printf '%s\n' "$1" | sed -n '/rsrc Resource Directory/,/^$/p' |
    sed -n 's/^[0-9a-f]*\(   \|     \)Entry: ID: \(0x[0-9a-f]*\).*/\1\2/p'
}
want=$(resources "$(x86_64-w64-mingw32-objdump -p "$1")")
[ -n "$want" ] || { echo "$1: no resources"; exit 1; }
status=0
for exe; do
  dump=$(x86_64-w64-mingw32-objdump -p "$exe")
  head=$(printf '%s\n' "$dump" | sed -n '1,/^The Data Directory/p')
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    printf '%s\n' "$head" | grep -q "^[[:space:]]*$flag\$" || { echo "$exe: not $flag"; status=1; }
  done
  printf '%s\n' "$dump" | grep -Eq '^Entry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation' ||
    { echo "$exe: no relocations"; status=1; }
  [ "$(resources "$dump")" = "$want" ] || { echo "$exe: its resources are not the released program's"; status=1; }
done
exit $status
