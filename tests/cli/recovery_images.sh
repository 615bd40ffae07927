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

# The control-character name is printed escaped, and kept exact in --json.
out=$("$cli" recover "$images/ntfs-names.img" --to "$work/names" --quick 2>&1)
grep -qF 'copied '"$work"'/names/document/_[31mRED_f__.txt' <<<"$out" || fail "no escaped copied line: $out"
json=$("$cli" scan "$images/ntfs-names.img" --quick --json 2>/dev/null)
grep -qF '"name":"\u001b[31mRED\nf\r\u0007.txt"' <<<"$json" || fail "--json does not keep the exact name: $json"

finish
