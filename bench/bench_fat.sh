#!/usr/bin/env bash
# FAT quick scan against `fls -r -d` of The Sleuth Kit on the same 1 GiB
# FAT32 image (50,000 files in 2,000 folders, 20,000 deleted), in one run.
# Reports the ratio of wall times (ours / fls, target 1.0 or less) and our peak
# resident memory. Usage: bench/bench_fat.sh [BUILD_DIR] (default build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
image=${SECTORLARK_BENCH_FAT_IMAGE:-/tmp/sectorlark-bench-fat32.img}
command -v fls >/dev/null || { echo "fls (sleuthkit) is needed for the comparison" >&2; exit 1; }
[ -f "$image" ] || "$here/make-fat-bench-image.sh" "$image"

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export SECTORLARK_DATA_HOME=$data

# Both read the image from the page cache: warm it once.
cat "$image" > /dev/null

now() { date +%s.%N; }
t0=$(now)
found=$(fls -r -d -f fat32 "$image" | wc -l)
t1=$(now)
ours=$(/usr/bin/time -f '%M' -o "$data/rss" "$build/bench/bench_fat" "$image")
t2=$(now)

python3 - "$t0" "$t1" "$t2" "$found" "$ours" "$(cat "$data/rss")" <<'PY'
import sys
t0, t1, t2 = map(float, sys.argv[1:4])
fls_s, ours_s = t1 - t0, t2 - t1
print(f"fls -r -d: {int(sys.argv[4])} deleted entries in {fls_s:.3f} s")
print(f"quick scan: {sys.argv[5]}")
print(f"quick scan wall {ours_s:.3f} s, peak RSS {int(sys.argv[6]) / 1024:.1f} MiB")
print(f"ratio (quick scan / fls) = {ours_s / fls_s:.2f}")
PY
