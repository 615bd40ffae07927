#!/usr/bin/env bash
# What sectorlark-cli finds and recovers on every fixture image, quick and
# full, against the listings committed in golden/: for each image and mode the
# exit status and path, size and sha256 of every recovered file, then the
# scan --json lines. Engine changes that are meant to keep results must keep
# these byte for byte.
#   golden_listings.sh CLI FIXTURE-DIR SOURCE-DIR [--update]
cli=$1
fixtures=$2
source=$3
update=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
golden="$here/golden"

tar -xJf "$source/samples/demo.tar.xz" -C "$work"
images=()
for archive in "$source"/tests/fixtures/*.tar.xz; do
  while read -r name; do
    [[ "$name" == *.img ]] && images+=("$fixtures/$name")
  done < <(tar -tJf "$archive")
done
images+=("$work/demo.img")

# listing_of IMAGE MODE: what the golden file of that image and mode holds.
listing_of() {
  local image=$1 mode=$2 dir="$work/out" status
  rm -rf "$dir" "$work/data"
  "$cli" recover "$image" --to "$dir" "--$mode" >/dev/null 2>&1
  status=$?
  echo "recover --$mode: status $status"
  if [ -d "$dir" ]; then
    (cd "$dir" && find . -type f -print0 | sort -z | while IFS= read -r -d '' f; do
      printf '%s\t%s\t%s\n' "${f#./}" "$(stat -c %s "$f")" "$(sha256sum < "$f" | cut -d' ' -f1)"
    done)
  fi
  rm -rf "$dir" "$work/data"
  "$cli" scan "$image" "--$mode" --json > "$work/scan.json" 2>/dev/null
  status=$?
  echo "scan --$mode --json: status $status"
  cat "$work/scan.json"
}

for image in "${images[@]}"; do
  for mode in quick full; do
    name="$(basename "$image" .img).$mode.txt"
    listing_of "$image" "$mode" > "$work/$name"
    if [ "$update" = --update ]; then
      cp "$work/$name" "$golden/$name"
    elif ! diff -u "$golden/$name" "$work/$name" > "$work/diff"; then
      fail "$name differs from the committed listing:"$'\n'"$(head -40 "$work/diff")"
    fi
  done
done
finish
