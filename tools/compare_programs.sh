#!/usr/bin/env bash
# Runs two builds of the four programs on the same scenes and compares everything a
# user gets: standard output, the error stream, the exit status and the side files,
# with the kill switch off and on. For checking that a change of the code keeps
# every output byte-identical.
#   tools/compare_programs.sh OLD_DIR NEW_DIR SCENE...
# OLD_DIR and NEW_DIR hold dravexls-vrml, -obj, -hack and -gltf. Prints the number
# of runs compared and each difference; exit status 1 when any differ.
set -uo pipefail
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
work=$(mktemp -d /tmp/drx-compare.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
runs=0
differ=0
one() {  # DIR BIN SCENE KILL
  mkdir -p "$1" && (cd "$1" && exec timeout 120 "$2" "$3" $4 >out 2>err; echo $? >status)
}
for scene in "$@"; do
  abs=$(cd "$(dirname "$scene")" && pwd)/$(basename "$scene")
  for p in vrml obj hack gltf; do
    for kill in "" 1; do
      rm -rf "$work/a" "$work/b"
      one "$work/a" "$old/dravexls-$p" "$abs" "$kill"
      one "$work/b" "$new/dravexls-$p" "$abs" "$kill"
      runs=$((runs + 1))
      if ! diff -r "$work/a" "$work/b" >/dev/null; then
        differ=$((differ + 1))
        echo "differs: dravexls-$p $scene $kill"
      fi
    done
  done
done
echo "$runs runs compared, $differ differ"
[ "$differ" = 0 ]
