#!/usr/bin/env bash
# Full scan of a 1 GiB image held in the page cache: half random data, half
# sample files and NTFS records, without a file system in front (so the whole
# target is swept). Reports the scan's MB/s, its ratio to `cat IMAGE >
# /dev/null` of the same file measured in the same run, and peak resident
# memory. Usage: bench/bench_deep_scan.sh [BUILD_DIR] [IMAGE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
image=${2:-/tmp/sectorlark-deep-bench.img}
cli=$build/src/cli/sectorlark-cli
fixtures=$build/fixtures
[ -x "$cli" ] || { echo "build sectorlark-cli first" >&2; exit 1; }

if [ ! -f "$image" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # 512 MiB of random bytes, then 512 MiB of samples and NTFS records, each
  # piece starting on a sector boundary.
  head -c $((512 << 20)) /dev/urandom > "$image"
  python3 - "$image" "$fixtures" <<'PY'
import os, sys
image, fixtures = sys.argv[1], sys.argv[2]
samples = sorted(os.path.join(fixtures, "samples", f) for f in os.listdir(os.path.join(fixtures, "samples")))
pieces = [open(p, "rb").read() for p in samples]
ntfs = open(os.path.join(fixtures, "ntfs-main.img"), "rb").read()
pieces.append(ntfs[: 4 << 20])  # its MFT and data
target = 512 << 20
with open(image, "ab") as out:
    written = 0
    i = 0
    while written < target:
        piece = pieces[i % len(pieces)]
        i += 1
        pad = (-len(piece)) % 512 + 4096
        chunk = piece + bytes(pad)
        chunk = chunk[: target - written]
        out.write(chunk)
        written += len(chunk)
PY
fi
size=$(stat -c %s "$image")
cat "$image" > /dev/null  # into the page cache

export SECTORLARK_DATA_HOME
SECTORLARK_DATA_HOME=$(mktemp -d)
t0=$(date +%s.%N); cat "$image" > /dev/null; t1=$(date +%s.%N)
/usr/bin/time -v "$cli" scan "$image" --full --fresh > /dev/null 2> "$SECTORLARK_DATA_HOME/time.txt"
t2=$(date +%s.%N)
rss=$(grep "Maximum resident" "$SECTORLARK_DATA_HOME/time.txt" | awk '{print $NF}')
rm -rf "$SECTORLARK_DATA_HOME"
python3 - "$size" "$t0" "$t1" "$t2" "$rss" <<'PY'
import sys
size, t0, t1, t2, rss = int(sys.argv[1]), *map(float, sys.argv[2:5]), int(sys.argv[5])
cat, scan = t1 - t0, t2 - t1
print(f"image {size >> 20} MiB")
print(f"cat IMAGE > /dev/null: {cat:.3f} s ({size / cat / 1e6:.0f} MB/s)")
print(f"sectorlark-cli scan --full: {scan:.3f} s ({size / scan / 1e6:.0f} MB/s)")
print(f"ratio scan / cat: {scan / cat:.2f}")
print(f"peak resident memory: {rss / 1024:.1f} MiB")
PY
