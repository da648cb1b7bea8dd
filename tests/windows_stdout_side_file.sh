#!/usr/bin/env bash
# Standard output redirected by Wine's cmd into a side file of the program
# (`dravexls-obj.exe scene.4ds > drxls.mtl`): status 1 at once, one line on the
# error stream, the redirect target left empty and the other side file untouched;
# also in a current directory whose side files' names are longer than MAX_PATH.
# Redirected into any other file, the program converts as usual.
#
#   windows_stdout_side_file.sh WINDOWS_BUILD SOURCE_DIR RUNNER
set -euo pipefail
windows=$(realpath "$1")
src=$(realpath "$2")
runner=$3
[[ $runner == */* ]] && runner=$(realpath "$runner")
for n in dravexls-obj dravexls-gltf; do
  [ -x "$windows/$n.exe" ] || { echo "$n.exe missing"; exit 1; }
done

scratch=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/drx-stdout-side-XXXXXX")")
trap 'rm -rf "$scratch"' EXIT

# Wine's drive Z: is the root of the Unix tree.
windows_name() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# A folder whose Windows name is MAX_PATH - 2 characters, the longest current
# directory Wine starts a program in.
deep=$scratch/deep
while [ $((${#deep} + 2 + 41)) -le 258 ]; do deep=$deep/folder-of-a-deeply-nested-mod-0123456; done
deep=$deep/$(printf 'x%.0s' $(seq 1 $((258 - ${#deep} - 3))))

cases=(
  # program | redirect target | the other side file it writes | current directory
  "dravexls-obj|drxls.mtl|drxcp.bat|$scratch/short"
  "dravexls-obj|drxcp.bat|drxls.mtl|$scratch/short"
  "dravexls-obj|DRXLS.MTL|drxcp.bat|$scratch/short"
  "dravexls-gltf|drxcp.bat||$scratch/short"
  "dravexls-obj|drxls.mtl|drxcp.bat|$deep"
)

# Wine's cmd at times fails to start a program on a loaded machine ("Application
# could not be started, ... ShellExecuteEx failed"): such a run never reached the
# program, and is made again, twice at most.
in_cmd() {  # DIR ERROR_FILE COMMAND_LINE: the status of cmd /c COMMAND_LINE in DIR
  local tries=0 status
  while :; do
    status=0
    (cd "$1" && "$runner" cmd /c "$3" 2>"$2") || status=$?
    tries=$((tries + 1))
    if grep -q 'ShellExecuteEx failed' "$2" && [ $tries -lt 3 ]; then
      echo "$3: Wine's cmd did not start the program; run again"
      continue
    fi
    return "$status"
  done
}

fail=0
for c in "${cases[@]}"; do
  IFS='|' read -r n target other cwd <<<"$c"
  what="$n > $target in a folder of $((${#cwd} + 2)) characters"
  rm -rf "$cwd" && mkdir -p "$cwd"
  cp "$src/examples/example.4ds" "$cwd/scene.4ds"
  [ -n "$other" ] && printf 'old\r\n' >"$cwd/$other"
  status=0
  in_cmd "$cwd" "$scratch/err" "$(windows_name "$windows/$n.exe") scene.4ds > $target" || status=$?
  [ "$status" = 1 ] || { echo "$what: status $status"; fail=1; }
  expected="$n: standard output is ${target,,}, a file this program writes; redirect it elsewhere"
  [ "$(cat "$scratch/err")" = "$expected"$'\r' ] ||
    { echo "$what: error stream:"; cat "$scratch/err"; fail=1; }
  # In any case: Wine keeps the case of the name cmd created.
  found=$(cd "$cwd" && find . -type f | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  want=$(printf './%s\n' scene.4ds "${target,,}" $other | sort | tr '\n' ' ')
  [ "$found" = "$want" ] || { echo "$what: files $found"; fail=1; }
  [ -f "$cwd/$target" ] && [ ! -s "$cwd/$target" ] || { echo "$what: $target is not empty"; fail=1; }
  [ -z "$other" ] || [ "$(cat "$cwd/$other")" = $'old\r' ] || { echo "$what: $other changed"; fail=1; }
done

# Into another file: the output of the same program redirected by the Unix shell,
# and both side files.
for n in dravexls-obj.obj dravexls-gltf.glb; do
  out=out.${n#*.} && n=${n%.*}
  a=$scratch/$n-cmd && b=$scratch/$n-shell
  mkdir "$a" "$b"
  cp "$src/examples/example.4ds" "$a/scene.4ds" && cp "$src/examples/example.4ds" "$b/scene.4ds"
  status=0
  in_cmd "$a" "$scratch/$n-err" "$(windows_name "$windows/$n.exe") scene.4ds > $out" || status=$?
  (cd "$b" && "$runner" "$windows/$n.exe" scene.4ds >"$out")
  [ "$status" = 0 ] || { echo "$n > $out: status $status"; cat "$scratch/$n-err"; fail=1; }
  [ -s "$a/$out" ] && [ -s "$a/drxcp.bat" ] || { echo "$n > $out: no output or no drxcp.bat"; fail=1; }
  diff -r "$a" "$b" >/dev/null || { echo "$n > $out: differs from the shell's redirect"; fail=1; }
done
[ "$fail" = 0 ] && echo "${#cases[@]} redirects into side files refused; other files written as usual"
exit "$fail"
