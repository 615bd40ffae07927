#!/usr/bin/env bash
# scan --json gives one complete object per found file; --types and --ext
# narrow what is listed and copied; the exit statuses say done (0), failed
# (1) and usage (2). Cancelling (130) is in interrupt.sh.
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

# check_json FILE CHECKS...: every line is an object with exactly the listed
# fields and types; the python CHECKS then run with `rows` (by name) bound.
check_json() {
  local file=$1 checks=$2
  python3 - "$file" "$checks" <<'EOF' || fail "scan --json: see above"
import json, sys
fields = {"name": str, "folder": str, "size": int, "category": str, "type": str, "engine": str,
          "headerValid": bool, "modified": str, "created": str, "locationSector": int}
rows, bad = {}, []
for n, line in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    try:
        row = json.loads(line)
    except ValueError as e:
        bad.append(f"line {n} is not JSON: {e}: {line!r}")
        continue
    if set(row) != set(fields):
        bad.append(f"line {n} has fields {sorted(row)}")
    for key, kind in fields.items():
        if key in row and type(row[key]) is not kind:
            bad.append(f"line {n}: {key} is {row[key]!r}, not {kind.__name__}")
    rows[row.get("name")] = row
try:
    exec(sys.argv[2], {"rows": rows})
except AssertionError as e:
    bad.append(f"check failed: {e}")
for b in bad:
    print("  " + b)
sys.exit(1 if bad else 0)
EOF
}

json="$work/fat16.json"
"$cli" scan --quick --json "$fixtures/fat16.img" > "$json" 2>"$work/stderr" || fail "scan --json exited $?"
check_json "$json" '
assert len(rows) == 18, f"{len(rows)} files listed"
t = rows["!imed.txt"]
assert (t["folder"], t["size"], t["category"], t["type"], t["engine"], t["headerValid"]) == \
       ("", 129, "document", "txt", "fat", True), t
assert t["modified"] == "2021-6-15 10:07:42", t["modified"]
assert t["locationSector"] > 0, t
d = rows["deep file é.txt"]
assert d["folder"] == "Documents/Level Two/Level Three/", d["folder"]
assert rows["!hart.png"]["category"] == "photo" and rows["!hart.png"]["size"] == 733
assert all(r["locationSector"] < 16 * 1024 * 1024 // 512 for r in rows.values())
'
grep -q '^{' "$work/stderr" && fail "scan --json wrote JSON to standard error"

"$cli" scan --quick --json "$fixtures/ntfs-main.img" > "$json" 2>/dev/null || fail "scan --json on NTFS exited $?"
check_json "$json" '
assert rows["deep.bin"]["folder"] == "docs/sub/" and rows["deep.bin"]["size"] == 20000, rows["deep.bin"]
assert rows["photo.jpg"]["category"] == "photo" and rows["photo.jpg"]["engine"] == "ntfs"
assert rows["deep.bin"]["category"] == "others" and rows["deep.bin"]["type"] == "bin"
'

# --types: only the chosen start-page categories are listed.
"$cli" scan --quick --json --types photo "$fixtures/fat16.img" > "$json" 2>/dev/null || fail "--types photo exited $?"
check_json "$json" '
assert sorted(rows) == ["!hart.png", "!mage.png", "kept photo.jpg"], sorted(rows)
'
"$cli" scan --quick --json --types archive,video "$fixtures/fat16.img" > "$json" 2>/dev/null
[ -s "$json" ] && fail "--types archive,video listed files of a volume that has none: $(cat "$json")"
expect 0 "found 15 files" "$cli" scan --quick --types DOCUMENT "$fixtures/fat16.img"

# --ext: only those extensions are copied, whatever their case or a leading dot.
dir="$work/ext"
expect 0 "recovered 2 of 2 files" "$cli" recover --quick "$fixtures/fat16.img" --to "$dir" --ext PNG
[ "$(listing "$dir" | sed "s|^$dir||" | tr '\n' ' ')" = " /photo /photo/!hart.png /photo/!mage.png " ] ||
  fail "--ext PNG copied: $(listing "$dir" | tr '\n' ' ')"
rm -rf "$dir"
expect 0 "recovered 5 of 5 files" "$cli" recover --quick "$fixtures/ntfs-main.img" --to "$dir" --ext .jpg,bin
[ "$(find "$dir" -type f | wc -l)" = 5 ] && [ -f "$dir/photo/photo.jpg" ] && [ -f "$dir/others/frag1.bin" ] ||
  fail "--ext .jpg,bin copied: $(listing "$dir" | tr '\n' ' ')"
rm -rf "$dir"
expect 0 "recovered 0 of 0 files" "$cli" recover --quick "$fixtures/fat16.img" --to "$dir" --ext zip

# Exit statuses: usage errors are 2, a target without an engine is 1.
expect 2 "unknown type 'bogus'" "$cli" scan --quick --types photo,bogus "$fixtures/fat16.img"
expect 2 "excludes" "$cli" scan --quick --full "$fixtures/fat16.img"
expect 2 "excludes" "$cli" scan --resume --fresh "$fixtures/fat16.img"
expect 2 "--to is required" "$cli" recover --quick "$fixtures/fat16.img"
expect 2 "TARGET is required" "$cli" scan
expect 2 "" "$cli" scan --quick --bogus "$fixtures/fat16.img"
head -c 65536 /dev/zero > "$work/zeros.img"
expect 1 "No recovery method could be started" "$cli" scan --quick "$work/zeros.img"
expect 1 "No recovery method could be started" "$cli" recover --quick "$work/zeros.img" --to "$work/none"
expect 0 "found 19 files" "$cli" scan --quick "$fixtures/fat32.img" --types photo,audio,video,document,archive,other

# The category scan --json shows is the folder recover files it in, also
# where whole-item and substring matching differ (ts is in "mts").
raw="$work/ts.img"
{ head -c 4096 /dev/zero; cat "$fixtures/samples/sample.ts"; head -c 8192 /dev/zero; } > "$raw"
SECTORLARK_DATA_HOME="$work/ts-data" "$cli" scan --full --fresh --json "$raw" > "$json" 2>/dev/null || fail "scan --json of a carved ts exited $?"
check_json "$json" '
ts = [r for r in rows.values() if r["type"] == "ts"]
assert len(ts) == 1 and ts[0]["category"] == "video", ts
'
SECTORLARK_DATA_HOME="$work/ts-data" "$cli" recover --full --fresh "$raw" --to "$work/ts-out" > /dev/null 2>&1 || fail "recover of a carved ts exited $?"
[ -n "$(find "$work/ts-out/video" -name '*.ts' 2>/dev/null)" ] || fail "the carved ts was not filed in video/"

# A quick scan leaves no scan folder behind.
left=$(find "$SECTORLARK_DATA_HOME" -mindepth 1 -type f 2>/dev/null | grep -v '\.dat$\|\.ini$' || true)
[ -z "$left" ] || fail "quick scans left files behind: $left"

finish
