#!/usr/bin/env bash
# Carves IMAGE with PhotoRec and with sectorlark-cli's full scan and prints,
# for each, how its output compares with MANIFEST (from make-carving-corpus.sh):
#   exact     recovered files whose sha256 is a manifest file's (and how many
#             distinct manifest files that covers, per type below)
#   prefix    files whose bytes are a proper prefix of a manifest file
#   noise     files that are neither
#   bytes written and wall time.
#   compare-carving.sh IMAGE MANIFEST [CLI]
# CLI defaults to build/src/cli/sectorlark-cli. Needs testdisk (photorec)
# and python3. Both tools read the image only; their outputs go to a
# temporary folder that is removed at the end.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 IMAGE MANIFEST [CLI]" >&2; exit 2; }
image=$(realpath "$1")
manifest=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
cli=$(realpath "${3:-$here/../build/src/cli/sectorlark-cli}")
export LC_ALL=C.UTF-8 TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SECTORLARK_DATA_HOME="$work/data"

seconds() { python3 -c 'import time; print(f"{time.monotonic():.3f}")'; }

mkdir -p "$work/photorec"
cd "$work"  # photorec writes photorec.log into the current folder
start=$(seconds)
photorec /log /d "$work/photorec/f" /cmd "$image" \
  partition_none,options,paranoid,fileopt,everything,enable,wholespace,search >/dev/null 2>&1 || true
photorec_time=$(python3 -c "print(f'{$(seconds) - $start:.2f}')")
rm -f "$work"/photorec/f.*/report.xml

start=$(seconds)
"$cli" recover "$image" --to "$work/sectorlark" --full >"$work/sectorlark.log" 2>&1 || echo "sectorlark-cli ended with status $?" >&2
sectorlark_time=$(python3 -c "print(f'{$(seconds) - $start:.2f}')")
tail -n 3 "$work/sectorlark.log" | sed 's/^/sectorlark-cli: /' >&2

python3 - "$image" "$manifest" "photorec" "$work/photorec" "$photorec_time" \
  "sectorlark-cli recover --full" "$work/sectorlark" "$sectorlark_time" <<'PY'
import collections, hashlib, os, sys
image, manifest = sys.argv[1], sys.argv[2]
rows = [l.rstrip("\n").split("\t") for l in open(manifest) if l.strip() and not l.startswith("#")]
disk = open(image, "rb").read()
by_sha = {sha: kind for _, _, sha, kind in rows}
by_start = collections.defaultdict(list)
for off, size, sha, kind in rows:
    off, size = int(off), int(size)
    by_start[disk[off:off + 16]].append((off, size, kind))
types = sorted(collections.Counter(kind for *_, kind in rows).items())
results = []
for name, folder, secs in zip(sys.argv[3::3], sys.argv[4::3], sys.argv[5::3]):
    exact, prefix, noise, written = 0, 0, 0, 0
    found = set()
    for root, _, files in os.walk(folder):
        for f in files:
            data = open(os.path.join(root, f), "rb").read()
            written += len(data)
            sha = hashlib.sha256(data).hexdigest()
            if sha in by_sha:
                exact += 1
                found.add(sha)
                continue
            if any(len(data) < size and disk[off:off + len(data)] == data for off, size, _ in by_start.get(data[:16], [])):
                prefix += 1
            else:
                noise += 1
    per_type = collections.Counter(by_sha[s] for s in found)
    results.append((name, exact, len(found), prefix, noise, written, secs, per_type))
print(f"image {image}: {len(rows)} files in the manifest")
print(f"{'tool':32} {'exact':>6} {'distinct':>8} {'prefix':>6} {'noise':>6} {'bytes written':>14} {'seconds':>8}")
for name, exact, distinct, prefix, noise, written, secs, _ in results:
    print(f"{name:32} {exact:6} {distinct:8} {prefix:6} {noise:6} {written:14} {secs:>8}")
print()
print("distinct manifest files recovered exactly, by type (" + " / ".join(r[0] for r in results) + " / in manifest):")
print("  " + "  ".join(f"{kind} {'/'.join(str(r[7][kind]) for r in results)}/{count}" for kind, count in types))
PY
