#!/usr/bin/env bash
# The Windows programs run on a plain Windows: they import from system DLLs only,
# none of the compiler's runtime DLLs (libstdc++, libgcc, libwinpthread).
#
#   system_dlls_only.sh OBJDUMP PROGRAM.exe...
set -euo pipefail
objdump=$1
shift
system='^(kernel32|msvcrt|ucrtbase|ntdll|advapi32|user32|shell32|ws2_32|bcrypt|api-ms-win-.*)\.dll$'
fail=0
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print $3}')
  [ -n "$dlls" ] || { echo "$exe: no imports found"; fail=1; }
  while read -r dll; do
    [ -z "$dll" ] && continue
    if ! printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system"; then
      echo "$(basename "$exe") imports $dll"
      fail=1
    fi
  done <<<"$dlls"
  echo "$(basename "$exe"): $(echo $dlls)"
done
exit "$fail"
