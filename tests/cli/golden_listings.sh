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
