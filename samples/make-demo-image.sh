#!/usr/bin/env bash
# Makes the demo image: a 64 MiB FAT32 volume holding photos, documents and a
# folder, some of them deleted afterwards, packed as demo.tar.xz (demo.img).
# Needs dosfstools, mtools, ImageMagick and zip; no root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1

convert -size 800x600 -seed 7 plasma:red-blue "Holiday beach.jpg"
convert -size 640x480 -seed 11 plasma:green-yellow garden.jpg
convert -size 320x240 -seed 13 gradient:orange-purple sunset.png
convert -size 400x300 -seed 17 plasma:gray-white "Birthday cake.jpg"
printf 'Quarterly report\n\nSales rose in every region.\n' > report.txt
for i in $(seq 1 200); do echo "Line $i of the meeting notes: decisions, owners and dates."; done > "meeting notes.txt"
zip -q -X archive.zip report.txt garden.jpg
# What a recovery should give back byte for byte.
sha256sum "Holiday beach.jpg" garden.jpg sunset.png "Birthday cake.jpg" report.txt > "$here/demo-manifest.sha256"

img=demo.img
mkfs.fat -F 32 -i 0de0de00 -n DEMO -C "$img" 65536 >/dev/null
mmd -i "$img" ::/Photos ::/Photos/2024 ::/Documents
mcopy -i "$img" "Holiday beach.jpg" garden.jpg ::/Photos/2024/
mcopy -i "$img" sunset.png ::/Photos/
mcopy -i "$img" "Birthday cake.jpg" ::/
mcopy -i "$img" report.txt "meeting notes.txt" archive.zip ::/Documents/
# The losses the demo shows: two photos, a document and a whole folder.
mdel -i "$img" "::/Birthday cake.jpg" ::/Photos/sunset.png ::/Documents/report.txt
mdeltree -i "$img" ::/Photos/2024

tar -cJf "$here/demo.tar.xz" --sort=name --owner=0 --group=0 --mtime=@0 "$img"
ls -l "$here/demo.tar.xz"
