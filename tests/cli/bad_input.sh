#!/usr/bin/env bash
# scan and recover on bad input: a missing target, one that is not a file or a
# device, a device without permission, a destination that cannot be written,
# fills up, or lies on the scanned volume, and hostile names on the image.
# Each gives a clear message and loses nothing already recovered; nothing is
# ever written outside DIR.
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
chmod 755 "$work"
is_root() { [ "$(id -u)" -eq 0 ]; }
# as_nobody ARGS...: root reads and writes everything, so permission cases run
# as nobody when the tests run as root.
as_nobody() {
  if is_root; then setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; else "$@"; fi
}
loop_ok() { is_root && command -v losetup >/dev/null && losetup -f >/dev/null 2>&1; }
# attach IMAGE: sets dev to a loop device for IMAGE, detached at exit.
attach() {
  dev=$(losetup -f --show "$1") || return 1
  cleanups+=("losetup -d $dev")
}

# --- targets that cannot be read ------------------------------------------
expect 1 "cannot open .*does not exist" "$cli" scan --quick "$work/missing.img"
expect 1 "cannot open .*does not exist" "$cli" recover --quick "$work/missing.img" --to "$work/out-missing"
[ -e "$work/out-missing" ] && fail "recover made DIR for a target that does not exist"
mkfifo "$work/fifo"
expect 1 "neither an image file nor a block device" timeout 20 "$cli" scan --quick "$work/fifo"
expect 1 "neither an image file nor a block device" "$cli" scan --quick /dev/zero

cp "$fixtures/fat16.img" "$work/fat16.img"
chmod 644 "$work/fat16.img"
if loop_ok && command -v setpriv >/dev/null; then
  attach "$work/fat16.img" || fail "losetup failed"
  chmod 600 "$dev"
  expect 1 "access is denied.*sudo" as_nobody "$cli" scan --quick "$dev"
  expect 1 "access is denied.*sudo" as_nobody "$cli" recover --quick "$dev" --to "$work/out-denied"
elif ! is_root; then
  cp "$fixtures/fat16.img" "$work/locked.img"
  chmod 000 "$work/locked.img"
  expect 1 "access is denied.*sudo" "$cli" scan --quick "$work/locked.img"
else
  echo "skipped: no loop device and no setpriv for the permission case"
fi

# --- destinations that cannot be written -----------------------------------
mkdir -m 555 "$work/readonly"
mkdir -m 777 "$work/nobody-data"
if ! is_root || command -v setpriv >/dev/null; then
  expect 1 "cannot write to .*readonly/out.*access is denied" \
    as_nobody env SECTORLARK_DATA_HOME="$work/nobody-data" "$cli" recover --quick "$work/fat16.img" --to "$work/readonly/out"
  expect 1 "cannot write to .*readonly" \
    as_nobody env SECTORLARK_DATA_HOME="$work/nobody-data" "$cli" recover --quick "$work/fat16.img" --to "$work/readonly"
fi
: > "$work/plainfile"
expect 1 "cannot copy into .*plainfile/out.*plainfile' is a file, not a folder" "$cli" recover --quick "$work/fat16.img" --to "$work/plainfile/out"

# check_partial DIR IMAGE: after a run that ran out of room, every file that
# was not listed as failed is whole, at least one was copied and at least
# one failed, and the totals add up.
check_partial() {
  local dir=$1 image=$2 name sha line copied total failed
  line=$(grep -E "^recovered [0-9]+ of [0-9]+ files" <<<"$out") || { fail "no totals: $out"; return; }
  read -r copied total failed < <(sed -E 's/^recovered ([0-9]+) of ([0-9]+) files.*\(([0-9]+) failed[^)]*\)/\1 \2 \3/' <<<"$line")
  [ "$copied" -ge 1 ] && [ "$failed" -ge 1 ] && [ $((copied + failed)) -eq "$total" ] ||
    fail "after filling up: $line"
  [ "$(grep -c '^failed: ' <<<"$out")" -eq "$failed" ] || fail "$failed failures counted, not all listed: $out"
  while IFS=$'\t' read -r name sha; do
    grep -qF "/$name: " <<<"$out" && continue
    check_file "$dir" "$name" "$sha"
  done < <(intact_files "$image")
}

# A destination that fills up: a small tmpfs where mounting works, and a file
# size limit on the command in any case.
if is_root && mkdir "$work/small" && mount -t tmpfs -o size=16k tmpfs "$work/small" 2>/dev/null; then
  cleanups+=("umount '$work/small'")
  expect 1 "not enough space" "$cli" recover --quick "$fixtures/ntfs-main.img" --to "$work/small/out" &&
    check_partial "$work/small/out" "$fixtures/ntfs-main.img"
else
  echo "skipped: cannot mount a small tmpfs (not root, or mounting is not allowed)"
fi
expect 1 "^failed: " prlimit --fsize=8192 "$cli" recover --quick "$fixtures/ntfs-main.img" --to "$work/limited" &&
  check_partial "$work/limited" "$fixtures/ntfs-main.img"

# --- a destination on the scanned volume -------------------------------------
if loop_ok && command -v ntfs-3g >/dev/null && [ -e /dev/fuse ]; then
  cp "$fixtures/ntfs-main.img" "$work/mounted.img"
  attach "$work/mounted.img" || fail "losetup failed"
  mkdir "$work/mnt"
  if ntfs-3g "$dev" "$work/mnt" 2>/dev/null; then
    cleanups+=("umount '$work/mnt'")
    before=$(listing "$work/mnt")
    expect 1 "lies on the volume being recovered.*--force" "$cli" recover --quick "$dev" --to "$work/mnt/out"
    expect 1 "lies on the volume being recovered" "$cli" recover --quick "$dev" --to "$work/mnt/docs"
    [ "$(listing "$work/mnt")" = "$before" ] || fail "a refused recover wrote onto the scanned volume"
    expect 0 "recovered [1-9][0-9]* of" "$cli" recover --quick "$dev" --to "$work/mnt/out" --force --ext jpg
    [ -n "$(find "$work/mnt/out" -type f)" ] || fail "--force copied nothing"
  else
    echo "skipped: ntfs-3g cannot mount here"
  fi
else
  echo "skipped: mounting a loop device is not possible here (needs root, losetup, ntfs-3g and /dev/fuse)"
fi

# --- hostile names -------------------------------------------------------------
# fat12.img with deleted entries whose names hold "..", "/", a control byte and
# 100 three-byte characters, edited byte for byte in its root folder.
python3 - "$fixtures/fat12.img" "$work/hostile.img" <<'PY'
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
img = bytearray(open(src, "rb").read())
bps = struct.unpack_from("<H", img, 11)[0]
reserved, fats = struct.unpack_from("<H", img, 14)[0], img[16]
roots, fat_sectors = struct.unpack_from("<H", img, 17)[0], struct.unpack_from("<H", img, 22)[0]
root = (reserved + fats * fat_sectors) * bps
def entry(i): return root + 32 * i
def find_short(name11):
    for i in range(roots):
        e = img[entry(i):entry(i) + 32]
        if e[11] != 0x0F and e[1:11] == name11[1:]:
            return i
    sys.exit(f"no entry {name11!r}")
def lfn_entries(name):
    units = name.encode("utf-16-le")
    units += b"\x00\x00" if len(units) % 26 else b""
    units += b"\xff" * ((-len(units)) % 26)
    parts = [units[k:k + 26] for k in range(0, len(units), 26)]
    out = []
    for part in reversed(parts):  # the entry next to the short one holds the start
        e = bytearray(32)
        e[0] = 0xE5
        e[1:11], e[14:26], e[28:32] = part[0:10], part[10:22], part[22:26]
        e[11] = 0x0F
        out.append(bytes(e))
    return out
def put_lfn(before, name, slots):
    es = lfn_entries(name)
    assert len(es) <= slots, (name, len(es), slots)
    es = [lfn_entries("x")[0]] * 0 + es
    start = before - slots
    for k in range(slots - len(es)):  # unused slots become deleted empty short entries
        img[entry(start + k):entry(start + k) + 32] = b"\xe5" + b" " * 10 + bytes(21)
    for k, e in enumerate(es):
        img[entry(start + slots - len(es) + k):entry(start + slots - len(es) + k) + 32] = e
gone = find_short(b"\xe5ONERO~1TXT")
kept = find_short(b"\xe5EPTPH~1JPG")
timed = find_short(b"\xe5IMED   TXT")
put_lfn(gone, "../../escape.txt", 2)
put_lfn(kept, "a/../../b.jpg", 2)
img[entry(timed) + 1:entry(timed) + 8] = b"./..\x01  "
# New deleted entries after the last one, reusing the clusters of the two files.
free = next(i for i in range(roots) if img[entry(i)] == 0)
def add(name, like, short):
    global free
    for e in lfn_entries(name):
        img[entry(free):entry(free) + 32] = e
        free += 1
    s = bytearray(img[entry(like):entry(like) + 32])
    s[0:11] = short
    img[entry(free):entry(free) + 32] = s
    free += 1
add("日" * 100 + ".jpg", kept, b"\xe5ONG~1  JPG")
add("..", gone, b"\xe5OTDOT  TXT")
add("/", gone, b"\xe5LASH   TXT")
assert free < roots
open(dst, "wb").write(img)
PY
[ -f "$work/hostile.img" ] || fail "could not make the hostile image"
mkdir -p "$work/deep/inside"
before=$(listing "$work" "$work/deep/inside/out" "$work/data")
expect 0 "recovered ([0-9]+) of \1 files .*\(0 failed\)" "$cli" recover --quick "$work/hostile.img" --to "$work/deep/inside/out"
[ "$(listing "$work" "$work/deep/inside/out" "$work/data")" = "$before" ] ||
  fail "recover wrote outside DIR: $(diff <(echo "$before") <(listing "$work" "$work/deep/inside/out" "$work/data"))"
stray=$(find "$work/deep/inside/out" -mindepth 1 \( -type d -mindepth 2 -o -type f ! -path "$work/deep/inside/out/*/*" \) -print)
[ -z "$stray" ] || fail "files outside the category folders of DIR: $stray"
kept=$(grep -F "/kept photo.jpg" "$fixtures/fat12.img.manifest" | cut -f4)
gone=$(grep -F "/gone root note.txt" "$fixtures/fat12.img.manifest" | cut -f4)
[ -f "$work/deep/inside/out/photo/a....b.jpg" ] && [ "$(sha_of "$work/deep/inside/out/photo/a....b.jpg")" = "$kept" ] ||
  fail "a/../../b.jpg did not come back as photo/a....b.jpg"
# A name that begins with ".." is a name like any other, once its "/" are gone.
[ -f "$work/deep/inside/out/document/....escape.txt" ] &&
  [ "$(sha_of "$work/deep/inside/out/document/....escape.txt")" = "$gone" ] ||
  fail "../../escape.txt did not come back as document/....escape.txt"
[ -f "$work/deep/inside/out/others/_" ] && [ "$(sha_of "$work/deep/inside/out/others/_")" = "$gone" ] ||
  fail "a file named / did not come back as others/_"
long=$(find "$work/deep/inside/out/others" -name '日日日*')
[ -n "$long" ] && [ "$(sha_of "$long")" = "$kept" ] && [ "$(basename "$long" | wc -c)" -le 256 ] ||
  fail "the 100-character name did not come back cut to 255 bytes: $long"
"$cli" scan --quick --json "$work/hostile.img" 2>/dev/null |
  python3 -c 'import json, sys; [json.loads(line) for line in sys.stdin]' || fail "scan --json of hostile names is not JSON"

finish
