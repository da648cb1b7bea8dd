#!/usr/bin/env bash
# The Windows programs against the Linux programs, byte for byte: on the example
# scene, the fuzz regression inputs, the generated seed scenes, a generated scene
# large enough for the chunked and threaded paths, and the texture-name scene, with
# the kill switch off and on; and dravexls-gltf --textures on two of them. Standard output of a text program must be the Linux
# output with every "\n" written as "\r\n"; binary output (the GLB), the side files
# and the exit status must be the same, the GLB's embedded PNG images in their
# pixels only.
#
#   windows_vs_linux.sh LINUX_BUILD WINDOWS_BUILD SOURCE_DIR RUNNER
set -euo pipefail
[ -n "$1" ] || { echo "no Linux build given (DRX_LINUX_BUILD)"; exit 77; }
linux=$(realpath "$1")
windows=$(realpath "$2")
src=$(realpath "$3")
runner=$4
[[ $runner == */* ]] && runner=$(realpath "$runner")
[ -x "$linux/dravexls-obj" ] || { echo "no Linux build in $linux"; exit 77; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/drx-winlinux-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/scenes"
cp "$src/examples/example.4ds" "$src"/fuzz/regressions/*.4ds "$scratch/scenes/"
"$linux/tools/make_seeds" "$scratch/scenes"
"$linux/tools/make_bench_scene" "$scratch/scenes/bench.4ds" "$scratch/bench.ply" 0.05 >/dev/null 2>&1
"$linux/tools/make_texture_scene" "$scratch/scenes/textures.4ds" "plain.bmp" "with blank.bmp" \
  "100%.bmp" "R&D (1),;=!^.bmp" "*.bmp" '..\x.bmp'

programs=()
for n in dravexls-vrml dravexls-obj dravexls-hack dravexls-gltf; do
  [ -x "$windows/$n.exe" ] && [ -x "$linux/$n" ] && programs+=("$n")
done
[ ${#programs[@]} -ge 3 ] || { echo "programs missing: ${programs[*]}"; exit 1; }

# One run of a Windows program in a fresh copy of the scene's folder. A run whose
# Wine client lost its server ("wine client error:0: recvmsg: Connection reset by
# peer", seen once in some thousand runs) says nothing about the program: it is
# run again, twice at most. So is a run that failed without a byte on either
# stream (seen once in some thousand runs under a full ctest -j 4): the programs
# say why whenever they fail, so that is Wine not starting the program.
run_windows() {
  local tries=0
  while :; do
    rm -rf "$w" && mkdir "$w" && cp "$scene" "$w/$s"
    ws=0
    (cd "$w" && "$runner" "$windows/$n.exe" "$s" $kill >stdout 2>"$scratch/stderr") || ws=$?
    tries=$((tries + 1))
    if grep -q '^wine client error' "$scratch/stderr" && [ $tries -lt 3 ]; then
      echo "$n $s kill $kill: Wine lost its server; run again"
      continue
    fi
    if [ "$ws" != 0 ] && [ ! -s "$w/stdout" ] && [ ! -s "$scratch/stderr" ] && [ $tries -lt 3 ]; then
      echo "$n $s kill $kill: status $ws with no output at all; run again"
      continue
    fi
    cat "$scratch/stderr" >&2
    return
  done
}

fail=0
runs=0
for scene in "$scratch"/scenes/*.4ds; do
  s=$(basename "$scene")
  for n in "${programs[@]}"; do
    for kill in 0 1; do
      l=$scratch/l && w=$scratch/w
      rm -rf "$l" && mkdir "$l" && cp "$scene" "$l/$s"
      ls=0
      (cd "$l" && "$linux/$n" "$s" $kill >stdout) || ls=$?
      run_windows
      runs=$((runs + 1))
      what="$n $s kill $kill"
      [ "$ls" = "$ws" ] || { echo "$what: status $ls on Linux, $ws on Windows"; fail=1; }
      case $n in
        dravexls-gltf) cp "$l/stdout" "$l/expected" ;;
        *) perl -pe 's/\n/\r\n/g' "$l/stdout" >"$l/expected" ;;
      esac
      cmp -s "$l/expected" "$w/stdout" || { echo "$what: standard output differs"; cmp "$l/expected" "$w/stdout" || true; fail=1; }
      rm "$l/stdout" "$l/expected" "$w/stdout"
      diff -r "$l" "$w" >/dev/null || { echo "$what: side files differ:"; diff -r "$l" "$w" | head -5; fail=1; }
    done
  done
done
# dravexls-gltf --textures: the same GLB but for the PNG images' bytes (the same
# pixels, deflated by zlib rather than libdeflate) and the same lines on the error stream
# (with DOS line ends), from a folder whose names differ from the scene's in case
# and which lacks some of the textures, and holds one that is no BMP.
if [ -x "$windows/dravexls-gltf.exe" ]; then
  for scene in example.4ds textures.4ds; do
    for kill in 0 1; do
      l=$scratch/l && w=$scratch/w
      rm -rf "$l" "$w" && mkdir "$l" "$w"
      for d in "$l" "$w"; do
        cp "$scratch/scenes/$scene" "$d/$scene"
        mkdir "$d/tex"
        cp "$src/examples/textures/Ground.BMP" "$src/examples/textures/ROOF.bmp" "$d/tex/"
        cp "$src/examples/textures/Brick Wall.bmp" "$d/tex/WITH BLANK.BMP"
        echo "not a picture" >"$d/tex/Plain.bmp"
      done
      ls=0 && ws=0
      (cd "$l" && "$linux/dravexls-gltf" --textures tex "$scene" $kill >stdout 2>stderr) || ls=$?
      (cd "$w" && "$runner" "$windows/dravexls-gltf.exe" --textures tex "$scene" $kill >stdout 2>stderr) || ws=$?
      runs=$((runs + 1))
      what="dravexls-gltf --textures tex $scene kill $kill"
      [ "$ls" = "$ws" ] || { echo "$what: status $ls on Linux, $ws on Windows"; fail=1; }
      # The PNG images are deflated by another library: the same pictures.
      python3 "$src/tests/gltf/same_pictures.py" "$l/stdout" "$w/stdout" || { echo "$what: the GLB differs"; fail=1; }
      perl -pe 's/\n/\r\n/g' "$l/stderr" >"$l/expected"
      cmp -s "$l/expected" "$w/stderr" || { echo "$what: the error stream differs"; cat "$l/stderr" "$w/stderr"; fail=1; }
      grep -q 'not a BMP file' "$l/stderr" || [ "$scene" = example.4ds ] || { echo "$what: no message"; fail=1; }
    done
  done
fi

# dravexls-patch: the same new scene from the same edited listing and vertex list
# (a file edited on Windows has "\r\n" line ends), the same status and summary.
if [ -x "$windows/dravexls-patch.exe" ] && [ -x "$linux/dravexls-patch" ]; then
  p=$scratch/p
  rm -rf "$p" && mkdir "$p"
  cp "$src/examples/example.4ds" "$p/scene.4ds"
  "$linux/dravexls-hack" "$p/scene.4ds" | sed 's/^\(#       000009d7 -->.*= \).*/\17.5/' |
    perl -pe 's/\n/\r\n/g' >"$p/edited.txt"
  printf '0x171 21 0 -20\r\n369 20 0 -20.5\r\n' >"$p/moved.tsv"
  for args in "scene.4ds edited.txt" "scene.4ds --vertices moved.tsv" "scene.4ds missing.txt"; do
    ls=0 && ws=0
    (cd "$p" && "$linux/dravexls-patch" $args >l.out 2>l.err) || ls=$?
    (cd "$p" && "$runner" "$windows/dravexls-patch.exe" $args >w.out 2>w.err) || ws=$?
    runs=$((runs + 1))
    [ "$ls" = "$ws" ] || { echo "dravexls-patch $args: status $ls on Linux, $ws on Windows"; fail=1; }
    cmp -s "$p/l.out" "$p/w.out" || { echo "dravexls-patch $args: the new scene differs"; fail=1; }
    perl -pe 's/\n/\r\n/g' "$p/l.err" | cmp -s - "$p/w.err" ||
      { echo "dravexls-patch $args: the error stream differs"; fail=1; }
  done
  programs+=(dravexls-patch)
fi
[ "$fail" = 0 ] && echo "$runs runs of ${programs[*]}: Windows output is the Linux output with DOS line ends"
exit "$fail"
