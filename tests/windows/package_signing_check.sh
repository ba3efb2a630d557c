#!/usr/bin/env bash
# The package signed with a publisher's certificate. cpack packs this build again into folders
# of this check's own (nothing is compiled again): with a self-made certificate in a PKCS#12
# whose password comes from a file, and a time-stamp server on loopback, both programs carry a
# time-stamped signature that verifies against that certificate and are otherwise the programs
# just built; without a certificate they carry none; a signature that cannot be made fails the
# package; and the password shows in no output.
# Usage: package_signing_check.sh CPACK CPACK_CONFIG OBJDUMP OBJCOPY README FRESHEN_EXE FRESHEN_PUBLISH_EXE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cpack=$1 config=$2
shift 2
content_check_arguments=("$@")  # what package_check.sh takes after the zip
programs=(freshen.exe freshen-publish.exe)
password='correct horse battery'
work=$(mktemp -d "${TMPDIR:-/tmp}/freshen-package-signing.XXXXXX")
timestamp_server_pid=
stop() {
  if [ -n "$timestamp_server_pid" ]; then kill "$timestamp_server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop EXIT
fail() { echo "package_signing_check: $*" >&2; exit 1; }
cd "$work"

# The publisher's certificate, self-made, and a time-stamp authority of the test's own.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Freshen Test Publisher" \
  -addext extendedKeyUsage=codeSigning -keyout publisher.key -out publisher.pem 2>/dev/null
printf '%s\n' "$password" > publisher.password
openssl pkcs12 -export -inkey publisher.key -in publisher.pem -passout file:publisher.password \
  -out publisher.pfx
printf 'not the password\n' > wrong.password
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Freshen Test Time Stamps" \
  -addext extendedKeyUsage=critical,timeStamping -keyout tsa.key -out tsa.pem 2>/dev/null
cat > tsa.cnf <<CONFIG
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
CONFIG
coproc timestamp_server { exec python3 "$here/timestamp_server.py" "$work/tsa.cnf"; }
# shellcheck disable=SC2154  # coproc sets NAME_PID
timestamp_server_pid=$timestamp_server_PID
read -r timestamp_port <&"${timestamp_server[0]}" || fail "the time-stamp server did not start"

# package NAME CERTIFICATE PASSWORD_FILE TIMESTAMP_URL: packs into NAME/, output in NAME.log.
package() {
  "$cpack" --config "$config" -B "$work/$1" -D CPACK_FRESHEN_SIGNING_CERTIFICATE="$2" \
    -D CPACK_FRESHEN_SIGNING_PASSWORD_FILE="$3" -D CPACK_FRESHEN_SIGNING_TIMESTAMP_URL="$4" \
    >"$1.log" 2>&1
}
unpack() {  # NAME: unpacks the zip made into NAME/; sets zip and folder (that of the programs)
  local zips=("$1"/freshen-*-windows-x64.zip)
  zip=${zips[0]}
  [ -f "$zip" ] || fail "$1: cpack made no zip"$'\n'"$(cat "$1.log")"
  unzip -q "$zip" -d "$1/unpacked"
  folder="$1/unpacked/$(basename "$zip" .zip)"
}

package signed "$work/publisher.pfx" "$work/publisher.password" "http://127.0.0.1:$timestamp_port/" ||
  fail "the signed package failed:"$'\n'"$(cat signed.log)"
unpack signed
"$here/package_check.sh" "$zip" "${content_check_arguments[@]}" >/dev/null
for program in "${programs[@]}"; do
  osslsigncode verify -CAfile publisher.pem -TSA-CAfile tsa.pem -in "$folder/$program" \
    >"verify-$program.log" 2>&1 ||
    fail "the signature of the packaged $program does not verify:"$'\n'"$(cat "verify-$program.log")"
  grep -q 'Subject: /CN=Freshen Test Publisher' "verify-$program.log" ||
    fail "$program is not signed by the test publisher"
  grep -q 'Timestamp Server Signature verification: ok' "verify-$program.log" ||
    fail "$program carries no time stamp from the test's server"
done

package unsigned "" "" "" || fail "the package without a certificate failed:"$'\n'"$(cat unsigned.log)"
unpack unsigned
for program in "${programs[@]}"; do
  if osslsigncode verify -CAfile publisher.pem -in "$folder/$program" >"unsigned-$program.log" 2>&1 ||
     ! grep -q 'No signature found' "unsigned-$program.log"; then
    fail "$program is signed in a package made without a certificate"
  fi
done

# Signatures that cannot be made: each must fail the package, not let it ship unsigned.
closed_port=$("$here/../../scripts/free-port")
while IFS='|' read -r name password_file timestamp_url; do
  if package "$name" "$work/publisher.pfx" "$work/$password_file" "$timestamp_url"; then
    fail "$name: the package was made"
  fi
  if compgen -G "$name/freshen-*.zip" >/dev/null; then
    fail "$name: cpack failed but left a zip"
  fi
done <<CASES
wrong-password|wrong.password|
timestamp-server-down|publisher.password|http://127.0.0.1:$closed_port/
CASES

if grep -l -F "$password" ./*.log; then
  fail "the password shows in the output above"
fi
echo "package_signing_check: signed packages verify, unsigned ones carry no signature, failures fail"
