#!/usr/bin/env bash
# What a command-line user expects besides: --version, --help saying where
# scan logs are kept, 'scans' listing the saved full scans and 'scans forget'
# removing them, and a recover of a target whose full scan is saved and
# finished taking its results without sweeping again.
#   scans_command.sh CLI FIXTURE-DIR
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
skip_without_full_engine
fx=$(realpath "$fixtures") # saved scans name their images canonically

expect 0 "^sectorlark-cli [0-9]+\.[0-9]+\.[0-9]+$" "$cli" --version
expect 0 "kept in $SECTORLARK_DATA_HOME/ScanLog" "$cli" --help
expect 0 "no saved full scans" "$cli" scans
out=$("$cli" scans --json)
[ "$out" = "[]" ] || fail "scans --json without scans: $out"

"$cli" scan "$fixtures/fat12.img" --full > /dev/null 2>&1 || fail "full scan of fat12"
"$cli" scan "$fixtures/fat16.img" --full > /dev/null 2>&1 || fail "full scan of fat16"
expect 0 "  1  $fx/fat12.img  saved .* files and folders found .* on disk" "$cli" scans
grep -qF "  2  $fx/fat16.img  saved" <<<"$out" || fail "fat16 not listed: $out"
python3 -c 'import json, sys; l = json.load(sys.stdin); assert len(l) == 2 and all(e["finished"] for e in l), l' \
  <<<"$("$cli" scans --json)" || fail "scans --json: $("$cli" scans --json)"
folder=$(python3 -c 'import json, sys; print(json.load(sys.stdin)[0]["folder"])' <<<"$("$cli" scans --json)")

# A finished saved scan is used as it is, by default.
expect 0 "Using the finished full scan saved for this target" "$cli" recover "$fixtures/fat12.img" --to "$work/again" --full
grep -q "Sectors: " <<<"$out" && fail "the finished scan was swept again: $out"
while IFS=$'\t' read -r name sha; do check_file "$work/again" "$name" "$sha"; done < <(intact_files "$fixtures/fat12.img")

expect 2 "there is no saved scan 7" "$cli" scans forget 7
expect 0 "forgot 1 saved scan$" "$cli" scans forget 1
[ ! -e "$folder" ] || fail "the forgotten scan's folder $folder is still there"
expect 0 "  1  $fx/fat16.img" "$cli" scans
expect 0 "forgot 1 saved scan" "$cli" scans forget --all
expect 0 "no saved full scans" "$cli" scans
finish
