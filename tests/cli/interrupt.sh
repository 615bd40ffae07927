#!/usr/bin/env bash
# Ctrl-C is the cancel button. An interrupt that comes before the scan has
# started is not lost: the scan stops at its first report, nothing is copied,
# the status is 130. A full scan interrupted half way is saved, and --resume
# continues it to what an uninterrupted scan finds, whatever the threads.
#   interrupt.sh CLI FIXTURE-DIR quick|full
cli=$1
fixtures=$2
mode=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

# early ARGS...: runs the CLI with a SIGINT already pending (blocked signals
# and pending ones survive exec), as when Ctrl-C is pressed at once.
early() {
  python3 -c '
import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
os.kill(os.getpid(), signal.SIGINT)
os.execv(sys.argv[1], sys.argv[1:])' "$cli" "$@"
}

if [ "$mode" = quick ]; then
  for image in fat16 ntfs-main; do
    expect 130 "cancel" early scan --quick "$fixtures/$image.img"
    dir="$work/early-$image"
    expect 130 "nothing was copied" early recover --quick "$fixtures/$image.img" --to "$dir"
    [ -z "$(find "$dir" -type f 2>/dev/null)" ] || fail "a cancelled scan copied files: $(find "$dir" -type f)"
  done
  left=$(find "$SECTORLARK_DATA_HOME" -mindepth 2 -type f 2>/dev/null || true)
  [ -z "$left" ] || fail "cancelled quick scans left scan folders behind: $left"
  finish
fi

skip_without_full_engine

# A few hundred MB: a FAT volume at the start, then random data the deep scan
# has to sweep.
big="$work/big.img"
cp "$fixtures/fat32.img" "$big"
head -c $((320 * 1024 * 1024)) /dev/urandom >> "$big"

errors="$work/scan.err"
# Interrupted on eight threads, continued on three: what one uninterrupted
# thread finds.
"$cli" scan --full --threads 8 "$big" > "$work/scan.out" 2> "$errors" &
pid=$!
# Interrupt once the sweep is under way: a progress line of 5% or more.
for _ in $(seq 6000); do
  grep -qE '(^|[^0-9])([5-9]|[1-9][0-9])%' "$errors" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.01
done
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" -eq 130 ] || fail "an interrupted full scan exited $status, not 130: $(tail -5 "$errors")"
grep -q "cancelled and saved.*--resume" "$errors" || fail "no 'saved' message: $(tail -5 "$errors")"

"$cli" scan --full --resume --threads 3 --json "$big" > "$work/resumed.json" 2> "$errors"
status=$?
[ "$status" -eq 0 ] || fail "--resume exited $status: $(tail -5 "$errors")"
grep -qiE "Continue it\? .*-> yes" "$errors" || fail "--resume did not continue the saved scan: $(tail -5 "$errors")"
# The saved scan is answered for: a new run with --fresh drops it and starts anew.
"$cli" scan --full --fresh --threads 1 --json "$big" > "$work/whole.json" 2> "$errors"
status=$?
[ "$status" -eq 0 ] || fail "--fresh exited $status: $(tail -5 "$errors")"
grep -qiE "Continue it\? .*-> no" "$errors" || fail "--fresh did not drop the saved scan: $(tail -5 "$errors")"
[ -s "$work/whole.json" ] || fail "the uninterrupted scan found nothing"
diff -u "$work/whole.json" "$work/resumed.json" > "$work/diff" ||
  fail "the continued scan differs from an uninterrupted one:"$'\n'"$(head -20 "$work/diff")"

finish
