#!/usr/bin/env bash
# Every --json output is JSON, with results and without: disks --json one
# array (a whole disk carrying its device), scan and recover --json one
# object a line, folders with "/" between their names.
#   json_outputs.sh CLI FIXTURE-DIR
cli=$1
fixtures=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

# is_json KIND TEXT: TEXT is one JSON value (KIND "one") or JSON lines ("lines").
is_json() {
  python3 -c '
import json, sys
kind, text = sys.argv[1], sys.stdin.read()
if kind == "one":
    json.loads(text)
else:
    [json.loads(line) for line in text.splitlines()]
' "$1" <<<"$2"
}

# disks with no disk at all, and with one (the MBR fixture as its device).
mkdir -p "$work/empty/sys/block" "$work/empty/dev"
out=$(SECTORLARK_SYSFS_ROOT="$work/empty/sys" SECTORLARK_DEV_ROOT="$work/empty/dev" "$cli" disks --json)
[ "$out" = "[]" ] || fail "disks --json without disks: '$out'"
sys="$work/one/sys/block/fixdisk"
mkdir -p "$sys/queue" "$work/one/dev"
echo 196608 > "$sys/size"
echo 512 > "$sys/queue/logical_block_size"
echo 0 > "$sys/removable"
echo 8:16 > "$sys/dev"
part=1
for layout in "2048 73728" "77824 32768" "112640 32768"; do
  read -r start size <<<"$layout"
  number=$part
  [ "$part" -gt 1 ] && number=$((part + 3))
  mkdir -p "$sys/fixdisk$number"
  echo "$number" > "$sys/fixdisk$number/partition"
  echo "$start" > "$sys/fixdisk$number/start"
  echo "$size" > "$sys/fixdisk$number/size"
  echo "8:$((16 + number))" > "$sys/fixdisk$number/dev"
  part=$((part + 1))
done
cp --sparse=always "$fixtures/partition-disks/mbr-disk.img" "$work/one/dev/fixdisk"
out=$(SECTORLARK_SYSFS_ROOT="$work/one/sys" SECTORLARK_DEV_ROOT="$work/one/dev" "$cli" disks --json)
is_json one "$out" || fail "disks --json is not JSON: $out"
python3 -c '
import json, sys
entries = json.loads(sys.stdin.read())
assert isinstance(entries, list) and entries, "no entries"
assert all(e["device"] for e in entries), "an entry without its device: %r" % entries
' <<<"$out" || fail "disks --json entries: $out"

# scan and recover, with results and without.
image="$fixtures/recovery-images/fat32-sixty.img"
out=$("$cli" scan "$image" --quick --json 2>/dev/null)
is_json lines "$out" || fail "scan --json is not JSON lines"
grep -q '"folder":"Trash Tree/Level 2/"' <<<"$out" || fail "folders in scan --json are not /-separated: $(head -3 <<<"$out")"
grep -qF '\\' <<<"$out" && fail "a \\ in scan --json: $(grep -F '\\' <<<"$out" | head -2)"
out=$("$cli" scan "$image" --quick --json --types archive 2>/dev/null)
[ -z "$out" ] || is_json lines "$out" || fail "scan --json without results: $out"
out=$("$cli" recover "$image" --to "$work/out" --quick --json 2>/dev/null)
is_json lines "$out" || fail "recover --json is not JSON lines: $out"
out=$("$cli" recover "$image" --to "$work/out2" --quick --json --ext nothing 2>/dev/null)
is_json lines "$out" && grep -q '"total":0' <<<"$out" || fail "recover --json without results: $out"
finish
