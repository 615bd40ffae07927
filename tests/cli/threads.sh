#!/usr/bin/env bash
# A full scan finds the same on one thread and on eight: every fixture
# image's full-scan listing (recovered files with sizes and hashes, then the
# scan --json lines) with --threads 1 and with --threads 8 is the committed
# golden listing, and so is that of a synthetic image made here: carvable
# samples with random bytes of random lengths between them, the body of a FAT
# volume and a run of NTFS file records, over many read-ahead blocks.
#   threads.sh CLI FIXTURE-DIR SOURCE-DIR [--update]
# The synthetic image is read once more through a rescue map whose unread
# ranges fail (single sectors, runs across read-ahead blocks, a carved
# file's sectors). --update rewrites only the synthetic images' listings
# (golden/synthetic-sweep*.full.txt).
cli=$1
fixtures=$2
source=$3
update=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
golden="$here/golden"

# The synthetic image, the same bytes on every run (a seeded generator).
synthetic="$work/synthetic-sweep.img"
python3 - "$synthetic" "$fixtures" <<'PY'
import os, random, sys
image, fixtures = sys.argv[1], sys.argv[2]
r = random.Random(19)
names = ["jpg", "png", "pdf", "zip", "docx", "mp3", "gif", "doc", "bmp", "ts", "mkv", "mp4", "wav", "7z", "gz", "rar"]
samples = [open(os.path.join(fixtures, "samples", "sample." + n), "rb").read() for n in names]
fat = open(os.path.join(fixtures, "fat12.img"), "rb").read()
ntfs = open(os.path.join(fixtures, "ntfs-main.img"), "rb").read()
out = bytearray(64 * 512)
def pad():
    out.extend(bytes(-len(out) % 512))
for round in range(6):
    for i in r.sample(range(len(samples)), len(samples)):
        out.extend(r.randbytes(512 * r.randrange(1, 400)))
        out.extend(samples[i])
        pad()
    out.extend(r.randbytes(512 * r.randrange(1, 400)))
    # Without their boot sectors: no quick engine claims the target.
    if round == 2:
        out.extend(fat[512:])
    if round == 4:
        out.extend(ntfs[16384:16384 + 262144])
out.extend(bytes(64 * 512))
open(image, "wb").write(out)
# The same bytes read through a rescue map whose unread ranges fail: single
# sectors inside chunks, runs across read-ahead block ends, one inside a
# carved file's first sectors.
open(image.replace(".img", "-unread.img"), "wb").write(out)
bad = [(1000, 1), (2047, 2), (3071, 5), (5000, 300), (8191, 1), (8193, 1), (12000, 40)]
lines, at = [], 0
for sector, count in bad:
    lines.append(f"0x{at:08X}  0x{sector * 512 - at:08X}  +")
    lines.append(f"0x{sector * 512:08X}  0x{count * 512:08X}  -")
    at = (sector + count) * 512
lines.append(f"0x{at:08X}  0x{len(out) - at:08X}  +")
with open(image.replace(".img", "-unread.img") + ".map", "w") as m:
    m.write("# Rescue map\n0x00000000  +  1\n" + "\n".join(lines) + "\n")
PY

unread="$work/synthetic-sweep-unread.img"
if [ "$update" = --update ]; then
  listing_of "$synthetic" full > "$golden/synthetic-sweep.full.txt"
  listing_of "$unread" full > "$golden/synthetic-sweep-unread.full.txt"
  finish
fi

images=()
for archive in "$source"/tests/fixtures/*.tar.xz; do
  while read -r file; do
    [[ "$file" == *.img ]] && images+=("$fixtures/$file")
  done < <(tar -tJf "$archive")
done
tar -xJf "$source/samples/demo.tar.xz" -C "$work"
images+=("$work/demo.img" "$synthetic" "$unread")

for image in "${images[@]}"; do
  name="$(basename "$image" .img).full.txt"
  for threads in 1 8; do
    listing_of "$image" full --threads "$threads" > "$work/$name"
    if [ ! -f "$golden/$name" ]; then
      fail "no committed $name"
    elif ! diff -u "$golden/$name" "$work/$name" > "$work/diff"; then
      fail "$name with --threads $threads differs from the committed listing:"$'\n'"$(head -40 "$work/diff")"
    fi
  done
done
finish
