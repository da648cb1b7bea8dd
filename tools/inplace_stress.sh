#!/usr/bin/env bash
# dravexls-patch --in-place under load, on a large generated scene: concurrent runs
# in pairs, another program writing the scene during a run, and runs ended by
# SIGTERM and SIGKILL at random moments. Counts edits lost in silence (every run
# must keep the other edit or end with status 1), scenes that are neither the old
# bytes nor the new, and new files left behind.
#   tools/inplace_stress.sh BUILD_DIR [PAIRS [WRITES [KILLS]]]
set -uo pipefail
build=$(cd "$1" && pwd)
pairs=${2:-20}
writes=${3:-10}
kills=${4:-200}
p=$build/dravexls-patch
work=$(mktemp -d /tmp/drx-inplace.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
cd "$work"
"$build/tools/make_bench_scene" big.4ds big.ply 0.6 >/dev/null
echo "scene: $(stat -c %s big.4ds) bytes"

# Two vertices of the first block, each moved by one unit in x of the OBJ.
at=$(( 16#$("$build/dravexls-obj" big.4ds 2>/dev/null | awk '/^# Vertex-Area /{ print $5; exit }') + 2 ))
"$build/dravexls-obj" big.4ds 2>/dev/null | grep -m2 '^v ' | {
  read -r _ x y z && printf '%08x %s %s %s\n' $at "$(echo "$x + 1" | bc)" "$y" "$z" >v0.tsv
  read -r _ x y z && printf '%08x %s %s %s\n' $((at + 32)) "$(echo "$x + 1" | bc)" "$y" "$z" >v1.tsv
}
cp big.4ds a.4ds && "$p" --in-place a.4ds --vertices v0.tsv 2>/dev/null
cp a.4ds both.4ds && "$p" --in-place both.4ds --vertices v1.tsv 2>/dev/null
cmp -s big.4ds a.4ds && { echo "the edits change nothing"; exit 1; }

lost=0 refused=0 kept=0
for i in $(seq "$pairs"); do
  cp big.4ds s.4ds
  "$p" --in-place s.4ds --vertices v0.tsv 2>/dev/null & a=$!
  "$p" --in-place s.4ds --vertices v1.tsv 2>/dev/null & b=$!
  wait $a; sa=$?; wait $b; sb=$?
  if cmp -s s.4ds both.4ds; then kept=$((kept + 1));
  elif [ $sa = 1 ] || [ $sb = 1 ]; then refused=$((refused + 1));
  else lost=$((lost + 1)); fi
done
echo "concurrent pairs: $pairs, both edits kept $kept, one refused $refused, an edit lost $lost"

# Another program writes four bytes in place, or renames a newer file over the
# scene, at a random moment of the run.
lost=0 refused=0 kept=0 torn=0
printf '\x00\x00\x80\x40' >four
for i in $(seq "$writes"); do
  cp big.4ds s.4ds
  cp big.4ds theirs.4ds && dd if=four of=theirs.4ds bs=1 seek=1000 conv=notrunc status=none
  cp a.4ds mine_and_theirs.4ds && dd if=four of=mine_and_theirs.4ds bs=1 seek=1000 conv=notrunc status=none
  "$p" --in-place s.4ds --vertices v0.tsv 2>err & r=$!
  sleep "0.0$((RANDOM % 10))"
  if [ $((i % 2)) = 0 ]; then
    dd if=four of=s.4ds bs=1 seek=1000 conv=notrunc status=none
  else
    cp theirs.4ds n.4ds && mv n.4ds s.4ds
  fi
  { wait $r; } 2>/dev/null; st=$?
  if cmp -s s.4ds mine_and_theirs.4ds; then kept=$((kept + 1));
  elif [ $st = 1 ] && cmp -s s.4ds theirs.4ds; then refused=$((refused + 1));
  elif cmp -s s.4ds a.4ds; then lost=$((lost + 1));
  else torn=$((torn + 1)); fi
done
echo "external writes: $writes, both kept $kept, run refused $refused, the other write lost $lost, neither $torn"

# Runs ended by a signal at a random moment.
left=0 torn=0 ended=0
for i in $(seq "$kills"); do
  cp big.4ds s.4ds
  "$p" --in-place s.4ds --vertices v0.tsv 2>/dev/null & r=$!
  sleep "0.0$((RANDOM % 10))$((RANDOM % 10))"
  if [ $((i % 2)) = 0 ]; then kill -TERM $r 2>/dev/null; else kill -KILL $r 2>/dev/null; fi
  { wait $r; } 2>/dev/null; st=$?
  [ $st -gt 128 ] && ended=$((ended + 1))
  cmp -s s.4ds big.4ds || cmp -s s.4ds a.4ds || torn=$((torn + 1))
  n=$(ls | grep -c '^dravexls-')
  left=$((left + n))
  rm -f dravexls-*
done
echo "signals: $kills runs (SIGTERM and SIGKILL alternately), ended by the signal $ended, neither old nor new $torn, new files left $left"
