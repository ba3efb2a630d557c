#!/usr/bin/env bash
# freshen-publish.exe under Wine against the stock minisign on Linux: keys and signatures made
# by either side verify on the other, a password comes from standard input when that is no
# console, and a damaged release fails verification with exit code 1. Then the updater guard
# reading freshen.exe's settings from its bytes: the real one, signed with the key it trusts,
# and a copy patched to another URL; by the Linux freshen-publish too when the variable
# FRESHEN_NATIVE_PUBLISH names one (scripts/test-windows sets it). The updater is released
# stripped, as a publisher ships it, which spares compressing its debug information each time.
# Usage: publish_check.sh FRESHEN_PUBLISH_EXE FRESHEN_EXE TEST_SECRET_KEY STRIP
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
publish=$1
test_key=$3
strip_tool=$4
wine_exec="$here/../../scripts/wine-exec"
work=$(mktemp -d "${TMPDIR:-/tmp}/freshen-publish-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
updater="$work/freshen.exe"
"$strip_tool" -o "$updater" "$2"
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
# update.signed still holds the publisher's own signature, which verify would find differs.
rm site/update.signed
"$wine_exec" "$publish" verify --server site -p stock.pub >/dev/null ||
  fail "verify refuses the stock minisign's signature"

# A file changed after publishing is found.
printf 'tampered\n' > site/core.dll
status=0
"$wine_exec" "$publish" verify --server site -p stock.pub >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "a damaged release gave exit code $status, not 1"
# The updater guard. The first release that lists freshen.exe shows its URL; a copy that
# fetches from another URL (same length, so patched in place) is refused with both, and
# published with --new-url.
mkdir -p with-updater
cp "$test_key" test.key
cp dist/main.exe with-updater/
cp "$updater" with-updater/freshen.exe
python3 - "$updater" other-updater.exe <<'PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
at = data.index(b"\nurl=http://127.0.0.1:")
patched = data[:at] + b"\nurl=http://127.0.0.2:" + data[at + 22:]
open(sys.argv[2], "wb").write(patched)
PYTHON
url=$(python3 -c 'import re,sys; print(re.search(rb"\nurl=([^\n]*)\n", open(sys.argv[1], "rb").read()).group(1).decode())' "$updater")
other_url=${url/127.0.0.1/127.0.0.2}
check_guard() {  # name publisher...
  local name=$1 server="guarded-$1"
  shift
  cp "$updater" with-updater/freshen.exe
  "$@" release --server "$server" --kind update --version 1.0 --from with-updater \
    -s test.key >first.txt || fail "$name: the real freshen.exe was refused"
  grep -q "freshen.exe fetches its updates from $url and trusts key ID" first.txt ||
    fail "$name: the first self-update does not show the URL: $(cat first.txt)"
  cp other-updater.exe with-updater/freshen.exe
  local status=0
  "$@" release --server "$server" --kind update --version 2.0 --from with-updater \
    -s test.key >/dev/null 2>refused.txt || status=$?
  [ "$status" = 2 ] || fail "$name: an updater with another URL gave exit code $status, not 2"
  grep -q "freshen.exe fetches its updates from $other_url, but the updater that users have now (update 1.0 in the server folder) fetches from $url" refused.txt ||
    fail "$name: the refusal does not show both URLs: $(cat refused.txt)"
  "$@" release --server "$server" --kind update --version 2.0 --from with-updater \
    -s test.key --new-url >/dev/null 2>&1 || fail "$name: --new-url did not publish it"
  cmp -s "$server/freshen.exe" other-updater.exe || fail "$name: --new-url published something else"
}
check_guard windows "$wine_exec" "$publish"
if [ -n "${FRESHEN_NATIVE_PUBLISH:-}" ]; then
  check_guard linux "$FRESHEN_NATIVE_PUBLISH"
fi
echo "publish_check: all passed"
