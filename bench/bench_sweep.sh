#!/usr/bin/env bash
# The full scan's sweep on threads, against the speed of reading the image and
# against PhotoRec, all in one run on the same cached image: a raw image (no
# file system, so every sector is swept) of carvable sample files with random
# bytes of random lengths between them, made once (default 2 GiB in /tmp).
# Prints (the shortest of three runs where a run takes under a few seconds)
# the time of `cat IMAGE > /dev/null`, of `scan --full` with 1, 2, 4
# and all threads, of the same on 4 CPUs (taskset) against cat on the same 4
# CPUs, of the whole recover job (scan and copy of everything) and of
# PhotoRec's whole job, the ratios the targets name, the peak memory of a
# full scan, and the machine's load before and after.
#   bench/bench_sweep.sh [BUILD_DIR] [IMAGE] [SIZE_MIB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
image=${2:-/tmp/sectorlark-sweep-bench.img}
size_mib=${3:-2048}
cli=$build/src/cli/sectorlark-cli
fixtures=$build/fixtures
[ -x "$cli" ] || { echo "build sectorlark-cli first" >&2; exit 1; }
[ -d "$fixtures/samples" ] || { echo "no $fixtures/samples: build the fixtures first" >&2; exit 1; }
cpus=$(nproc)
[ "$cpus" -ge 4 ] || { echo "needs at least 4 CPUs (the 4-core case runs on CPUs 0-3)" >&2; exit 1; }

if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne $((size_mib << 20)) ]; then
  python3 - "$image" "$fixtures/samples" "$((size_mib << 20))" <<'PY'
import os, random, sys
image, samples_dir, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
r = random.Random(19)
pieces = [open(os.path.join(samples_dir, f), "rb").read() for f in sorted(os.listdir(samples_dir))]
with open(image, "wb") as out:
    written = 0
    while written < size:
        gap = 512 * r.randrange(8, 512)   # 4 KiB to 256 KiB of random bytes
        out.write(os.urandom(gap))
        piece = r.choice(pieces)
        piece += bytes(-len(piece) % 512)  # files start on sector boundaries
        out.write(piece)
        written += gap + len(piece)
    out.truncate(size)
PY
fi
bytes=$(stat -c %s "$image")

work=$(mktemp -d /tmp/sectorlark-sweep-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export SECTORLARK_DATA_HOME="$work/data"
cat "$image" > /dev/null
cat "$image" > /dev/null  # in the page cache

now() { date +%s.%N; }
# timed NAME COMMAND...: the wall time of one run, kept in $work/NAME.
timed() {
  local name=$1 t0 t1
  shift
  t0=$(now)
  "$@" > /dev/null 2>&1
  t1=$(now)
  echo "$t1 - $t0" | bc -l > "$work/$name"
}
# best NAME COMMAND...: the shortest of three runs (the machine is shared).
best() {
  local name=$1 i
  shift
  timed "$name" "$@"
  for i in 2 3; do
    timed "$name.try" "$@"
    if (( $(echo "$(cat "$work/$name.try") < $(cat "$work/$name")" | bc -l) )); then
      mv "$work/$name.try" "$work/$name"
    fi
  done
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

best cat cat "$image"
best cat4 taskset -c 0-3 cat "$image"
for t in 1 2 4 "$cpus"; do
  best "scan$t" "$cli" scan "$image" --full --fresh --threads "$t"
done
best scan4cpu taskset -c 0-3 "$cli" scan "$image" --full --fresh
# What a scan command does besides sweeping (start, search, listing): the
# finished scan just saved, continued, sweeps nothing.
best rest "$cli" scan "$image" --full --resume
best rest4cpu taskset -c 0-3 "$cli" scan "$image" --full --resume
/usr/bin/time -v "$cli" scan "$image" --full --fresh > /dev/null 2> "$work/time.txt"
rss_kib=$(awk '/Maximum resident/ {print $NF}' "$work/time.txt")

# Our job ends with a sync of the destination's file system, PhotoRec's does
# not: both start with nothing dirty, and PhotoRec's time is also given with
# the sync that makes its output as safe as ours.
sync
timed recover "$cli" recover "$image" --full --fresh --to "$work/ours"
rm -rf "$work/ours"
sync
timed recover_nosync "$cli" recover "$image" --full --fresh --no-sync --to "$work/ours"
ours=$(find "$work/ours" -type f | wc -l)
ours_bytes=$(du -sb "$work/ours" | cut -f1)
rm -rf "$work/ours"
if command -v photorec > /dev/null; then
  mkdir -p "$work/pr"
  sync
  (cd "$work" && timed photorec_time photorec /log /d "$work/pr/recup" /cmd "$image" \
    partition_none,options,paranoid,fileopt,everything,enable,search)
  timed photorec_sync sync -f "$work"
  theirs=$(find "$work/pr" -type f | wc -l)
  theirs_bytes=$(du -sb "$work/pr" | cut -f1)
  rm -rf "$work/pr"
else
  echo 0 > "$work/photorec_time"
  echo 0 > "$work/photorec_sync"
  theirs=0 theirs_bytes=0
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work" "$bytes" "$cpus" "$rss_kib" "$ours" "$ours_bytes" "$theirs" "$theirs_bytes" \
  "$load_before" "$load_after" <<'PY'
import sys
work, size, cpus, rss, ours, ours_bytes, theirs, theirs_bytes = sys.argv[1], *map(int, sys.argv[2:9])
load_before, load_after = sys.argv[9], sys.argv[10]
t = lambda name: float(open(f"{work}/{name}").read())
mb = lambda s: size / s / 1e6 if s > 0 else 0
print(f"image {size / 2**30:.2f} GiB, {cpus} CPUs, load average before {load_before}, after {load_after}")
print(f"{'':42} {'seconds':>8} {'MB/s':>7}")
rows = [("cat IMAGE > /dev/null", "cat"), ("cat on CPUs 0-3", "cat4")]
rows += [(f"scan --full --threads {n}", f"scan{n}") for n in (1, 2, 4, cpus)]
rows += [("scan --full on CPUs 0-3 (4 threads)", "scan4cpu"), ("recover --full (scan and copy of everything)", "recover")]
rows += [("recover --full --no-sync", "recover_nosync")]
if t("photorec_time") > 0:
    rows.append(("photorec, everything (scan and copy)", "photorec_time"))
    rows.append(("  then the sync our job does", "photorec_sync"))
for label, name in rows:
    print(f"{label:42} {t(name):8.3f} {mb(t(name)):7.0f}")
print(f"{'scan of the finished scan (no sweep)':42} {t('rest'):8.3f}   (on CPUs 0-3: {t('rest4cpu'):.3f})")
# The sweep alone: a scan's time less what it does besides sweeping.
sweep = lambda name, rest="rest": max(t(name) - t(rest), 1e-3)
for n in (1, 2, 4, cpus):
    print(f"{f'sweep alone, {n} threads':42} {sweep(f'scan{n}'):8.3f} {mb(sweep(f'scan{n}')):7.0f}")
print(f"{'sweep alone, on CPUs 0-3':42} {sweep('scan4cpu', 'rest4cpu'):8.3f} {mb(sweep('scan4cpu', 'rest4cpu')):7.0f}")
print(f"found and copied: ours {ours} files ({ours_bytes / 1e6:.0f} MB), photorec {theirs} files ({theirs_bytes / 1e6:.0f} MB)")
print(f"sweep 1 thread / 4 threads: {sweep('scan1') / sweep('scan4'):.2f} (target at least 3; whole scan commands {t('scan1') / t('scan4'):.2f})")
if t("photorec_time") > 0:
    print(f"photorec / our recover job: {t('photorec_time') / t('recover'):.2f} (target at least 3); "
          f"both synced: {(t('photorec_time') + t('photorec_sync')) / t('recover'):.2f}; "
          f"neither synced: {t('photorec_time') / t('recover_nosync'):.2f}")
print(f"4-CPU sweep / cat on the same CPUs: {sweep('scan4cpu', 'rest4cpu') / t('cat4'):.2f} (target at most 2; whole scan command {t('scan4cpu') / t('cat4'):.2f})")
print(f"all-thread sweep / cat: {sweep(f'scan{cpus}') / t('cat'):.2f} (whole scan command {t(f'scan{cpus}') / t('cat'):.2f})")
print(f"peak resident memory of a full scan: {rss / 1024:.1f} MiB (target under 64)")
PY
