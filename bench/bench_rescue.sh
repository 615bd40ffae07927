#!/usr/bin/env bash
# Imaging a failing disk: sectorlark-cli image against `dd conv=noerror,sync`
# of the same source, in one run. The source is 1 GiB of random bytes seen
# through a FUSE view (tests/tools/eio_fuse.py) that fails reads touching 1%
# of its sectors, in a few runs. Reports the wall time of each copy and how
# many good sectors each got (sectors equal to the source's).
#
#   bench/bench_rescue.sh [CLI] [WORK-DIR] [DELAY-MS]
#
# CLI defaults to build/src/cli/sectorlark-cli; WORK-DIR (default
# build/bench-rescue) keeps the source between runs; DELAY-MS (default 0)
# slows every failing read, as a real disk's own retries do. Needs /dev/fuse,
# python3-fusepy and fuse3; no root. About 3 GiB of space in WORK-DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/src/cli/sectorlark-cli}
work=${2:-$root/build/bench-rescue}
delay=${3:-0}
[ -x "$cli" ] || { echo "no sectorlark-cli at $cli: build it first" >&2; exit 2; }
[ -e /dev/fuse ] || { echo "no /dev/fuse: the failing source is a FUSE view" >&2; exit 2; }
mkdir -p "$work"
source_image="$work/source-1g.img"
sectors=$((1024 * 1024 * 2))
if [ ! -f "$source_image.done" ]; then
  echo "making $source_image ..." >&2
  head -c $((sectors * 512)) /dev/urandom > "$source_image"
  touch "$source_image.done"
fi

# 1% of the sectors in five runs of unequal length, spread over the disk.
bad=$(python3 - "$sectors" <<'EOF'
import sys
total = int(sys.argv[1])
want = total // 100
shares = [0.35, 0.25, 0.2, 0.15, 0.05]
starts = [0.07, 0.31, 0.52, 0.74, 0.93]
runs = []
left = want
for i, (share, start) in enumerate(zip(shares, starts)):
    count = left if i == len(shares) - 1 else int(want * share)
    left -= count
    runs.append(f"{int(total * start)}:{count}")
print(",".join(runs))
EOF
)
bad_count=$(python3 -c 'import sys; print(sum(int(p.split(":")[1]) for p in sys.argv[1].split(",")))' "$bad")

mnt="$work/mnt"
mkdir -p "$mnt"
fusermount -u "$mnt" 2>/dev/null || true
/usr/bin/python3 "$root/tests/tools/eio_fuse.py" "$source_image" "$mnt" "$bad" --delay-ms "$delay" \
  > "$work/fuse.log" 2>&1 &
fuse_pid=$!
trap 'fusermount -u "$mnt" 2>/dev/null; kill $fuse_pid 2>/dev/null; wait $fuse_pid 2>/dev/null; rm -f "$work"/rescue.img* "$work"/dd.img' EXIT
for _ in $(seq 100); do [ -f "$mnt/disk.img" ] && break; sleep 0.05; done
[ -f "$mnt/disk.img" ] || { echo "the FUSE view did not mount: $(cat "$work/fuse.log")" >&2; exit 1; }

good_sectors() { python3 - "$source_image" "$1" <<'EOF'
import sys
good = 0
with open(sys.argv[1], "rb") as a, open(sys.argv[2], "rb") as b:
    while True:
        x = a.read(1 << 20)
        if not x:
            break
        y = b.read(len(x))
        if x == y:
            good += len(x) // 512
            continue
        for i in range(0, len(x), 512):
            good += x[i:i + 512] == y[i:i + 512]
print(good)
EOF
}

seconds() { python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.2f}")' "$1" "$2"; }

rm -f "$work"/rescue.img* "$work/dd.img"
t0=$(date +%s.%N)
"$cli" image "$work/mnt/disk.img" "$work/rescue.img" > "$work/rescue.out" 2> "$work/rescue.err"
t1=$(date +%s.%N)
dd if="$work/mnt/disk.img" of="$work/dd.img" bs=64K conv=noerror,sync status=none 2> "$work/dd.err" || true
t2=$(date +%s.%N)

rescue_time=$(seconds "$t0" "$t1")
dd_time=$(seconds "$t1" "$t2")
rescue_good=$(good_sectors "$work/rescue.img")
dd_good=$(good_sectors "$work/dd.img")
readable=$((sectors - bad_count))
echo "source: $sectors sectors, $bad_count bad in 5 runs ($bad); failing reads delayed ${delay} ms"
echo "sectorlark-cli image: ${rescue_time} s, $rescue_good good sectors of $readable readable"
echo "  $(tail -1 "$work/rescue.out" | head -c 300)"
grep '^good' "$work/rescue.out" | sed 's/^/  /'
echo "dd bs=64K conv=noerror,sync: ${dd_time} s, $dd_good good sectors of $readable readable"
python3 -c 'import sys; r, d = float(sys.argv[1]), float(sys.argv[2]); print(f"time ratio rescue/dd: {r / d:.2f}")' \
  "$rescue_time" "$dd_time"

# GNU ddrescue, when installed (Debian's gddrescue), as a further yardstick
# with its default settings (no retries).
if command -v ddrescue >/dev/null; then
  rm -f "$work/ddrescue.img" "$work/ddrescue.map"
  t3=$(date +%s.%N)
  ddrescue -q -b 512 "$work/mnt/disk.img" "$work/ddrescue.img" "$work/ddrescue.map" 2> "$work/ddrescue.err" || true
  t4=$(date +%s.%N)
  echo "ddrescue (defaults): $(seconds "$t3" "$t4") s, $(good_sectors "$work/ddrescue.img") good sectors of $readable readable"
  rm -f "$work/ddrescue.img" "$work/ddrescue.map"
fi
