#!/usr/bin/env bash
# freshen-publish.exe under Wine against the stock minisign on Linux: keys and signatures made
# by either side verify on the other, a password comes from standard input when that is no
# console, and a damaged release fails verification with exit code 1.
# Usage: publish_check.sh FRESHEN_PUBLISH_EXE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
publish=$1
wine_exec="$here/../../scripts/wine-exec"
work=$(mktemp -d "${TMPDIR:-/tmp}/freshen-publish-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "publish_check: $*" >&2; exit 1; }
mkdir -p dist site
printf 'program bytes\n' > dist/main.exe
printf 'core bytes\n' > dist/core.dll

# A key of the Windows publisher, encrypted with a password read from standard input.
printf 'correct horse\n' | "$wine_exec" "$publish" keygen -p win.pub -s win.key >/dev/null ||
  fail "keygen with a password on standard input failed"
printf 'correct horse\n' | "$wine_exec" "$publish" release --server site --kind update \
  --version 1.0 --from dist --execute main.exe -s win.key >/dev/null || fail "release failed"
minisign -Vm site/update.txt -p win.pub >/dev/null || fail "minisign refuses the Windows signature"
"$wine_exec" "$publish" verify --server site -p win.pub >/dev/null || fail "verify refuses its own release"

# A key of the stock minisign, used by the Windows publisher in place of the first one on
# purpose, checked by both.
minisign -G -W -p stock.pub -s stock.key >/dev/null
"$wine_exec" "$publish" release --server site --kind packet --version p1 --from dist \
  -s stock.key --new-key >/dev/null || fail "release with a minisign key failed"
minisign -Vm site/update.txt -p stock.pub >/dev/null || fail "minisign refuses a signature by its own key"
minisign -Sm site/update.txt -s stock.key >/dev/null
"$wine_exec" "$publish" verify --server site -p stock.pub >/dev/null ||
  fail "verify refuses the stock minisign's signature"

# A file changed after publishing is found.
printf 'tampered\n' > site/core.dll
status=0
"$wine_exec" "$publish" verify --server site -p stock.pub >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "a damaged release gave exit code $status, not 1"
echo "publish_check: all passed"
