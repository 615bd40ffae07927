#!/usr/bin/env bash
# A full scan finds the same on one thread and on eight: every fixture
# image's full-scan listing (recovered files with sizes and hashes, then the
# scan --json lines) with --threads 1 and with --threads 8 is the committed
# golden listing, and so is that of a synthetic image made here: carvable
# samples with random bytes of random lengths between them, the body of a FAT
# volume and a run of NTFS file records, over many read-ahead blocks.
#   threads.sh CLI FIXTURE-DIR SOURCE-DIR [--update]
# --update rewrites only the synthetic image's listing (golden/synthetic-sweep.full.txt).
cli=$1
fixtures=$2
source=$3
update=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
golden="$here/golden"

# listing_of IMAGE ARGS...: the golden file's form (see golden_listings.sh).
listing_of() {
  local image=$1 dir="$work/out" status
  shift
  rm -rf "$dir" "$work/data"
  "$cli" recover "$image" --to "$dir" --full "$@" >/dev/null 2>&1
  status=$?
  echo "recover --full: status $status"
  if [ -d "$dir" ]; then
    (cd "$dir" && find . -type f -print0 | sort -z | while IFS= read -r -d '' f; do
      printf '%s\t%s\t%s\n' "${f#./}" "$(stat -c %s "$f")" "$(sha256sum < "$f" | cut -d' ' -f1)"
    done)
  fi
  rm -rf "$dir" "$work/data"
  "$cli" scan "$image" --full --json "$@" > "$work/scan.json" 2>/dev/null
  status=$?
  echo "scan --full --json: status $status"
  cat "$work/scan.json"
}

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
PY

name=synthetic-sweep.full.txt
if [ "$update" = --update ]; then
  listing_of "$synthetic" > "$golden/$name"
  finish
fi
[ -f "$golden/$name" ] || fail "no committed $name"

images=()
for archive in "$source"/tests/fixtures/*.tar.xz; do
  while read -r file; do
    [[ "$file" == *.img ]] && images+=("$fixtures/$file")
  done < <(tar -tJf "$archive")
done
tar -xJf "$source/samples/demo.tar.xz" -C "$work"
images+=("$work/demo.img" "$synthetic")

for image in "${images[@]}"; do
  name="$(basename "$image" .img).full.txt"
  for threads in 1 8; do
    listing_of "$image" --threads "$threads" > "$work/$name"
    if ! diff -u "$golden/$name" "$work/$name" > "$work/diff"; then
      fail "$name with --threads $threads differs from the committed listing:"$'\n'"$(head -40 "$work/diff")"
    fi
  done
done
finish
