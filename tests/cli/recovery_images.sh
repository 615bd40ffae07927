#!/usr/bin/env bash
# What a recovery gives back on the images made for it (recovery-images):
# every deleted file the file system still lists comes back exactly once,
# byte for byte, under its name or, for a name that cannot be one (".",
# ".."), a safe one; names with control characters never reach the file
# system or the terminal raw.
#   recovery_images.sh CLI FIXTURE-DIR
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
images="$fixtures/recovery-images"

# exactly_once DIR IMAGE MODE: each deleted file of the manifest is one file
# of DIR. The quick scan reads a deleted folder's first cluster only (its
# chain is gone), so there a file of a later cluster may be missing, never twice.
exactly_once() {
  local dir=$1 image=$2 mode=$3 name sha count
  local shas="$work/shas"
  find "$dir" -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | sort > "$shas"
  while IFS=$'\t' read -r state path _ sha _; do
    [ "$state" = deleted ] || continue
    count=$(grep -c "^$sha\$" "$shas")
    [ "$mode" = quick ] && [ "$count" = 0 ] && [[ "$path" == "/Trash Tree/"* ]] && continue
    [ "$count" = 1 ] || fail "$(basename "$image") --$mode: $path came back $count times"
    name=${path##*/}
    case "$name" in
      . | ..) ;;
      *'\x1b'*) [ -f "$dir/document/_[31mRED_f__.txt" ] || fail "the control-character name was not made safe: $(ls "$dir/document")" ;;
      *) check_file "$dir" "$name" "$sha" ;;
    esac
  done < "$image.manifest"
  if find "$dir" -name '*(1)*' | grep -q .; then fail "$(basename "$image"): twins $(find "$dir" -name '*(1)*')"; fi
}

for mode in quick full; do
  for image in fat32-sixty ntfs-names; do
    dir="$work/$image-$mode"
    log="$work/$image-$mode.log"
    "$cli" recover "$images/$image.img" --to "$dir" "--$mode" > "$log" 2>&1 || fail "recover $image --$mode: $(cat "$log")"
    exactly_once "$dir" "$images/$image.img" "$mode"
    # Nothing a disk name holds drives the terminal.
    if LC_ALL=C grep -q $'[\x01-\x08\x0b\x0c\x0e-\x1f\x7f]' "$log"; then fail "$image --$mode printed a control character"; fi
    rm -rf "$dir" "$work/data"
  done
done

# Plain progress follows the copy: each row carries the counts so far.
"$cli" recover "$images/fat32-sixty.img" --to "$work/progress" --quick 2> "$work/progress.log" > /dev/null
counts=$(sed -nE 's/^  copied .*\[Files: ([0-9]+) \/ ([0-9]+) .*\]$/\1 \2/p' "$work/progress.log")
total=$(head -1 <<<"$counts" | cut -d' ' -f2)
[ -n "$total" ] && [ "$(cut -d' ' -f1 <<<"$counts" | tr '\n' ' ')" = "$(seq -s ' ' 1 "$total") " ] ||
  fail "the copied rows do not count the copy as it goes: $(head -5 "$work/progress.log")"
grep -qE '^ *[0-9]+%$' <(sed -n '/^  copied/,$p' "$work/progress.log") && fail "per-file percent lines among the rows"

# The control-character name is printed escaped, and kept exact in --json.
out=$("$cli" recover "$images/ntfs-names.img" --to "$work/names" --quick 2>&1)
grep -qF 'copied '"$work"'/names/document/_[31mRED_f__.txt' <<<"$out" || fail "no escaped copied line: $out"
json=$("$cli" scan "$images/ntfs-names.img" --quick --json 2>/dev/null)
grep -qF '"name":"\u001b[31mRED\nf\r\u0007.txt"' <<<"$json" || fail "--json does not keep the exact name: $json"

# A copy cut short is kept and said to be partial, with its byte counts; one
# that could copy nothing leaves no file. The image ends 4096 bytes into
# "tone 8.wav" (its data starts at byte 771072); the first cluster of "photo
# 6.jpg" (byte 768512) is marked in use, as when another file took it.
runs="$images/fat32-sixty.img.runs"
cp --sparse=always "$images/fat32-sixty.img" "$work/damaged.img"
python3 - "$work/damaged.img" <<'PY'
import struct, sys
path = sys.argv[1]
with open(path, "r+b") as f:
    boot = f.read(512)
    bps, spc = struct.unpack_from("<H", boot, 11)[0], boot[13]
    reserved, fats, fat_size = struct.unpack_from("<H", boot, 14)[0], boot[16], struct.unpack_from("<I", boot, 36)[0]
    data = reserved + fats * fat_size
    cluster = (768512 // bps - data) // spc + 2
    for n in range(fats):
        f.seek((reserved + n * fat_size) * bps + 4 * cluster)
        f.write(struct.pack("<I", 0x0FFFFFFF))
    f.truncate(771072 + 4096)
PY
grep -q "^/Docs/2023/tone 8.wav	771072:" "$runs" && grep -q "^/DCIM/100TEST/photo 6.jpg	768512:" "$runs" ||
  fail "the runs of fat32-sixty moved; the damage recipe needs new offsets"
"$cli" recover "$work/damaged.img" --to "$work/damaged" --quick > "$work/damaged.log" 2>&1
grep -qF "failed: $work/damaged/audio/tone 8.wav: The file's data runs past the end of the scanned target (error 30). 4096 of 14444 bytes were copied; the partial file is kept under its name." "$work/damaged.log" ||
  fail "no partial-copy line for tone 8.wav: $(grep 'tone 8' "$work/damaged.log")"
[ "$(stat -c %s "$work/damaged/audio/tone 8.wav" 2>/dev/null)" = 4096 ] || fail "the partial tone 8.wav was not kept"
grep -qF "failed: $work/damaged/photo/photo 6.jpg: The file's data was overwritten by another file (error 30). Nothing was copied and no file was left." "$work/damaged.log" ||
  fail "no overwritten line for photo 6.jpg: $(grep 'photo 6' "$work/damaged.log")"
[ ! -e "$work/damaged/photo/photo 6.jpg" ] || fail "an empty photo 6.jpg was left behind"
grep -qE "^recovered [0-9]+ of [0-9]+ files into .* \([0-9]+ failed, 1 of them kept in part\)$" "$work/damaged.log" ||
  fail "the summary does not count the partial copy: $(tail -1 "$work/damaged.log")"
json=$("$cli" recover "$work/damaged.img" --to "$work/damaged-json" --quick --json 2>/dev/null)
grep -qF '"bytes":4096,"destination":"'"$work"'/damaged-json/audio/tone 8.wav","error":30,' <<<"$json" &&
  grep -qF '"size":14444,"status":"partial"}' <<<"$json" || fail "--json does not say the copy is partial: $json"
python3 -c 'import json, sys; [json.loads(l) for l in sys.stdin]' <<<"$json" || fail "recover --json is not JSON lines"

# --keep-folders: the found folder tree under DIR/<image>/, carved files
# under DIR/carved/, folders with the times the file system kept, and a link
# already in DIR never followed.
keep="$work/keep"
mkdir -p "$keep" "$work/elsewhere"
ln -s "$work/elsewhere" "$keep/fat32-sixty.img"
"$cli" recover "$images/fat32-sixty.img" --to "$keep" --full --keep-folders > "$work/keep.log" 2>&1 ||
  fail "recover --keep-folders: $(tail -3 "$work/keep.log")"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "--keep-folders wrote through a link: $(ls "$work/elsewhere")"
tree="$keep/fat32-sixty.img(1)"
while IFS=$'\t' read -r state path _ sha _; do
  [ "$state" = deleted ] || continue
  case "$path" in /Docs/. | /Docs/.. | /DCIM/*) continue ;; esac
  found="$tree$path"
  # A deleted folder's later cluster, found in free space, has lost its parent.
  [ -f "$found" ] || found=$(find "$tree"/LostFolder* -name "${path##*/}" 2>/dev/null | head -1)
  [ -f "$found" ] && [ "$(sha_of "$found")" = "$sha" ] || fail "--keep-folders: $path is not at $tree$path"
done < "$images/fat32-sixty.img.manifest"
[ -n "$(find "$keep/carved" -type f)" ] || fail "--keep-folders: no carved/ folder"
[ "$(date -u -r "$tree/Docs" '+%F %T')" = "2024-03-01 10:00:00" ] ||
  fail "--keep-folders: Docs has the time $(date -u -r "$tree/Docs" '+%F %T'), not the one found for it"
find "$keep" -maxdepth 1 -name photo | grep -q . && fail "--keep-folders still made category folders"

# A destination that is a file is named as such; a run whose scan cannot
# start leaves no empty folder behind.
touch "$work/a-file"
expect 1 "'$work/a-file' is a file, not a folder" "$cli" recover "$images/fat32-sixty.img" --to "$work/a-file/out" --quick
head -c 100000 /dev/zero > "$work/blank.img"
"$cli" recover "$work/blank.img" --to "$work/never/made" --quick > /dev/null 2>&1 && fail "a blank image recovered"
[ ! -e "$work/never" ] || fail "an empty destination folder was left behind"

finish
