#!/usr/bin/env bash
# The Windows programs on a scene more than 300 characters deep in nested folders
# (the last with a blank and an accented letter), named relatively, with `.`, `..`
# and backslashes, absolutely, on a share, and from a current directory as deep as
# Wine starts a program in, where the side files are written: status 0, and the
# Linux program's output with DOS line ends and the same side files, apart from the
# lines that name the scene.
#
#   windows_long_paths.sh LINUX_BUILD WINDOWS_BUILD SOURCE_DIR RUNNER
set -euo pipefail
[ -n "$1" ] || { echo "no Linux build given (DRX_LINUX_BUILD)"; exit 77; }
linux=$(realpath "$1")
windows=$(realpath "$2")
src=$(realpath "$3")
runner=$4
[[ $runner == */* ]] && runner=$(realpath "$runner")
[ -x "$linux/dravexls-obj" ] || { echo "no Linux build in $linux"; exit 77; }

programs=()
for n in dravexls-vrml dravexls-obj dravexls-hack dravexls-gltf; do
  [ -x "$windows/$n.exe" ] && [ -x "$linux/$n" ] && programs+=("$n")
done
[ ${#programs[@]} -ge 3 ] || { echo "programs missing: ${programs[*]}"; exit 1; }

scratch=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/drx-longpath-XXXXXX")")
# A Wine prefix of its own, which shares the folder above the scene's folders as
# \\drx\mods.
export WINEPREFIX=$scratch/prefix
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

# Wine's drive Z: is the root of the Unix tree.
windows_name() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# Folders of 38 characters below $1 until its Windows name is $2 characters long
# (the last one is shorter); ASCII only, so that lengths are characters.
grow() {
  local p=$1 i=0
  while :; do
    local left=$(($2 - ${#p} - 3))
    if [ "$left" -le 40 ]; then
      [ "$left" -gt 0 ] && p=$p/$(printf 'x%.0s' $(seq 1 "$left"))
      break
    fi
    p=$p/$(printf 'mod-%02d-folder-of-a-deeply-nested-mod-t' "$i")
    i=$((i + 1))
  done
  printf '%s' "$p"
}

# The deepest current directory Wine takes is MAX_PATH - 2 characters long; the
# names of the side files written there are longer than MAX_PATH.
top=$scratch/top
deep=$(grow "$top" 258)
probe=$(grow "$deep" 360)
# A blank and a letter of code page 1252, which the name is given in.
dir="$probe/Mod Folder Caf$(printf '\xc3\xa9')"
mkdir -p "$dir"
cp "$src/examples/example.4ds" "$dir/scene.4ds"
rel=${dir#"$top"/}/scene.4ds
below=${dir#"$deep"/}/scene.4ds
first=${rel%%/*}
last=${deep##*/}
[ ${#rel} -ge 300 ] || { echo "relative name of ${#rel} characters"; exit 1; }

cases=(
  # what | current directory | name for Windows | name for Linux
  "relative|$top|$rel|$rel"
  "relative with . and .. and backslashes|$top|.\\$first\\..\\${rel//\//\\}|./$first/../$rel"
  "absolute|$top|$(windows_name "$dir/scene.4ds")|$dir/scene.4ds"
  "on a share|$top|//drx/mods/$first/../$rel|$rel"
  "relative from a current directory of 258 characters|$deep|..\\$last\\${below//\//\\}|../$last/$below"
)
# Where Wine starts a program in a current directory longer than that (this first
# run makes the prefix), the side files are written more than 300 characters deep
# too.
if [ "$( (cd "$probe" && "$runner" cmd /c cd 2>/dev/null) | tr -d '\r')" = "$(windows_name "$probe")" ]; then
  cases+=("in the scene's folder as the current directory|$dir|scene.4ds|scene.4ds")
else
  echo "Wine starts no program in a current directory longer than 258 characters"
fi
mkdir -p "$WINEPREFIX/dosdevices/unc/drx"
ln -s "$top" "$WINEPREFIX/dosdevices/unc/drx/mods"

fail=0
runs=0
name_line='^# Name of Scene-File: '
# drxcp.bat names the scene too.
script_name_line='^REM scene-file: '
for c in "${cases[@]}"; do
  IFS='|' read -r what cwd wname lname <<<"$c"
  for n in "${programs[@]}"; do
    l=$scratch/l && w=$scratch/w
    rm -rf "$l" "$w" && mkdir "$l" "$w"
    ls=0 && ws=0
    (cd "$cwd" && "$linux/$n" "$lname" >"$l.out") || ls=$?
    find "$cwd" -maxdepth 1 -type f -exec mv -t "$l" {} +
    (cd "$cwd" && "$runner" "$windows/$n.exe" "$wname" >"$w.out") || ws=$?
    find "$cwd" -maxdepth 1 -type f -exec mv -t "$w" {} +
    runs=$((runs + 1))
    [ "$ls" = 0 ] && [ "$ws" = 0 ] || { echo "$n, $what: status $ls on Linux, $ws on Windows"; fail=1; }
    case $n in
      dravexls-gltf)
        cp "$l.out" "$l.expected" && cp "$w.out" "$w.got" ;;
      *)
        grep -v "$name_line" "$l.out" | perl -pe 's/\n/\r\n/g' >"$l.expected" || true
        grep -av "$name_line" "$w.out" >"$w.got" || true
        [ "$(grep -ac "$name_line" "$w.out")" = 1 ] || { echo "$n, $what: not one scene name line"; fail=1; } ;;
    esac
    cmp -s "$l.expected" "$w.got" || { echo "$n, $what: standard output differs"; fail=1; }
    for f in "$l/drxcp.bat" "$w/drxcp.bat"; do
      [ -f "$f" ] && { grep -av "$script_name_line" "$f" >"$f.rest" || true; mv "$f.rest" "$f"; }
    done
    diff -r "$l" "$w" >/dev/null || { echo "$n, $what: side files differ:"; diff -r "$l" "$w" | head -5 || true; fail=1; }
  done
done
[ "$fail" = 0 ] && echo "$runs runs of ${programs[*]} on a name of ${#rel} characters: the Linux output"
exit "$fail"
