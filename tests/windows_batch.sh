#!/usr/bin/env bash
# dravexls-batch.exe under Wine: a scene more than 300 characters deep and one with
# a blank, each folder byte-equal to a single run of dravexls-obj.exe (or
# dravexls-gltf.exe) on the scene's absolute name; two scenes whose names differ in
# letter case alone, on a disk that ignores it, do not share a folder; the summary
# is a DOS text.
#
#   windows_batch.sh WINDOWS_BUILD SOURCE_DIR RUNNER
set -euo pipefail
windows=$(realpath "$1")
src=$(realpath "$2")
runner=$3
[[ $runner == */* ]] && runner=$(realpath "$runner")
[ -x "$windows/dravexls-batch.exe" ] || { echo "no dravexls-batch.exe in $windows"; exit 1; }

scratch=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/drx-batch-XXXXXX")")
trap 'rm -rf "$scratch"' EXIT
# Wine's drive Z: is the root of the Unix tree.
windows_name() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

deep=in
for i in 1 2 3 4 5 6 7 8; do deep=$deep/$(printf 'deep-folder-%02d-of-a-mod-of-the-gam' "$i"); done
mkdir -p "$scratch/$deep"
cp "$src/examples/example.4ds" "$scratch/$deep/Scene One.4ds"
cp "$src/examples/example.4ds" "$scratch/in/Town.4DS"
head -c 1000 "$src/examples/example.4ds" >"$scratch/in/town.4ds"
[ ${#scratch} -gt 0 ] && [ $((${#scratch} + ${#deep})) -gt 300 ]

cd "$scratch"
fail=0
for p in obj gltf; do
  [ -x "$windows/dravexls-$p.exe" ] || continue
  ext=obj
  [ "$p" = gltf ] && ext=glb
  set +e
  "$runner" "$windows/dravexls-batch.exe" -j 2 --program "$p" in "out-$p" >"batch-$p.out" 2>"batch-$p.err"
  status=$?
  set -e
  if [ "$status" != 1 ]; then echo "$p: status $status"; cat "batch-$p.err"; fail=1; fi
  expected=$(printf 'converted: 2\r\nfailed: 1\r\nfailed (folder taken): town.4ds\r\nwith messages: 0\r\n')
  if [ "$(head -c ${#expected} "batch-$p.out")" != "$expected" ]; then
    echo "$p: summary"; cat -A "batch-$p.out"; fail=1
  fi
  grep -q "town.4ds: dravexls-batch: output folder of town.4ds is also Town.4DS's" "batch-$p.err" ||
    { echo "$p: no clash message"; cat "batch-$p.err"; fail=1; }
  for rel in "$deep/Scene One" Town; do
    name=${rel##*/}
    folder=${rel#in/}
    [ "$rel" = Town ] && scene=in/Town.4DS || scene="$rel.4ds"
    rm -rf single && mkdir single
    (cd single && "$runner" "$windows/dravexls-$p.exe" "$(windows_name "$scratch/$scene")" >"$name.$ext")
    if ! diff -r single "out-$p/$folder" >/dev/null; then
      echo "$p: $folder differs from a single run"; ls -l single "out-$p/$folder" || true; fail=1
    fi
  done
  if find "out-$p" -name '*.partial.*' | grep -q .; then echo "$p: a temporary folder is left"; fail=1; fi
done
exit "$fail"
