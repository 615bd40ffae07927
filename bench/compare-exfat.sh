#!/usr/bin/env bash
# Compares the deleted files that The Sleuth Kit and sectorlark-cli bring back
# from an exFAT image with the image's manifest (tests/fixtures/fixture-lib.sh
# format), one run each, with wall times:
#   fls -r -d     deleted entries listed with a name
#   tsk_recover   deleted files copied out (exact: sha256 and path match)
#   sectorlark-cli scan/recover --quick and --full
#   compare-exfat.sh [IMAGE [MANIFEST [CLI]]]
# Defaults to build/fixtures/exfat/exfat-main.img. Needs sleuthkit and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
image=$(realpath "${1:-$here/../build/fixtures/exfat/exfat-main.img}")
manifest=$(realpath "${2:-$image.manifest}")
cli=$(realpath "${3:-$here/../build/src/cli/sectorlark-cli}")
export LC_ALL=C.UTF-8 TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SECTORLARK_DATA_HOME="$work/data"

seconds() { python3 -c 'import time; print(f"{time.monotonic():.3f}")'; }
timed() {  # timed NAME COMMAND...: runs it, keeps its wall time in $work/NAME.time
  local name=$1 start
  shift
  start=$(seconds)
  "$@" >"$work/$name.out" 2>"$work/$name.err" || echo "$name ended with status $?" >&2
  python3 -c "print(f'{$(seconds) - $start:.3f}')" > "$work/$name.time"
}

timed fls fls -r -d -p "$image"
timed tsk_recover tsk_recover "$image" "$work/tsk"
timed quick "$cli" recover --quick "$image" --to "$work/quick"
timed full "$cli" recover --full --fresh "$image" --to "$work/full"

python3 - "$manifest" "$work" <<'PY'
import hashlib, os, sys
manifest, work = sys.argv[1], sys.argv[2]
deleted = {}
for line in open(manifest, encoding="utf-8"):
    state, path, size, sha = line.rstrip("\n").split("\t")[:4]
    if state == "deleted":
        deleted[path.lstrip("/")] = sha
want = set(deleted.values())
def t(name): return open(os.path.join(work, name + ".time")).read().strip()
def tree(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for f in files:
            p = os.path.join(root, f)
            found[os.path.relpath(p, folder)] = hashlib.sha256(open(p, "rb").read()).hexdigest()
    return found
listed = 0
for line in open(os.path.join(work, "fls.out"), encoding="utf-8", errors="replace"):
    if line.startswith("r/r *"):
        name = line.split(":\t", 1)[1].strip()
        listed += name in deleted
print(f"{len(deleted)} intact deleted files in the manifest")
print(f"{'tool':<34}{'named':>7}{'exact':>7}{'seconds':>9}")
print(f"{'fls -r -d (listed with path)':<34}{listed:>7}{'-':>7}{t('fls'):>9}")
tsk = tree(os.path.join(work, "tsk"))
named = sum(1 for p, h in tsk.items() if deleted.get(p) == h)
print(f"{'tsk_recover (path and sha256)':<34}{named:>7}{len(want & set(tsk.values())):>7}{t('tsk_recover'):>9}")
for mode in ("quick", "full"):
    ours = tree(os.path.join(work, mode))
    # Files land in DIR/<category>/ under their own names.
    names = {os.path.basename(p): h for p, h in ours.items()}
    named = sum(1 for p, h in deleted.items() if names.get(os.path.basename(p)) == h)
    print(f"{'sectorlark-cli recover --' + mode:<34}{named:>7}{len(want & set(ours.values())):>7}{t(mode):>9}")
PY
