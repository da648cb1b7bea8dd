#!/usr/bin/env bash
# drxcp.bat run for real by a command interpreter (Wine's cmd): a Wine prefix of its
# own whose drive E: is a scratch folder holding Games\Dravex\maps\ with textures
# whose names hold blanks and the characters cmd.exe splits or expands at, a scene
# that names them and some unsafe names, the script written by PROGRAM and run with
# `cmd /c drxcp.bat`. Every safe texture must arrive under its blank-free name with
# its bytes; no other file may be created or changed.
#
#   drxcp_under_cmd.sh RUNNER MAKE_TEXTURE_SCENE PROGRAM...
#
# RUNNER runs the programs (cmake/wine-run for Windows programs, env for Linux ones).
set -euo pipefail
runner=$1
[[ $runner == */* ]] && runner=$(realpath "$runner")
make_scene=$(realpath "$2")
shift 2
programs=()
for p in "$@"; do programs+=("$(realpath "$p")"); done
command -v wineboot >/dev/null || { echo "wine is not installed"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/drxcp-cmd-XXXXXX")
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
export WINEDEBUG=-all WINEPREFIX=$scratch/prefix
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINELOADER=$wine
"$wine" wineboot -i >/dev/null 2>&1
drive=$scratch/e
maps=$drive/Games/Dravex/maps
mkdir -p "$maps"
ln -sfn "$drive" "$WINEPREFIX/dosdevices/e:"

safe=(
  "plain.bmp"
  "with blank.bmp"
  " two  blanks .bmp"
  "100%.bmp"
  "a%PATH%b.bmp"
  "%~dp0%1.bmp"
  "R&D.bmp"
  "up^hat.bmp"
  "(paren).bmp"
  "a,b.bmp"
  "semi;colon.bmp"
  "eq=ual.bmp"
  "bang!.bmp"
  "!PATH!.bmp"
  "all %& ^(),;=! of them.bmp"
)
# Each would copy something else, or run a command, if it reached the script.
unsafe=(
  '*.bmp'
  'a?.bmp'
  '..\bait.bmp'
  '../bait.bmp'
  'E:bait.bmp'
  'x"&echo pwned>pwned.txt&".bmp'
  'x|echo pwned>pwned.txt'
  'x>pwned.txt'
  $'x\r\necho pwned>pwned.txt\r\nrem .bmp'
  $'x\necho pwned>pwned.txt'
  '..'
)
i=0
for name in "${safe[@]}"; do
  printf 'texture %d: %s\n' "$i" "$name" >"$maps/$name"
  i=$((i + 1))
done
printf 'bait\n' >"$drive/Games/Dravex/bait.bmp"
printf 'bait\n' >"$maps/bait.bmp"

# Every file and folder under the drive and the output folder, with the bytes of
# each file.
snapshot() {
  (cd "$scratch" && find e "${@}" -print0 | sort -z | while IFS= read -r -d '' f; do
    if [ -f "$f" ]; then printf '%s %s\n' "$(sha256sum <"$f" | cut -d' ' -f1)" "$f"; else printf 'dir %s\n' "$f"; fi
  done)
}

fail=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  out=$scratch/out-$name
  mkdir "$out"
  "$runner" "$make_scene" "$out/t.4ds" "${safe[@]}" "${unsafe[@]}"
  (cd "$out" && "$runner" "$program" t.4ds >converted.txt)
  grep -c '^copy ' "$out/drxcp.bat" | grep -qx "${#safe[@]}" ||
    { echo "$name: the script does not hold one copy line per safe name"; fail=1; }
  before=$(snapshot "out-$name")
  (cd "$out" && "$wine" cmd /c drxcp.bat >cmd.txt 2>&1) || true
  # What cmd itself printed goes into cmd.txt, which is not part of the check.
  expected=$before
  for k in "${!safe[@]}"; do
    src=${safe[$k]}
    dst=${src// /}
    if ! cmp -s "$maps/$src" "$out/$dst"; then
      echo "$name: \"$src\" did not arrive as \"$dst\""
      fail=1
    fi
    expected+=$'\n'"$(sha256sum <"$maps/$src" | cut -d' ' -f1) out-$name/$dst"
  done
  after=$(snapshot "out-$name" | grep -v " out-$name/cmd.txt\$")
  expected=$(printf '%s\n' "$expected" | LC_ALL=C sort -k2)
  after=$(printf '%s\n' "$after" | LC_ALL=C sort -k2)
  if [ "$expected" != "$after" ]; then
    echo "$name: files created or changed beyond the copies:"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$after") || true
    echo "cmd printed:"
    cat "$out/cmd.txt"
    fail=1
  fi
done
[ "$fail" = 0 ] && echo "all ${#safe[@]} textures copied by cmd, nothing else touched"
exit "$fail"
