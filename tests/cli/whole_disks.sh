#!/usr/bin/env bash
# Images of whole disks (tests/fixtures/make-partition-disks.sh): detect prints
# the table and each partition's file system, disks lists an image's
# partitions, and the quick scan brings back every deleted file of every
# partition under its partition's folder; without a table the volumes are
# found by their boot sectors.
set -u
cli=$1
fixtures=$2/partition-disks
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

expect_exact 0 "partition table: MBR" "$cli" detect "$fixtures/mbr-disk.img"
expect_exact 0 "partition 6: sectors 112640-145407 .*file system exFAT, quick scan engine CFastExfatRecovery" \
  "$cli" detect "$fixtures/mbr-disk.img"
expect_exact 0 "partition table: GPT \(read from the backup header\)" "$cli" detect "$fixtures/gpt-disk-damaged.img"
expect_exact 0 "partition 2: sectors 77824-110591 .*\"NTFS volume\", file system NTFS" "$cli" detect "$fixtures/gpt-disk.img"
expect_exact 0 "found volume 2: sectors 77824-110591 .*by its boot sector, file system NTFS" \
  "$cli" detect "$fixtures/mbr-disk-zeroed.img"
expect_exact 0 "3  disk gpt-disk.img  volume partition 3 +exFAT" "$cli" disks "$fixtures/gpt-disk.img"
expect_exact 0 "\"fileSystem\":\"FAT32\"" "$cli" disks --json "$fixtures/mbr-disk.img"
expect_exact 1 "does not exist" "$cli" disks "$work/missing.img"

# Every deleted file of each partition, by its content.
for disk in mbr-disk gpt-disk gpt-disk-damaged mbr-disk-zeroed; do
  base=${disk%-damaged}
  base=${base%-zeroed}
  out=$work/$disk
  if ! "$cli" recover --quick "$fixtures/$disk.img" --to "$out" >/dev/null 2>&1; then
    fail "recover --quick $disk"
    continue
  fi
  want=$(cat "$fixtures/$base".img.p*.manifest | awk -F'\t' '$1 == "deleted" {print $4}' | sort)
  got=$(find "$out" -type f -exec sha256sum {} + | cut -d' ' -f1 | sort)
  missing=$(comm -23 <(echo "$want") <(echo "$got"))
  if [ -n "$missing" ]; then
    fail "$disk: deleted files not recovered: $missing"
  fi
done
expect_exact 0 "\"folder\":\"Partition 6 \(exFAT\)/Old Folder exfat/Sub Folder" \
  "$cli" scan --quick --json "$fixtures/mbr-disk.img"

finish
