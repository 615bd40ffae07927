#!/usr/bin/env bash
# Imaging a failing disk through the real command line: a FUSE view of a FAT
# image fails reads with EIO in chosen ranges. The image's good ranges are the
# source's bytes, the bad ranges are in the map, a copy interrupted (Ctrl-C or
# SIGKILL) and resumed ends with the same image and map as one that was not,
# and a recovery from the image finds every file that touches no bad range
# while one that does is listed as partly recovered.
#   rescue_fuse.sh CLI FIXTURE-DIR
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

if [ ! -e /dev/fuse ] || ! command -v fusermount >/dev/null; then
  echo "SKIPPED: no /dev/fuse or fusermount on this machine (a FUSE view stands for the failing disk)"
  exit 77
fi
if ! /usr/bin/python3 -c 'import fusepy' 2>/dev/null && ! /usr/bin/python3 -c 'import fuse' 2>/dev/null; then
  echo "SKIPPED: python3-fusepy is not installed (scripts/install-deps installs it)"
  exit 77
fi

source_image="$fixtures/fat16.img"

# Where a reference recovery's file lies in the source: the sector its first
# bytes are found at (the fixture's files are not fragmented).
first_sector_of() { python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
want = open(sys.argv[2], "rb").read()
at = data.find(want)
print(at // 512 if at >= 0 and at % 512 == 0 else -1)' "$source_image" "$1"; }

# The clean recovery: what a healthy disk gives.
expect 0 "recovered" "$cli" recover --quick "$source_image" --to "$work/reference"
victim=$(find "$work/reference" -type f -name 'kept photo.jpg' | head -1)
[ -n "$victim" ] || { fail "the reference recovery lacks 'kept photo.jpg'"; finish; }
victim_sector=$(first_sector_of "$victim")
[ "$victim_sector" -gt 0 ] || { fail "'kept photo.jpg' not found in the source"; finish; }

# Bad: the photo's third sector, a run of 400 sectors in free space, and a
# few single sectors near the end.
bad="$((victim_sector + 2)):1,20000:400,32000:1,32003:2,32767:1"

mnt="$work/mnt"
mkdir -p "$mnt"
/usr/bin/python3 "$here/../tools/eio_fuse.py" "$source_image" "$mnt" "$bad" --delay-ms 1 \
  > "$work/fuse.log" 2>&1 &
fuse_pid=$!
cleanups+=("fusermount -u '$mnt'; kill $fuse_pid; wait $fuse_pid")
for _ in $(seq 100); do [ -f "$mnt/disk.img" ] && break; sleep 0.05; done
if [ ! -f "$mnt/disk.img" ]; then
  echo "SKIPPED: the FUSE view could not be mounted here: $(cat "$work/fuse.log")"
  exit 77
fi
disk="$mnt/disk.img"
cat "$disk" > /dev/null 2>&1 && fail "the FUSE view read without errors"

# An uninterrupted copy.
expect 0 "bad $(( (1 + 400 + 1 + 2 + 1) * 512 )) bytes" "$cli" image "$disk" "$work/whole.img"
grep -q "untried 0 bytes" <<<"$out" || fail "the copy left untried bytes: $out"

# Good ranges are the source's bytes, bad ranges zeros, and the map lists
# exactly the bad sectors.
python3 - "$source_image" "$work/whole.img" "$bad" <<'EOF' || fail "the image or its map is wrong"
import sys
source = open(sys.argv[1], "rb").read()
image = open(sys.argv[2], "rb").read()
bad = set()
for part in sys.argv[3].split(","):
    first, count = map(int, part.split(":"))
    bad.update(range(first, first + count))
mapped = set()
status_seen = False
for line in open(sys.argv[2] + ".map"):
    if line.startswith("#") or not line.strip():
        continue
    words = line.split()
    if not status_seen:
        status_seen = True
        assert words[1] == "+", line
        continue
    pos, size, state = int(words[0], 16), int(words[1], 16), words[2]
    assert state in "+-", line
    if state == "-":
        mapped.update(range(pos // 512, (pos + size) // 512))
assert mapped == bad, (sorted(mapped - bad)[:5], sorted(bad - mapped)[:5])
assert len(image) == len(source)
for s in range(len(source) // 512):
    chunk = image[s * 512:(s + 1) * 512]
    expected = bytes(512) if s in bad else source[s * 512:(s + 1) * 512]
    assert chunk == expected, s
EOF

# Interrupted at a random point, by Ctrl-C and by SIGKILL, then resumed.
for signal in INT KILL; do
  part="$work/part-$signal.img"
  "$cli" image --retries 1 "$disk" "$part" > "$work/part.out" 2>&1 &
  pid=$!
  sleep "0.$((RANDOM % 5))$((RANDOM % 10 + 1))"
  kill -"$signal" "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  if [ "$signal" = INT ] && [ "$status" -ne 130 ] && [ "$status" -ne 0 ]; then
    fail "an interrupted copy exited $status: $(cat "$work/part.out")"
  fi
  [ "$signal" = INT ] && [ "$status" -eq 130 ] && ! grep -q -- "--resume" "$work/part.out" &&
    fail "a cancelled copy does not say how to go on: $(cat "$work/part.out")"
  expect 0 "wrote" "$cli" image --resume "$disk" "$part"
  cmp -s "$part" "$work/whole.img" || fail "the resumed copy ($signal) differs from the uninterrupted one"
  cmp -s "$part.map" "$work/whole.img.map" || fail "the resumed map ($signal) differs: $(diff "$part.map" "$work/whole.img.map")"
done

# Neither an image nor its map is replaced by a new copy.
expect 1 "exists already.*--resume" "$cli" image "$disk" "$work/whole.img"

# The image with its map: every file off the bad ranges comes back whole, the
# photo is partly recovered.
expect 1 "1024 of 3022 bytes were copied; the partial file is kept under its name" "$cli" recover --quick "$work/whole.img" --to "$work/rescued"
grep -q "through its map" <<<"$out" || fail "recover does not say it reads the image through its map: $out"
while IFS= read -r -d '' file; do
  name=${file#"$work/reference/"}
  [ "$(basename "$file")" = "kept photo.jpg" ] && continue
  if [ ! -f "$work/rescued/$name" ]; then
    fail "$name was not recovered from the rescued image"
  elif ! cmp -s "$file" "$work/rescued/$name"; then
    fail "$name differs when recovered from the rescued image"
  fi
done < <(find "$work/reference" -type f -print0)
[ "$(stat -c %s "$work/rescued/photo/kept photo.jpg" 2>/dev/null)" = 1024 ] ||
  fail "the partly recovered photo does not hold the 1024 bytes before the bad sector"

# A broken map is refused with the reason, not read past.
cp "$work/whole.img" "$work/broken.img"
echo "0x0 0x200 +" > "$work/broken.img.map"
expect 1 "map .* cannot be read: line 1" "$cli" scan --quick "$work/broken.img"

finish
