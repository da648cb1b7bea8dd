#!/usr/bin/env bash
# Runs two builds of dravexls-patch --gltf on the same scenes and GLBs and compares
# what a user gets: standard output, the error stream and the exit status. Each
# scene's GLB is written by OLD_DIR's dravexls-gltf, then written back unedited,
# with every vertex moved (tools/move_glb_vertices.py) and edited as
# tools/edit_glb.py edits it. For checking that a change of the patcher keeps its
# output byte-identical.
#   tools/compare_patch_gltf.sh OLD_DIR NEW_DIR SCENE...
# OLD_DIR and NEW_DIR hold dravexls-gltf and dravexls-patch. Prints the number of
# runs compared, how many rebuilt a block, and each difference; exit status 1 when
# any differ.
set -uo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
work=$(mktemp -d /tmp/drx-compare-patch.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
runs=0
differ=0
rebuilt=0
one() {  # DIR SCENE GLB
  mkdir -p "$work/$1" && (cd "$work/$1" && exec timeout 120 "${!1}/dravexls-patch" "$2" --gltf "$3" >out 2>err; echo $? >status)
}
for scene in "$@"; do
  abs=$(cd "$(dirname "$scene")" && pwd)/$(basename "$scene")
  glb=$work/scene.glb
  rm -f "$work"/scene*.glb
  (cd "$work" && "$old/dravexls-gltf" "$abs" >"$glb" 2>/dev/null)
  [ -s "$glb" ] || continue
  python3 "$tools/move_glb_vertices.py" "$glb" "$work/scene-moved.glb" 0.25
  python3 "$tools/edit_glb.py" "$glb" "$work/scene"
  for g in "$work"/scene*.glb; do
    rm -rf "$work/old" "$work/new"
    one old "$abs" "$g"
    one new "$abs" "$g"
    runs=$((runs + 1))
    grep -qE ' [1-9][0-9]* mesh blocks rebuilt' "$work/old/err" && rebuilt=$((rebuilt + 1))
    if ! diff -r "$work/old" "$work/new" >/dev/null; then
      differ=$((differ + 1))
      echo "differs: $scene $(basename "$g")"
    fi
  done
done
echo "$runs runs compared ($rebuilt rebuilt a block), $differ differ"
[ "$differ" = 0 ]
