#!/usr/bin/env bash
# Configuring must refuse settings that would build a broken or unverifiable updater, and say
# which setting is wrong; and a system or window toolkit that has no sources of its own yet,
# saying which files it needs. Usage: settings_check.sh SOURCE_FOLDER
set -u
source_folder=$1
good_key=RWTTM+fWBGD9/ux38Q7mh6OZ52eVt0jqNq0tL4kmzrZ8DvQnauZ09WhL
url=-DUPDATE_BASE_URL=https://updates.example.com/app/
checks=0
failures=0
expect_refusal() {  # what-the-message-says (extended regex) cmake-arguments...
  local named=$1
  shift
  local scratch
  scratch=$(mktemp -d)
  checks=$((checks + 1))
  # CMake wraps a message over several lines.
  if output=$(cmake -S "$source_folder" -B "$scratch" -DFRESHEN_TESTS=OFF "$@" 2>&1); then
    echo "FAIL: configuring with $* succeeded"
    failures=$((failures + 1))
  elif ! tr -s ' \n' '  ' <<<"$output" | grep -qE "$named"; then
    echo "FAIL: configuring with $* failed without naming $named"
    failures=$((failures + 1))
  else
    echo "ok: $* refused"
  fi
  rm -rf "$scratch"
}
expect_refusal UPDATE_BASE_URL -DUPDATE_BASE_URL=ftp://example.com/ -DUPDATE_PUBLIC_KEY=$good_key
expect_refusal UPDATE_BASE_URL -DUPDATE_BASE_URL=https://example.com/updates -DUPDATE_PUBLIC_KEY=$good_key
expect_refusal UPDATE_BASE_URL -DUPDATE_BASE_URL=updates/ -DUPDATE_PUBLIC_KEY=$good_key
expect_refusal 'UPDATE_BASE_URL is empty' -DUPDATE_PUBLIC_KEY=$good_key
# Each mirror is held to the rule, and an empty one between commas is no mirror.
expect_refusal "holds 'ftp://b.example/'" "$url,ftp://b.example/" -DUPDATE_PUBLIC_KEY=$good_key
expect_refusal "holds ''" "$url,,https://b.example/" -DUPDATE_PUBLIC_KEY=$good_key
expect_refusal "holds ''" "$url," -DUPDATE_PUBLIC_KEY=$good_key
expect_refusal UPDATE_PUBLIC_KEY $url -DUPDATE_PUBLIC_KEY=
expect_refusal UPDATE_PUBLIC_KEY $url -DUPDATE_PUBLIC_KEY=RWnotakey
expect_refusal UPDATE_PUBLIC_KEY $url "-DUPDATE_PUBLIC_KEY=$good_key,RWnotakey"
expect_refusal MAIN_PROGRAM $url -DUPDATE_PUBLIC_KEY=$good_key -DMAIN_PROGRAM=bin/main.exe
expect_refusal MAIN_PROGRAM $url -DUPDATE_PUBLIC_KEY=$good_key '-DMAIN_PROGRAM=ma"in.exe'
for rate in -1 1.5 1MB 0x400 010 "" 1000000000000000000000; do
  expect_refusal DOWNLOAD_RATE_LIMIT $url -DUPDATE_PUBLIC_KEY=$good_key "-DDOWNLOAD_RATE_LIMIT=$rate"
done
# Another system is told which files of its own to add: one beside each Linux file.
expect_refusal 'no sources for FreeBSD.* platform/process_control_freebsd\.cpp ' \
  -DCMAKE_SYSTEM_NAME=FreeBSD $url -DUPDATE_PUBLIC_KEY=$good_key
# A window toolkit that this system cannot build, or that has no files yet.
expect_refusal "FRESHEN_WINDOW_TOOLKIT='win32' cannot be built for Linux" \
  $url -DUPDATE_PUBLIC_KEY=$good_key -DFRESHEN_WINDOW_TOOLKIT=win32
expect_refusal 'app/update_form_qt\.cpp' $url -DUPDATE_PUBLIC_KEY=$good_key -DFRESHEN_WINDOW_TOOLKIT=qt
# Keys pasted with blanks after the commas are the keys alone, and the updater's settings are
# shown once, so that a wrong URL or key is seen before the updater ships.
checks=$((checks + 1))
scratch=$(mktemp -d)
if ! output=$(cmake -S "$source_folder" -B "$scratch" -DFRESHEN_TESTS=OFF $url \
  "-DUPDATE_PUBLIC_KEY=$good_key , $good_key" 2>&1); then
  echo "FAIL: keys with blanks around the comma are refused: $output"
  failures=$((failures + 1))
elif ! grep -qF "kUpdatePublicKey = \"$good_key,$good_key\"" "$scratch/generated/build_settings.h"; then
  echo "FAIL: the blanks around the comma are built in"
  failures=$((failures + 1))
elif ! grep -qF "Freshen updater: fetches from https://updates.example.com/app/, trusts $good_key, $good_key" <<<"$output"; then
  echo "FAIL: configuring does not show the updater's URL and keys: $output"
  failures=$((failures + 1))
else
  echo "ok: keys with blanks around the comma, and the settings shown"
fi
rm -rf "$scratch"
# Mirrors likewise: the URLs alone are built in, each plain-http one is warned about by itself.
checks=$((checks + 1))
scratch=$(mktemp -d)
if ! output=$(cmake -S "$source_folder" -B "$scratch" -DFRESHEN_TESTS=OFF \
  "-DUPDATE_BASE_URL=https://updates.example.com/app/ , http://mirror.example/app/" \
  -DUPDATE_PUBLIC_KEY=$good_key 2>&1); then
  echo "FAIL: mirrors with blanks around the comma are refused: $output"
  failures=$((failures + 1))
elif ! grep -qF 'kUpdateBaseUrl = "https://updates.example.com/app/,http://mirror.example/app/"' \
  "$scratch/generated/build_settings.h"; then
  echo "FAIL: the blanks around the mirrors' comma are built in"
  failures=$((failures + 1))
elif ! tr -s ' \n' '  ' <<<"$output" |
  grep -qF "UPDATE_BASE_URL='http://mirror.example/app/' uses plain http"; then
  echo "FAIL: the plain-http mirror is not warned about: $output"
  failures=$((failures + 1))
elif ! grep -qF "fetches from https://updates.example.com/app/, http://mirror.example/app/" <<<"$output"; then
  echo "FAIL: configuring does not show the mirrors: $output"
  failures=$((failures + 1))
else
  echo "ok: mirrors with blanks around the comma, each plain-http one warned about"
fi
rm -rf "$scratch"
# The publisher alone is built without looking for the window's library (it downloads, for
# verify --url, through the updater's own core).
checks=$((checks + 1))
scratch=$(mktemp -d)
if ! cmake -S "$source_folder" -B "$scratch" -DFRESHEN_TESTS=OFF -DFRESHEN_UPDATER=OFF >/dev/null 2>&1; then
  echo "FAIL: the publisher alone does not configure"
  failures=$((failures + 1))
elif grep -qE '^GTK3_' "$scratch/CMakeCache.txt"; then
  echo "FAIL: the publisher alone looks for GTK"
  failures=$((failures + 1))
else
  echo "ok: the publisher alone does not need GTK"
fi
rm -rf "$scratch"
echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
