#!/usr/bin/env bash
# Fails unless the package that `--target package` made holds exactly what a publisher ships:
# one folder named like the zip with freshen.exe, freshen-publish.exe and README.md, the
# README as in the source, and each program the one this build made, less its debugging
# information (stripping stamps a new time into the header, and a signature adds a certificate
# table after the sections and its place in the header, so the sections are compared).
# Usage: package_check.sh ZIP OBJDUMP OBJCOPY README FRESHEN_EXE FRESHEN_PUBLISH_EXE
set -euo pipefail
zip=$1 objdump=$2 objcopy=$3 readme=$4
shift 4
fail() { echo "package_check: $*" >&2; exit 1; }

[ -f "$zip" ] || fail "no $zip: build it with 'cmake --build BUILD --target package'"
top=$(basename "$zip" .zip)
work=$(mktemp -d "${TMPDIR:-/tmp}/freshen-package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

expected=$(printf '%s\n' "$top/README.md" "$top/freshen.exe" "$top/freshen-publish.exe" | sort)
# Zip tools may or may not list the folder itself; nothing else may be in it.
found=$(unzip -Z1 "$zip" | grep -vx "$top/" | sort)
if [ "$found" != "$expected" ]; then
  fail "$zip holds"$'\n'"$found"$'\n'"instead of"$'\n'"$expected"
fi
unzip -q "$zip" -d "$work"
cmp -s "$readme" "$work/$top/README.md" || fail "the packaged README.md differs from $readme"

sections() {  # program: its section names, one a line
  "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }'
}
for built in "$@"; do
  name=$(basename "$built")
  packaged="$work/$top/$name"
  if sections "$packaged" | grep -q '^\.debug'; then
    fail "the packaged $name still carries debugging information"
  fi
  if [ "$(sections "$packaged")" != "$(sections "$built" | grep -v '^\.debug')" ]; then
    fail "the packaged $name has other sections than the built one"
  fi
  for section in $(sections "$packaged"); do
    "$objcopy" -O binary --only-section="$section" "$built" "$work/built.bin"
    "$objcopy" -O binary --only-section="$section" "$packaged" "$work/packaged.bin"
    cmp -s "$work/built.bin" "$work/packaged.bin" ||
      fail "the packaged $name differs from $built in $section: is the package older than the build?"
  done
done
echo "package_check: $(basename "$zip") holds the programs just built and the README"
