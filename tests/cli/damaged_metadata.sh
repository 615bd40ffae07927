#!/usr/bin/env bash
# One plausible wrong field in the metadata loses nothing: a FAT32 boot sector
# that claims 4096-byte sectors, and an $MFT record whose own run points past
# the volume. The quick scan reads the backup boot sector or $MFTMirr; with
# the copy damaged too it says why it found nothing and fails; the full scan
# sweeps the whole image either way and gives back at least every file the
# undamaged image's full scan gives.
#   damaged_metadata.sh CLI FIXTURE-DIR
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
skip_without_full_engine
golden="$here/golden"

# patch IMAGE OFFSET EXPECTED-HEX NEW-HEX: the bytes at OFFSET must be the expected ones.
patch() {
  python3 - "$@" <<'PY'
import sys
path, offset, old, new = sys.argv[1], int(sys.argv[2], 0), bytes.fromhex(sys.argv[3]), bytes.fromhex(sys.argv[4])
with open(path, 'r+b') as f:
    f.seek(offset)
    if f.read(len(old)) != old:
        sys.exit(f"{path}: unexpected bytes at {offset:#x}")
    f.seek(offset)
    f.write(new)
PY
}

# The $MFTMirr's copy of the $MFT record's run: its cluster from the boot sector.
mirror_run() {
  python3 - "$1" <<'PY'
import struct, sys
boot = open(sys.argv[1], 'rb').read(512)
print(struct.unpack('<Q', boot[0x38:0x40])[0] * boot[13] * struct.unpack('<H', boot[11:13])[0] + 0x140)
PY
}

# files DIR: path, size and sha256 of every file under DIR, sorted.
files() {
  (cd "$1" && find . -type f -print0 | sort -z | while IFS= read -r -d '' f; do
    printf '%s\t%s\t%s\n' "${f#./}" "$(stat -c %s "$f")" "$(sha_of "$f")"
  done)
}
# golden_files NAME MODE: the files the committed listing of an undamaged fixture holds.
golden_files() { awk '/^recover/ { on = 1; next } /^scan/ { on = 0 } on' "$golden/$1.$2.txt"; }

# run NAME IMAGE MODE: recovers into $work/NAME.MODE; $status and $out are its result.
run() {
  rm -rf "$work/$1.$3"
  out=$("$cli" recover "$2" --to "$work/$1.$3" "--$3" 2>&1)
  status=$?
}

fat=$work/fat32-bps.img
cp "$fixtures/fat32.img" "$fat"
patch "$fat" 12 02 10
ntfs=$work/ntfs-mft-run.img
cp "$fixtures/ntfs-main.img" "$ntfs"
patch "$ntfs" 0x4140 111704 4110f0ffff7f
fat_both=$work/fat32-bps-both.img
cp "$fat" "$fat_both"
patch "$fat_both" $((6 * 512 + 12)) 02 10
ntfs_both=$work/ntfs-mft-run-both.img
cp "$ntfs" "$ntfs_both"
patch "$ntfs_both" "$(mirror_run "$ntfs_both")" 111704 4110f0ffff7f

# name image fixture copy hidden: copy is "intact" when the backup boot sector
# or $MFTMirr is whole; hidden counts the files the damage really hides from
# the sweep. With both FAT32 boot sectors wrong, the root folder's cluster is
# known to neither: its two files are lost, as are five empty files of a
# folder whose entries the rebuild does not tie to it.
while read -r name image fixture copy hidden; do
  run "$name" "$image" quick
  if [ "$copy" = intact ]; then
    # The copy stands in for the damaged original: the quick scan finds what it finds undamaged.
    [ "$status" -eq 0 ] || fail "$name quick: status $status: $out"
    diff -u <(golden_files "$fixture" quick) <(files "$work/$name.quick") > "$work/diff" ||
      fail "$name quick differs from the undamaged listing:"$'\n'"$(head -20 "$work/diff")"
  else
    [ "$status" -eq 1 ] || fail "$name quick: status $status, wanted 1"
    grep -qE "damaged.*Give --full" <<<"$out" || fail "$name quick does not say why it found nothing: $out"
    grep -q "recovered 0 of 0" <<<"$out" && fail "$name quick reports an empty recovery as done: $out"
  fi
  run "$name" "$image" full
  [ "$status" -eq 0 ] || fail "$name full: status $status: $out"
  # By content: a file the sweep carves comes back under a name of its own.
  missing=$(comm -23 <(golden_files "$fixture" full | cut -f2,3 | sort) \
                     <(files "$work/$name.full" | cut -f2,3 | sort))
  lacking=$(grep -c . <<<"$missing")
  [ "$lacking" -le "$hidden" ] ||
    fail "$name full lacks $lacking files the undamaged full scan gives (size, sha256), $hidden allowed:"$'\n'"$missing"
  echo "$name: quick $(find "$work/$name.quick" -type f 2>/dev/null | wc -l), full $(find "$work/$name.full" -type f | wc -l) files"
done <<LIST
fat32-bps $fat fat32 intact 0
ntfs-mft-run $ntfs ntfs-main intact 0
fat32-bps-both $fat_both fat32 damaged 7
ntfs-mft-run-both $ntfs_both ntfs-main damaged 0
LIST
finish
