#!/usr/bin/env bash
# Makes the NTFS quick-scan benchmark image: a 2 GiB volume (4 KiB clusters)
# with FILES files in 100 folders, every other one deleted. Needs root
# (FUSE), mkntfs, ntfs-3g and python3. Usage: make-ntfs-bench-image.sh OUT.img [FILES]
set -euo pipefail
out=$1
files=${2:-100000}
mnt=$(mktemp -d)
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt"; }
trap cleanup EXIT

rm -f "$out"
truncate -s 2G "$out"
mkntfs -F -Q -q -c 4096 -L BENCH "$out" >/dev/null 2>&1
ntfs-3g "$out" "$mnt"
python3 - "$mnt" "$files" <<'PY'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
rng = random.Random(2024)
folders = 100
for d in range(folders):
    os.mkdir(os.path.join(root, "dir%03d" % d))
for i in range(files):
    # Mostly small files kept in the record, a quarter with clusters of their own.
    size = rng.randint(16, 600) if i % 4 else rng.randint(2000, 12000)
    with open(os.path.join(root, "dir%03d" % (i % folders), "file%06d.%s" % (i, ("txt", "jpg", "bin", "doc")[i % 4])), "wb") as f:
        f.write(rng.randbytes(size))
for i in range(0, files, 2):
    os.remove(os.path.join(root, "dir%03d" % (i % folders), "file%06d.%s" % (i, ("txt", "jpg", "bin", "doc")[i % 4])))
PY
umount "$mnt"
ls -l "$out"
