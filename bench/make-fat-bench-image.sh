#!/usr/bin/env bash
# Makes the FAT32 image the FAT quick-scan benchmark reads: 1 GiB, 50,000
# small files in 2,000 folders (50 folders of 39 subfolders each, 25 files in
# every subfolder and top folder), 20,000 of the files deleted (ten in each
# folder). Needs dosfstools, mtools and python3. Usage: make-fat-bench-image.sh OUT.img
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC

python3 - "$work/tree" "$work/deleted" <<'PY'
import os, sys
root, deleted = sys.argv[1], sys.argv[2]
with open(deleted, "w") as gone:
    folders = []
    for t in range(1, 51):
        top = f"t{t:02d}"
        folders.append(top)
        folders += [f"{top}/s{s:02d}" for s in range(1, 40)]
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        for f in range(1, 26):
            name = f"f{f:02d}.txt"
            with open(os.path.join(root, folder, name), "w") as out:
                out.write(f"{folder}/{name} " * (8 + f * 11))
            if f <= 10:
                gone.write(f"::/{folder}/{name}\n")
PY

rm -f "$out"
truncate -s 1G "$out"
mkfs.fat -F 32 -s 8 -n BENCH "$out" >/dev/null
for top in "$work"/tree/*; do
  mcopy -s -i "$out" "$top" ::/
done
xargs -a "$work/deleted" -d '\n' -n 2000 mdel -i "$out"
echo "made $out"
