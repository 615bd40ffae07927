#!/usr/bin/env bash
# Recovering found files, in one run: peak memory of searching and copying
# a million carved files (the command line's way, the desktop's ticked rows,
# the same in the recover window, and the gathered list it replaced), small
# files per second, and one large file's MB/s against cat of the same cached
# image.
#   bench/bench_recover.sh BUILD-DIR [BASE-BUILD-DIR] [RECORDS]
# BASE-BUILD-DIR: a build of an earlier tree (with this bench added) whose
# gathered mode gives the "before" copy figures.
set -euo pipefail
build=$1
base=${2:-}
records=${3:-1000000}
bench="$build/bench/bench_recover"
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-recover-XXXXXX")
trap 'rm -rf "$work"' EXIT

run() {  # run DIR ARGS...: one run in a fresh folder
  local dir=$1
  shift
  rm -rf "$dir"
  "$@" --to "$dir"
  rm -rf "$dir"
}

echo "== $records carved files (up to 4 KiB each, sparse image): search + recover, peak memory"
for mode in streamed ticked gathered; do
  run "$work/m" "$bench" --records "$records" --max-size 4096 --mode "$mode" || true
done
echo "-- the ticked copy in the recover window (offscreen, details shown): its list's memory, the GUI thread's longest gap"
run "$work/m" "$bench" --records "$records" --max-size 4096 --mode window || true
echo "-- the same with every copy failing (an empty image): every row goes on top, in red"
run "$work/m" "$bench" --records "$records" --max-size 4096 --mode window --unreadable || true
if [ -n "$base" ]; then
  echo "-- before (the window as built in $base)"
  run "$work/m" "$base/bench/bench_recover" --records "$records" --max-size 4096 --mode window || true
fi

echo "== 20000 small carved files (up to 8 KiB, random bytes)"
run "$work/s" "$bench" --records 20000 --max-size 8192 --random --mode streamed
echo "-- without the sync at the end (as before: the copies left to the page cache)"
run "$work/s" "$bench" --records 20000 --max-size 8192 --random --mode streamed --no-sync
if [ -n "$base" ]; then
  echo "-- before (gathered, as built in $base)"
  run "$work/s" "$base/bench/bench_recover" --records 20000 --max-size 8192 --random --mode gathered
fi

echo "== one file of 1 GiB (random bytes, cached image) against cat"
size=$((1 << 30))
"$bench" --records 1 --max-size "$size" --random --to "$work/l1" | sed 's/^/ours:   /'
rm -rf "$work/l1"
"$bench" --records 1 --max-size "$size" --random --no-sync --to "$work/l" | sed 's/^/ours, no sync: /'
image="$work/l/work/target.img"
cat "$image" > /dev/null
t0=$(date +%s.%N); cat "$image" > /dev/null; t1=$(date +%s.%N)
t2=$(date +%s.%N); cat "$image" > "$work/l/cat-copy"; t3=$(date +%s.%N); sync -f "$work/l/cat-copy"; t4=$(date +%s.%N)
awk -v r="$t0" -v s="$t1" -v c="$t2" -v d="$t3" -v e="$t4" -v b="$size" 'BEGIN {
  printf "cat IMAGE > /dev/null   %.0f MB/s\n", b / 1e6 / (s - r);
  printf "cat IMAGE > FILE        %.0f MB/s\n", b / 1e6 / (d - c);
  printf "cat IMAGE > FILE + sync %.0f MB/s\n", b / 1e6 / (e - c) }'
if [ -n "$base" ]; then
  rm -rf "$work/l"
  "$base/bench/bench_recover" --records 1 --max-size "$size" --random --mode gathered --to "$work/l" | sed 's/^/before: /'
fi
