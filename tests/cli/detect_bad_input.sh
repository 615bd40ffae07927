#!/usr/bin/env bash
# sectorlark-cli detect on targets it cannot use: each gives a clear message on
# standard error and exit status 1, never a crash; good images give 0.
set -u
cli=$1
fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect STATUS PATTERN ARGS...
  local status=$1 pattern=$2
  shift 2
  local out
  out=$("$@" 2>&1)
  local got=$?
  if [ "$got" -ne "$status" ] || ! grep -qiE -- "$pattern" <<<"$out"; then
    echo "FAIL: $* -> status $got, output: $out (wanted $status and /$pattern/)"
    failures=$((failures + 1))
  fi
}

expect 1 "cannot open .*does not exist" "$cli" detect "$work/missing.img"
expect 1 "is a folder" "$cli" detect "$work"
head -c 16383 /dev/zero > "$work/short.img"
expect 1 "too short" "$cli" detect "$work/short.img"
expect 1 "no entry number 999" "$cli" detect 999
expect 2 "" "$cli" detect
expect 2 "" "$cli" nonsense
expect 0 "file system: FAT" "$cli" detect "$fixtures/detect-fat12.img"
expect 0 "file system: NTFS" "$cli" detect "$fixtures/detect-ntfs4k.img"
expect 0 "quick scan engine: CFastExfatRecovery" "$cli" detect "$fixtures/detect-exfat.img"
head -c 65536 /dev/zero > "$work/zeros.img"
expect 0 "quick scan engine: none" "$cli" detect "$work/zeros.img"
expect 0 "quick scan engine: CFastExtRecovery" "$cli" detect "$fixtures/detect-ext2.img"

# An unreadable target gives error 5 and the hint to use sudo. Root reads
# everything, so as root the check runs as nobody.
cp "$fixtures/detect-fat12.img" "$work/locked.img"
chmod 000 "$work/locked.img"
chmod 755 "$work"
if [ "$(id -u)" -eq 0 ]; then
  if command -v setpriv >/dev/null; then
    expect 1 "access is denied.*sudo" setpriv --reuid=nobody --regid=nogroup --clear-groups "$cli" detect "$work/locked.img"
  fi
else
  expect 1 "access is denied.*sudo" "$cli" detect "$work/locked.img"
fi

[ "$failures" -eq 0 ] && echo "all detect cases passed"
exit "$failures"
