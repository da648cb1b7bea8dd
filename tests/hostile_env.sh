#!/usr/bin/env bash
# The programs run from a shell in a hostile environment, as a user or a parent
# program would run them: scenes from pipes, FIFOs and /dev/stdin; closed standard
# streams; limits on processes, address space and file sizes; files of 4 GiB and
# more; FIFOs and links in place of the side files; a standard output that does
# not block, one that is full, one whose reader goes away and one that is a side
# file. Each case checks that nothing is lost or misplaced against an ordinary run,
# that nothing hangs, and the exit status and message.
#
#   tests/hostile_env.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
progs=(vrml obj hack)
# With the GLB program, where a case does not depend on the text formats.
all=(vrml obj hack gltf)
tmp=$(mktemp -d /tmp/drx-hostile.XXXXXX)
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
bin() { echo "$build/dravexls-$1"; }
side_files() {
  case $1 in
    obj) echo "drxcp.bat drxls.mtl" ;;
    vrml | gltf) echo drxcp.bat ;;
  esac
}

# Scenes: "small" writes a little over 64 KiB of OBJ text, so that its first
# buffer of output is handed to the delivery thread just before the side files are
# made; "mid" writes megabytes, more than any pipe holds.
"$build/tools/make_bench_scene" "$tmp/small.4ds" "$tmp/small.ply" 0.0004 >/dev/null 2>&1 &&
  "$build/tools/make_bench_scene" "$tmp/mid.4ds" "$tmp/mid.ply" 0.05 >/dev/null 2>&1 ||
  { echo "FAIL: make_bench_scene"; exit 1; }
rm -f "$tmp"/*.ply

# Ordinary runs, the reference: ref/SCENE-PROG holds the scene as scene.4ds, the
# standard output as out and the side files.
for s in small mid; do
  for p in "${all[@]}"; do
    d=$tmp/ref/$s-$p
    mkdir -p "$d" && cp "$tmp/$s.4ds" "$d/scene.4ds"
    (cd "$d" && "$(bin $p)" scene.4ds >out) || fail "ordinary run $s $p"
  done
done
size=$(wc -c <"$tmp/ref/small-obj/out")
[ "$size" -gt 65536 ] && [ "$size" -lt 131072 ] || fail "small scene writes $size bytes of OBJ text"

# A fresh directory for one case, in d.
n=0
fresh() {
  n=$((n + 1))
  d=$tmp/case$n
  mkdir -p "$d" && chmod 777 "$d"
}
# same_as_ref DIR SCENE PROG [NAME]: standard output (DIR/out) and side files as in
# the ordinary run; NAME is the scene file name the run was given.
same_as_ref() {
  local d=$1 s=$2 p=$3 name=${4:-scene.4ds} r=$tmp/ref/$2-$3 f
  if [ "$p" = gltf ]; then
    cmp -s "$r/out" "$d/out" || { fail "$p $s ($name): the GLB differs"; return; }
  else
    sed "s|^# Name of Scene-File: scene.4ds\$|# Name of Scene-File: $name|" "$r/out" | cmp -s - "$d/out" ||
      { fail "$p $s ($name): standard output differs"; return; }
  fi
  for f in $(side_files "$p"); do
    sed "s|^REM scene-file: scene.4ds\r\$|REM scene-file: $name\r|" "$r/$f" | cmp -s - "$d/$f" ||
      fail "$p $s ($name): $f differs"
  done
}
no_side_files() {
  [ ! -e "$1/drxcp.bat" ] && [ ! -e "$1/drxls.mtl" ] || fail "$2: side files were written"
}

echo "== scenes that are not regular files are read to their end"
for p in "${progs[@]}"; do
  # A FIFO with a writer.
  fresh
  mkfifo "$d/scene.4ds"
  cat "$tmp/mid.4ds" >"$d/scene.4ds" &
  (cd "$d" && timeout 60 "$(bin $p)" scene.4ds >out)
  st=$?
  wait
  [ $st = 0 ] || fail "$p FIFO scene: status $st"
  same_as_ref "$d" mid $p
  # Process substitution: the name is /dev/fd/N.
  fresh
  (cd "$d" && timeout 60 "$(bin $p)" <(cat "$tmp/mid.4ds") >out) || fail "$p <(...) scene: status $?"
  name=$(sed -n 's/^# Name of Scene-File: //p' "$d/out" | head -n 1)
  [[ $name == /dev/fd/* ]] || fail "$p <(...) scene: name '$name'"
  same_as_ref "$d" mid $p "$name"
  # /dev/stdin on a pipe, and on a regular file.
  for how in pipe file; do
    fresh
    if [ $how = pipe ]; then
      (cd "$d" && cat "$tmp/mid.4ds" | timeout 60 "$(bin $p)" /dev/stdin >out) || fail "$p /dev/stdin $how: status $?"
    else
      (cd "$d" && timeout 60 "$(bin $p)" /dev/stdin <"$tmp/mid.4ds" >out) || fail "$p /dev/stdin $how: status $?"
    fi
    same_as_ref "$d" mid $p /dev/stdin
  done
done

echo "== closed standard streams"
for p in "${progs[@]}"; do
  runs=300
  [ $p = hack ] && runs=20  # no side files to take descriptor 1
  fresh
  bad=0
  for ((i = 0; i < runs; i++)); do
    (cd "$d" && exec "$(bin $p)" ../small.4ds >&- 2>err)
    st=$?
    if [ $st != 1 ] || [ "$(cat "$d/err")" != "dravexls: standard output is not open" ] ||
      [ -e "$d/drxcp.bat" ] || [ -e "$d/drxls.mtl" ]; then
      bad=$((bad + 1))
      rm -f "$d/drxcp.bat" "$d/drxls.mtl"
    fi
  done
  [ $bad = 0 ] || fail "$p with standard output closed: $bad of $runs runs wrong"
  # Closed standard input and error stream: the run is an ordinary one.
  for redir in '<&-' '2>&-' '<&- 2>&-'; do
    fresh
    cp "$tmp/small.4ds" "$d/scene.4ds"
    (cd "$d" && eval "exec \"\$(bin $p)\" scene.4ds >out $redir") || fail "$p $redir: status $?"
    same_as_ref "$d" small $p
  done
done

echo "== limits on processes and address space"
if command -v prlimit >/dev/null && command -v setpriv >/dev/null; then
  # The superuser is not held to a process limit: run as nobody, a copy of the
  # program that nobody may run.
  as_user=()
  [ "$(id -u)" = 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  for p in "${all[@]}"; do
    fresh
    cp "$tmp/mid.4ds" "$d/scene.4ds"
    cp "$(bin $p)" "$tmp/nobody-$p"
    chmod 644 "$d/scene.4ds" && chmod 755 "$tmp/nobody-$p"
    (cd "$d" && "${as_user[@]}" prlimit --nproc=1 "$tmp/nobody-$p" scene.4ds >out 2>err)
    st=$?
    [ $st = 0 ] || fail "$p --nproc=1: status $st: $(head -c 200 "$d/err")"
    same_as_ref "$d" mid $p
  done
  # Under a range of address-space limits each run is complete, or its output is
  # what came before the point where memory ran out, then the allocation message;
  # never an abort. Limits too small to load the C library end before main (127);
  # just above those the C++ runtime starts without the reserve it throws
  # exceptions from when memory has run out, and the first bad_alloc aborts: the
  # smallest limit stays a mebibyte clear of that.
  # The GLB program's messages go to the error stream alone.
  for p in "${all[@]}"; do
    complete=0
    short=0
    for mib in 7 8 10 12 16 20 24 32 48 64 96 128; do
      fresh
      cp "$tmp/mid.4ds" "$d/scene.4ds"
      (cd "$d" && prlimit --as=$((mib << 20)) "$(bin $p)" scene.4ds >out 2>err)
      st=$?
      ref=$tmp/ref/mid-$p/out
      case $st in
        0)
          complete=$((complete + 1))
          same_as_ref "$d" mid $p
          ;;
        1)
          short=$((short + 1))
          if [ $p = gltf ]; then
            [[ $(cat "$d/err") =~ ^dravexls-gltf:\ ERROR\ allocating\ [0-9]+\ bytes\ of\ memory!$ ]] ||
              fail "$p --as=${mib}M: error stream: $(head -c 200 "$d/err")"
            cmp -s -n "$(wc -c <"$d/out")" "$d/out" "$ref" ||
              fail "$p --as=${mib}M: output is not the beginning of the GLB"
            no_side_files "$d" "$p --as=${mib}M"
            continue
          fi
          last=$(tail -n 1 "$d/out")
          [[ $last =~ ^(# )?ERROR\ allocating\ [0-9]+\ bytes\ of\ memory!$'\r'$ ]] ||
            { fail "$p --as=${mib}M: last line '$last'"; continue; }
          head -c -$((${#last} + 1)) "$d/out" >"$d/before"
          len=$(wc -c <"$d/before")
          # Once the conversion output has begun, the message is a comment line.
          prefixed=no
          [[ $last == "# "* ]] && prefixed=yes
          begun=no
          [ "$len" -gt 0 ] && begun=yes
          [ $prefixed = $begun ] || fail "$p --as=${mib}M: comment prefix of '$last' after $len bytes"
          # The message is on a line of its own: a line end may have been added.
          if ! cmp -s -n "$len" "$d/before" "$ref" &&
            ! { [ "$(tail -c 1 "$d/before" | od -An -c | tr -d ' ')" = '\n' ] &&
              cmp -s -n $((len - 1)) "$d/before" "$ref"; }; then
            fail "$p --as=${mib}M: output before the message is not the ordinary output's beginning"
          fi
          # Standard output is a file: the message is on the error stream too.
          message=${last#"# "}
          [ "$(cat "$d/err")" = "dravexls-$p: ${message%$'\r'}" ] ||
            fail "$p --as=${mib}M: error stream: $(head -c 200 "$d/err")"
          no_side_files "$d" "$p --as=${mib}M"
          ;;
        127)
          [ "$(wc -c <"$d/out")" = 0 ] || fail "$p --as=${mib}M: status 127 with output"
          ;;
        *)
          fail "$p --as=${mib}M: status $st: $(head -c 200 "$d/err")"
          ;;
      esac
    done
    [ $complete -gt 0 ] && [ $short -gt 0 ] ||
      fail "$p: address-space limits gave $complete complete and $short short runs"
  done
else
  echo "skipped: no prlimit or setpriv"
fi

echo "== scene files of 4 GiB or more"
for gib in 4 5; do
  fresh
  truncate -s ${gib}G "$d/big.4ds" || { fail "truncate"; continue; }
  for p in "${all[@]}"; do
    (cd "$d" && timeout 20 "$(bin $p)" big.4ds >out 2>err)
    st=$?
    [ $st = 1 ] || fail "$p ${gib} GiB: status $st"
    [ "$(cat "$d/err")" = "dravexls-$p: ERROR scene4ds-file too large (4 GiB or more)!" ] ||
      fail "$p ${gib} GiB: error stream '$(head -c 200 "$d/err")'"
    want=47
    [ $p = gltf ] && want=0
    [ "$(wc -c <"$d/out")" = $want ] && { [ $p = gltf ] ||
      [ "$(cat "$d/out")" = "ERROR scene4ds-file too large (4 GiB or more)!" ]; } ||
      fail "$p ${gib} GiB: output '$(head -c 200 "$d/out")'"
    no_side_files "$d" "$p ${gib} GiB"
  done
done

echo "== side files that are FIFOs or links"
for p in vrml obj gltf; do
  for f in $(side_files $p); do
    for reader in none cat; do
      fresh
      cp "$tmp/small.4ds" "$d/scene.4ds"
      mkfifo "$d/$f"
      [ $reader = cat ] && { cat "$d/$f" >"$d/read-by-cat" & }
      (cd "$d" && timeout 20 "$(bin $p)" scene.4ds >out 2>err)
      st=$?
      [ $reader = cat ] && { kill $! 2>/dev/null; wait $! 2>/dev/null; }
      [ $st = 1 ] || fail "$p FIFO $f ($reader): status $st"
      # The GLB went out whole before the side file was tried.
      cp "$tmp/ref/small-$p/out" "$d/want"
      [ $p = gltf ] || echo "# ERROR occured creating file $f!" >>"$d/want"
      cmp -s "$d/want" "$d/out" || fail "$p FIFO $f ($reader): output"
      [ "$(cat "$d/err")" = "dravexls-$p: ERROR occured creating file $f!" ] ||
        fail "$p FIFO $f ($reader): error stream '$(head -c 200 "$d/err")'"
      [ -p "$d/$f" ] || fail "$p FIFO $f: no longer a FIFO"
      if [ $f = drxcp.bat ]; then
        [ ! -e "$d/drxls.mtl" ] || fail "$p FIFO $f: drxls.mtl written"
      else
        [ -f "$d/drxcp.bat" ] || fail "$p FIFO $f: no drxcp.bat"
      fi
    done
  done
  # A link to a regular file is followed.
  fresh
  cp "$tmp/small.4ds" "$d/scene.4ds"
  mkdir "$d/real"
  for f in $(side_files $p); do ln -s "real/$f" "$d/$f"; done
  (cd "$d" && "$(bin $p)" scene.4ds >out) || fail "$p linked side files: status $?"
  same_as_ref "$d" small $p
  for f in $(side_files $p); do
    [ -L "$d/$f" ] && [ -f "$d/real/$f" ] || fail "$p linked $f: not written through the link"
  done
done

echo "== standard output that does not block"
# dravexls-gltf hands the GLB's arrays to a pipe by reference: a full pipe that does
# not block is waited for there too.
for p in "${all[@]}"; do
  fresh
  cp "$tmp/mid.4ds" "$d/scene.4ds"
  (cd "$d" && timeout 60 "$build/tests/drx_nonblocking_stdout" "$(bin $p)" scene.4ds >out 2>err)
  st=$?
  [ $st = 0 ] || fail "$p non-blocking standard output: status $st: $(head -c 200 "$d/err")"
  same_as_ref "$d" mid $p
done

echo "== standard output a pipe"
for p in "${all[@]}"; do
  fresh
  cp "$tmp/mid.4ds" "$d/scene.4ds"
  (cd "$d" && timeout 60 "$(bin $p)" scene.4ds | cat >out)
  st=${PIPESTATUS[0]}
  [ $st = 0 ] || fail "$p | cat: status $st"
  same_as_ref "$d" mid $p
done

echo "== standard output that fails: full, or a pipe whose reader is gone"
for p in "${all[@]}"; do
  if [ -w /dev/full ]; then
    fresh
    (cd "$d" && timeout 60 "$(bin $p)" ../mid.4ds >/dev/full 2>err)
    st=$?
    [ $st = 1 ] || fail "$p >/dev/full: status $st"
    [ "$(cat "$d/err")" = "dravexls: error writing standard output" ] || fail "$p >/dev/full: '$(cat "$d/err")'"
    no_side_files "$d" "$p >/dev/full"
  fi
  for bytes in 10 1000; do
    fresh
    cp "$tmp/mid.4ds" "$d/scene.4ds"
    (cd "$d" && exec timeout 60 "$(bin $p)" scene.4ds 2>err) | head -c $bytes >"$d/head.txt"
    st=${PIPESTATUS[0]}
    [ $st = 1 ] || fail "$p | head -c $bytes: status $st"
    [ "$(cat "$d/err")" = "dravexls: error writing standard output" ] || fail "$p | head: '$(cat "$d/err")'"
    cmp -s -n $bytes "$tmp/ref/mid-$p/out" "$d/head.txt" && [ "$(wc -c <"$d/head.txt")" = $bytes ] ||
      fail "$p | head -c $bytes: the first bytes differ"
    no_side_files "$d" "$p | head -c $bytes"
  done
done

echo "== a limit on file sizes: a failed write, not the end of the process"
if command -v prlimit >/dev/null; then
  for p in "${all[@]}"; do
    # Standard output past the limit. The error stream is a pipe, which the limit
    # does not hold.
    fresh
    cp "$tmp/mid.4ds" "$d/scene.4ds"
    (cd "$d" && exec timeout 60 prlimit --fsize=4096 "$(bin $p)" scene.4ds >out 2> >(cat >"$d/err"))
    st=$?
    sleep 0.1
    [ $st = 1 ] || fail "$p --fsize, standard output: status $st"
    [ "$(cat "$d/err")" = "dravexls: error writing standard output" ] ||
      fail "$p --fsize, standard output: error stream '$(head -c 200 "$d/err")'"
    cmp -s -n "$(wc -c <"$d/out")" "$d/out" "$tmp/ref/mid-$p/out" ||
      fail "$p --fsize, standard output: not the beginning of the ordinary output"
    no_side_files "$d" "$p --fsize, standard output"
    # Standard output a pipe: the first side file is past the limit.
    [ -n "$(side_files $p)" ] || continue
    fresh
    cp "$tmp/small.4ds" "$d/scene.4ds"
    (cd "$d" && exec timeout 60 prlimit --fsize=0 "$(bin $p)" scene.4ds 2> >(cat >"$d/err")) | cat >"$d/out"
    st=${PIPESTATUS[0]}
    sleep 0.1
    [ $st = 1 ] || fail "$p --fsize, side file: status $st"
    [ "$(cat "$d/err")" = "dravexls-$p: ERROR occured writing file drxcp.bat!" ] ||
      fail "$p --fsize, side file: error stream '$(head -c 200 "$d/err")'"
    cp "$tmp/ref/small-$p/out" "$d/want"
    [ $p = gltf ] || echo "# ERROR occured writing file drxcp.bat!" >>"$d/want"
    cmp -s "$d/want" "$d/out" || fail "$p --fsize, side file: standard output"
    [ ! -e "$d/drxls.mtl" ] || fail "$p --fsize, side file: drxls.mtl written after drxcp.bat failed"
  done
else
  echo "skipped: no prlimit"
fi

echo "== standard output that is a side file"
# The shell has cut the file already; the program must not write it over its own
# output, and writes nothing else.
for p in "${all[@]}"; do
  for f in drxcp.bat drxls.mtl; do
    for how in name link; do
      fresh
      cp "$tmp/small.4ds" "$d/scene.4ds"
      target=$f
      # The same file under another name: the side file is a link to it.
      [ $how = link ] && { target=elsewhere.out; ln -s "$target" "$d/$f"; }
      (cd "$d" && exec timeout 60 "$(bin $p)" scene.4ds >"$target" 2>err)
      st=$?
      if [[ " $(side_files $p) " == *" $f "* ]]; then
        [ $st = 1 ] || fail "$p >$f ($how): status $st"
        [ "$(cat "$d/err")" = "dravexls-$p: standard output is $f, a file this program writes; redirect it elsewhere" ] ||
          fail "$p >$f ($how): error stream '$(head -c 200 "$d/err")'"
        [ ! -s "$d/$target" ] || fail "$p >$f ($how): the file was written"
        for other in drxcp.bat drxls.mtl; do
          [ $other = $f ] || [ ! -e "$d/$other" ] || fail "$p >$f ($how): $other written"
        done
      else
        # Not a file of this program: an ordinary run into it.
        [ $st = 0 ] || fail "$p >$f ($how): status $st"
        cmp -s "$d/$target" "$tmp/ref/small-$p/out" || fail "$p >$f ($how): standard output differs"
      fi
    done
  done
done

if [ $failures != 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all passed"
