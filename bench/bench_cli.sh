#!/usr/bin/env bash
# sectorlark-cli recover end to end on a 1 GiB FAT32 image: wall time, MB/s
# and peak resident memory (GNU time), with `cat IMAGE > /dev/null` of the same
# file measured in the same run as the yardstick.
#
#   bench/bench_cli.sh [--quick|--full] [CLI] [WORK-DIR]
#
# CLI defaults to build/src/cli/sectorlark-cli; WORK-DIR (default
# build/bench-cli) keeps the image between runs, as making it takes a while.
# Needs mkfs.fat, mtools, python3 and /usr/bin/time; no root.
set -euo pipefail
mode=${1:---quick}
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${2:-$root/build/src/cli/sectorlark-cli}
work=${3:-$root/build/bench-cli}
case "$mode" in --quick | --full) ;; *) echo "usage: $0 [--quick|--full] [CLI] [WORK-DIR]" >&2; exit 2 ;; esac
[ -x "$cli" ] || { echo "no sectorlark-cli at $cli: build it first" >&2; exit 2; }
mkdir -p "$work"
image="$work/fat32-1g.img"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

# 1 GiB FAT32 filled to about 85% with 600 files (JPEG headers, random
# bodies) in 30 folders; every other file and one whole folder deleted.
if [ ! -f "$image.done" ]; then
  rm -rf "$work/src" "$image"
  echo "making $image ..." >&2
  python3 - "$work/src" <<'EOF'
import os, random, sys
top = sys.argv[1]
r = random.Random(1234)
for folder in range(30):
    d = os.path.join(top, f"FOLDER{folder:02d}")
    os.makedirs(d)
    for i in range(20):
        size = r.randint(256 * 1024, 2560 * 1024)
        body = r.randbytes(size - 22)
        with open(os.path.join(d, f"photo {folder:02d}-{i:02d}.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + body + b"\xff\xd9")
EOF
  mkfs.fat -F 32 -n BENCH -C "$image" $((1024 * 1024)) >/dev/null
  mcopy -s -i "$image" "$work/src"/* ::/
  deleted=()
  for folder in $(seq -w 0 28); do
    for i in $(seq -w 0 2 19); do deleted+=("::/FOLDER$folder/photo $folder-$i.jpg"); done
  done
  mdel -i "$image" "${deleted[@]}"
  mdeltree -i "$image" ::/FOLDER29
  rm -rf "$work/src"
  touch "$image.done"
fi
bytes=$(stat -c %s "$image")

# measure LABEL COMMAND...: prints wall seconds and peak RSS (KiB) of COMMAND.
measure() {
  local label=$1 log="$work/time-$1.log"
  shift
  sync
  /usr/bin/time -v -o "$log" "$@" >"$work/out-$label.log" 2>"$work/err-$label.log" || {
    local status=$?
    # 1 means some files failed; anything else is a broken run.
    [ "$status" -eq 1 ] || { echo "$label failed ($status): $(tail -3 "$work/err-$label.log")" >&2; exit 1; }
  }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$log")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log")
  echo "$wall $rss"
}

rm -rf "$work/recovered"
read -r cat_wall _ < <(measure cat sh -c "cat '$image' > /dev/null")
read -r wall rss < <(measure recover env SECTORLARK_DATA_HOME="$work/data" "$cli" recover "$image" \
  --to "$work/recovered" "$mode")
recovered_bytes=$(du -sb "$work/recovered" | cut -f1)
summary=$(grep -E '^recovered [0-9]+ of' "$work/out-recover.log") || {
  echo "sectorlark-cli recover $mode did not run: $(tail -2 "$work/err-recover.log")" >&2
  exit 1
}

python3 - "$mode" "$bytes" "$wall" "$rss" "$cat_wall" "$recovered_bytes" "$summary" <<'EOF'
import sys
mode, size, wall, rss, cat_wall, recovered, summary = sys.argv[1:]
size, wall, rss, cat_wall, recovered = int(size), float(wall), int(rss), float(cat_wall), int(recovered)
mb = 1024 * 1024
print(f"sectorlark-cli recover {mode} on a {size / mb:.0f} MiB FAT32 image")
print(f"  {summary}")
print(f"  wall time      {wall:.2f} s")
print(f"  image rate     {size / mb / max(wall, 0.01):.1f} MB/s (image size / wall time)")
print(f"  copy rate      {recovered / mb / max(wall, 0.01):.1f} MB/s ({recovered / mb:.0f} MiB recovered)")
print(f"  peak RSS       {rss / 1024:.1f} MiB")
print(f"  cat IMAGE      {cat_wall:.2f} s; recover / cat = {wall / max(cat_wall, 0.01):.2f}")
EOF
