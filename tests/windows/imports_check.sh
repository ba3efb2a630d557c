#!/usr/bin/env bash
# Fails unless each Windows program imports only DLLs that every Windows 10 has: everything
# else (the C++ runtime, libsodium) must be linked in. Usage: imports_check.sh OBJDUMP EXE...
set -euo pipefail
objdump=$1
shift
allowed="kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll comctl32.dll"
allowed="$allowed bcrypt.dll winhttp.dll msvcrt.dll ws2_32.dll crypt32.dll shlwapi.dll"
status=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  if [ -z "$imports" ]; then
    echo "$program: no import table found" >&2
    status=1
  fi
  for library in $imports; do
    case " $allowed " in
      *" $library "*) ;;
      *) echo "$program imports $library, which Windows does not ship" >&2; status=1 ;;
    esac
  done
done
exit "$status"
