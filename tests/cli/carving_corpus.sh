#!/usr/bin/env bash
# Carves the small carving corpus with a full scan and holds its figures:
# at least FLOOR manifest files come back byte for byte, and no file is
# written that is neither a manifest file nor a prefix of one (noise).
#   carving_corpus.sh CLI FIXTURE-DIR
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
floor=76
image="$fixtures/carving-corpus-small/carving-corpus-small.img"
[ -f "$image" ] || { echo "no carving corpus at $image"; exit 1; }

"$cli" recover "$image" --to "$work/out" --full >"$work/log" 2>&1 || fail "recover ended with status $?: $(tail -3 "$work/log")"
read -r exact noise < <(python3 - "$image" "$image.manifest" "$work/out" <<'PY'
import hashlib, os, sys
image, manifest, out = sys.argv[1:]
disk = open(image, "rb").read()
rows = [l.split("\t") for l in open(manifest) if l.strip() and not l.startswith("#")]
shas = {r[2] for r in rows}
starts = {}
for off, size, _, _ in rows:
    starts.setdefault(disk[int(off):int(off) + 16], []).append((int(off), int(size)))
found, noise = set(), 0
for root, _, files in os.walk(out):
    for f in files:
        data = open(os.path.join(root, f), "rb").read()
        sha = hashlib.sha256(data).hexdigest()
        if sha in shas:
            found.add(sha)
        elif not any(len(data) < size and disk[off:off + len(data)] == data for off, size in starts.get(data[:16], [])):
            noise += 1
print(len(found), noise)
PY
)
echo "carving corpus: $exact exact files of $(grep -vc '^#' "$image.manifest"), $noise noise files"
[ "${exact:-0}" -ge "$floor" ] || fail "only $exact files came back exactly (at least $floor did before)"
[ "${noise:-1}" -eq 0 ] || fail "$noise noise files written"
exit $((failures > 0))
