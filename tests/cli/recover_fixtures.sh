#!/usr/bin/env bash
# sectorlark-cli recover on the fixture images, end to end: every file the
# fixture script deleted and did not overwrite lands in its category folder
# of DIR byte for byte, with the times found for it; a second run into the
# same DIR names every copy "(1)". The full mode also recovers from formatted
# volumes and carves raw data.
#   recover_fixtures.sh CLI FIXTURE-DIR quick|full
cli=$1
fixtures=$2
mode=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
[ "$mode" = full ] && skip_without_full_engine

# recover_and_check IMAGE: the fixture's intact deleted files, twice.
recover_and_check() {
  local image=$1 dir="$work/out-$(basename "$1")"
  local pass suffix name sha
  for pass in 1 2; do
    expect 0 "recovered ([0-9]+) of \1 files into .* \(0 failed\)" "$cli" recover "$image" --to "$dir" "--$mode" ||
      return
    suffix=
    [ "$pass" = 2 ] && suffix="(1)"
    while IFS=$'\t' read -r name sha; do
      check_file "$dir" "$name" "$sha" "$suffix"
    done < <(intact_files "$image")
  done
}

for image in fat12 fat16 fat32 ntfs-main ntfs-4k; do
  recover_and_check "$fixtures/$image.img"
done

# FAT keeps local times: with TZ=UTC the deleted TIMED.TXT comes back with the
# modification time it was written with.
timed="$work/out-fat16.img/document/!imed.txt"
if [ -f "$timed" ]; then
  [ "$(date -u -r "$timed" '+%F %T')" = "2021-06-15 10:07:42" ] ||
    fail "TIMED.TXT came back with mtime $(date -u -r "$timed" '+%F %T'), not 2021-06-15 10:07:42"
fi

if [ "$mode" = full ]; then
  # A formatted volume: a new empty FAT and root folder over fat16.img. The
  # live files of its subfolders are still on the disk.
  cp "$fixtures/fat16.img" "$work/formatted.img"
  python3 - "$work/formatted.img" <<'EOF'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    bps, reserved, fats = struct.unpack_from("<H", boot, 11)[0], struct.unpack_from("<H", boot, 14)[0], boot[16]
    roots, fat_sectors = struct.unpack_from("<H", boot, 17)[0], struct.unpack_from("<H", boot, 22)[0]
    for i in range(fats):  # each FAT keeps only its two reserved entries
        f.seek((reserved + i * fat_sectors) * bps)
        f.write(b"\xf8\xff\xff\xff" + bytes(fat_sectors * bps - 4))
    f.seek((reserved + fats * fat_sectors) * bps)
    f.write(bytes(roots * 32))
EOF
  dir="$work/out-formatted"
  expect 0 "recovered [0-9]+ of [0-9]+ files" "$cli" recover "$work/formatted.img" --to "$dir" --full
  for i in 1 7 24; do
    name="kept document number $i.txt"
    check_file "$dir" "$name" "$(python3 -c 'import sys; [print(f"line {i} of {sys.argv[1]}: the quick brown fox") for i in range(2)]' "fat16-doc$i" | sha256sum | cut -d' ' -f1)"
  done

  # Raw carving: samples whose end the recognisers find exactly, between zeros
  # and random bytes, on a disk without a file system.
  raw="$work/raw.img"
  : > "$raw"
  samples=(sample.jpg sample.png sample.gif sample.bmp sample.mp3 sample.wav sample.avi sample.doc sample.docx
           sample.xlsx sample.zip sample.rar)
  i=0
  for s in "${samples[@]}"; do
    head -c $((512 * (3 + i))) /dev/zero >> "$raw"
    if [ $((i % 2)) = 1 ]; then head -c $((512 * 5)) /dev/urandom >> "$raw"; fi
    cat "$fixtures/samples/$s" >> "$raw"
    # Pad the sample to a whole sector with zeros so the next one starts on one.
    size=$(stat -c %s "$raw")
    head -c $(((512 - size % 512) % 512)) /dev/zero >> "$raw"
    i=$((i + 1))
  done
  head -c $((512 * 64)) /dev/zero >> "$raw"
  dir="$work/out-raw"
  expect 0 "recovered [0-9]+ of [0-9]+ files" "$cli" recover "$raw" --to "$dir" --full
  for s in "${samples[@]}"; do
    want=$(sha_of "$fixtures/samples/$s")
    category=$(category_of "$s")
    found=
    for f in "$dir/$category"/*; do
      [ -f "$f" ] && [ "$(sha_of "$f")" = "$want" ] && found=$f
    done
    [ -n "$found" ] || fail "carved $s is not in $dir/$category/ byte for byte"
  done
fi

finish
