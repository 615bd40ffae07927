#!/usr/bin/env bash
# Runs that share a data folder never lose each other's results: four full
# recoveries of one image at once, twenty times, each get every file, and
# none reads or deletes a scan folder another is writing.
#   concurrent_runs.sh CLI FIXTURE-DIR
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
skip_without_full_engine
image="$fixtures/fat32.img"
wanted=$(intact_files "$image" | wc -l)

for round in $(seq 1 20); do
  pids=()
  for i in 1 2 3 4; do
    "$cli" recover "$image" --to "$work/r$round-$i" --full --fresh > "$work/r$round-$i.log" 2>&1 &
    pids+=($!)
  done
  for i in 1 2 3 4; do
    wait "${pids[$((i - 1))]}" || fail "round $round run $i: status $?: $(tail -3 "$work/r$round-$i.log")"
    while IFS=$'\t' read -r name sha; do
      check_file "$work/r$round-$i" "$name" "$sha"
    done < <(intact_files "$image")
  done
  rm -rf "$work"/r"$round"-*
done
echo "$wanted files each, 80 runs"
finish
