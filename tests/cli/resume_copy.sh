#!/usr/bin/env bash
# recover --full --resume goes on with the copy where a killed run stopped:
# runs killed (SIGKILL) at random points and resumed until one finishes leave
# the same files as one uninterrupted run, file for file, and a further
# --resume after a finished run copies nothing again.
#   resume_copy.sh CLI FIXTURE-DIR
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
skip_without_full_engine
image="$fixtures/recovery-images/fat32-sixty.img"

# The files below DIR as "path size sha256" lines.
contents() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}

start=$(date +%s%N)
SECTORLARK_DATA_HOME="$work/reference-data" "$cli" recover "$image" --to "$work/reference" --full > /dev/null 2>&1 ||
  fail "the uninterrupted run failed"
took=$((($(date +%s%N) - start) / 1000)) # microseconds
contents "$work/reference" > "$work/reference.list"

# killed_after MICROSECONDS COMMAND...: runs COMMAND, SIGKILLs it after that
# long and waits until it is gone (timeout -s KILL would kill itself with its
# process group and return while the command is still dying, its scan
# folder's lock still held); the status is the command's.
killed_after() {
  local us=$1 pid
  shift
  "$@" > /dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%06d' $((us / 1000000)) $((us % 1000000)))"
  kill -KILL "$pid" 2> /dev/null
  wait "$pid"
}

RANDOM=17
for series in 1 2 3; do
  out="$work/out-$series"
  export SECTORLARK_DATA_HOME="$work/data-$series"
  resume=
  done_=
  for attempt in $(seq 1 40); do
    # Somewhere in the run: its scan, its search or its copy.
    delay=$((RANDOM % (took + 1) + 200))
    killed_after "$delay" "$cli" recover "$image" --to "$out" --full $resume 2> /dev/null
    status=$?
    resume=--resume
    if [ "$status" = 0 ]; then
      done_=yes
      break
    fi
  done
  [ -n "$done_" ] || "$cli" recover "$image" --to "$out" --full --resume > /dev/null 2>&1 || fail "series $series never finished"
  contents "$out" > "$work/out-$series.list"
  diff -u "$work/reference.list" "$work/out-$series.list" > "$work/diff" ||
    fail "series $series (last attempt $attempt) differs from the uninterrupted run: $(cat "$work/diff")"
  # A finished run resumed again copies nothing.
  "$cli" recover "$image" --to "$out" --full --resume > "$work/again.log" 2>&1 || fail "the resumed finished run failed"
  grep -qE "copied by an earlier run" "$work/again.log" || fail "no earlier copies named: $(tail -1 "$work/again.log")"
  contents "$out" | diff -u "$work/reference.list" - > "$work/diff" || fail "a second --resume changed the output: $(cat "$work/diff")"
done
finish
