#!/usr/bin/env bash
# Copying found files out of FAT32, exFAT and NTFS images, in one run: a
# large contiguous and a large fragmented deleted file on each, recovered by
# the quick scan of this build (and of an earlier one), against cat of the
# same bytes. The images are made here with the real tools (mkfs.vfat and
# mtools; mkfs.exfat and exfat-fuse; mkntfs and ntfs-3g) and removed after.
#   bench/bench_fs_copies.sh BUILD-DIR [BASE-BUILD-DIR] [MIB]
# MIB: size of each large file (default 256). Needs root (loop devices, FUSE)
# and the packages dosfstools mtools exfatprogs exfat-fuse ntfs-3g.
set -euo pipefail
build=$(cd "$1" && pwd)
base=${2:+$(cd "$2" && pwd)}
mib=${3:-256}
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-fs-copies-XXXXXX")
mounts=()
loops=()
cleanup() {
  local m l
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

bytes() {  # bytes SEED MIB > FILE: seeded random bytes
  python3 -c 'import random,sys
r = random.Random(sys.argv[1])
for _ in range(int(sys.argv[2])): sys.stdout.buffer.write(r.randbytes(1 << 20))' "$1" "$2"
}

# The large files and the fillers that fragment one of them: 64 KiB fillers
# fill the volume's start, every other one is deleted, the fragmented file
# fills the gaps, then both large files are deleted.
fillers=$((mib * 32))
bytes contiguous "$mib" > "$work/contiguous.bin"
bytes fragmented "$mib" > "$work/fragmented.bin"
mkdir -p "$work/fill"
python3 - "$work/fill" "$fillers" <<'PY'
import os, random, sys
r = random.Random(7)
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], f"f{i:05d}.dat"), "wb") as f:
        f.write(r.randbytes(65536))
PY
image_mib=$((mib * 4 + 64 > 300 ? mib * 4 + 64 : 300))  # FAT32 wants enough clusters
odd=()
for ((i = 1; i < fillers; i += 2)); do odd+=("$(printf 'f%05d.dat' "$i")"); done

fill_mounted() {  # fill_mounted DIR: the steps above on a mounted volume
  local dir=$1
  cp -r "$work/fill" "$dir"/
  sync
  (cd "$dir/fill" && rm "${odd[@]}")
  sync
  cp "$work/fragmented.bin" "$dir/"
  cp "$work/contiguous.bin" "$dir/"
  sync
  rm "$dir/fragmented.bin" "$dir/contiguous.bin"
  sync
}
mount_fs() {  # mount_fs KIND IMAGE DIR
  local kind=$1 image=$2 dir=$3 loop
  mkdir -p "$dir"
  loop=$(losetup -f --show "$image")
  loops+=("$loop")
  case "$kind" in
    exfat) mount.exfat-fuse "$loop" "$dir" > /dev/null 2>&1 ;;
    ntfs) ntfs-3g -o no_def_opts,silent "$loop" "$dir" > /dev/null 2>&1 ;;
  esac
  mounts+=("$dir")
}
umount_fs() {
  local dir=$1 loop
  loop=$(findmnt -n -o SOURCE "$dir")
  sync
  umount "$dir"
  losetup -d "$loop"
}

make_image() {  # make_image KIND IMAGE
  local kind=$1 img=$2
  truncate -s "${image_mib}M" "$img"
  case "$kind" in
    fat32)
      mkfs.vfat -F 32 -s 8 "$img" > /dev/null
      mmd -i "$img" ::/fill
      mcopy -i "$img" "$work"/fill/*.dat ::/fill/
      mdel -i "$img" "${odd[@]/#/::/fill/}"
      mcopy -i "$img" "$work/fragmented.bin" "$work/contiguous.bin" ::/
      mdel -i "$img" ::/fragmented.bin ::/contiguous.bin
      ;;
    exfat)
      mkfs.exfat -c 4K "$img" > /dev/null
      mount_fs exfat "$img" "$work/mnt"
      fill_mounted "$work/mnt"
      umount_fs "$work/mnt"
      ;;
    ntfs)
      mkntfs -F -Q -q -c 4096 "$img" > /dev/null 2>&1
      mount_fs ntfs "$img" "$work/mnt"
      fill_mounted "$work/mnt"
      umount_fs "$work/mnt"
      ;;
  esac
}

seconds() { date +%s.%N; }
rate() { awk -v b="$1" -v a="$2" -v z="$3" 'BEGIN { printf "%6.0f MB/s", b / 1e6 / (z - a) }'; }

# copy_rate LABEL CLI IMAGE: the quick scan alone, then scan and copy; the
# copy's rate from the difference. Checks both large files came back whole.
copy_rate() {  # the better of two runs
  copy_once "$@" > "$work/rate1"
  copy_once "$@" > "$work/rate2"
  sort -t'|' -k1,1n "$work/rate1" "$work/rate2" | head -1 | cut -d'|' -f2-
}
copy_once() {
  local label=$1 cli=$2 img=$3 out="$work/out" t0 t1 t2 t3
  export SECTORLARK_DATA_HOME="$work/data-$label"
  rm -rf "$out" "$SECTORLARK_DATA_HOME"
  t0=$(seconds)
  "$cli" scan --quick "$img" > /dev/null 2>&1
  t1=$(seconds)
  rm -rf "$SECTORLARK_DATA_HOME"
  t2=$(seconds)
  "$cli" recover --quick "$img" --to "$out" --ext bin --force > /dev/null 2>&1
  t3=$(seconds)
  local bytes=0 f ok=whole
  find "$out" -type f -print0 | xargs -0 -r sha256sum > "$work/sums"
  # The rate counts the large files that came back whole.
  for f in contiguous fragmented; do
    if grep -q "$(sha256sum < "$work/$f.bin" | cut -d' ' -f1)" "$work/sums"; then
      bytes=$((bytes + (mib << 20)))
    else
      ok="$f not found"
    fi
  done
  printf '%s|%-8s %-10s recover %6.2f s (scan %5.2f s)  copy %s  [%s]\n' "$(awk -v a="$t2" -v z="$t3" 'BEGIN { print z - a }')" "$kind" "$label" \
    "$(awk -v a="$t2" -v z="$t3" 'BEGIN { print z - a }')" "$(awk -v a="$t0" -v z="$t1" 'BEGIN { print z - a }')" \
    "$(awk -v b="$bytes" -v a="$t2" -v z="$t3" -v s="$t0" -v e="$t1" 'BEGIN { printf "%6.0f MB/s", b / 1e6 / ((z - a) - (e - s)) }')" "$ok"
  rm -rf "$out"
}

echo "== two deleted files of $mib MiB each (one contiguous, one fragmented in 64 KiB pieces), 4 KiB clusters"
for kind in fat32 exfat ntfs; do
  img="$work/$kind.img"
  make_image "$kind" "$img"
  # Nothing left to write back: the one sync a recover makes at its end
  # would wait for the image's own pages.
  sync
  cat "$img" > /dev/null
  copy_rate after "$build/src/cli/sectorlark-cli" "$img"
  if [ -n "$base" ]; then copy_rate before "$base/src/cli/sectorlark-cli" "$img"; fi
  # The same image as a (cached) block device: no kernel copy from there,
  # the bytes are read and written.
  dev=$(losetup -r -f --show "$img")
  loops+=("$dev")
  cat "$dev" > /dev/null
  copy_rate after-dev "$build/src/cli/sectorlark-cli" "$dev"
  if [ -n "$base" ]; then copy_rate before-dev "$base/src/cli/sectorlark-cli" "$dev"; fi
  losetup -d "$dev"
  for _ in 1 2; do
    t0=$(seconds)
    cat "$work/contiguous.bin" "$work/fragmented.bin" > "$work/cat-copy"
    sync -f "$work/cat-copy"
    t1=$(seconds)
    awk -v a="$t0" -v z="$t1" 'BEGIN { print z - a }'
    rm -f "$work/cat-copy"
  done | sort -n | head -1 > "$work/cat-time"
  printf '%-8s cat        FILES > FILE + sync                    %s\n' "$kind" \
    "$(rate $((2 * mib << 20)) 0 "$(cat "$work/cat-time")")"
  rm -f "$img"
done
