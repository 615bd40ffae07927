# Helpers shared by the end-to-end scripts of sectorlark-cli. Source it after
# setting cli and fixtures; it makes $work (removed at exit), points the scan
# folders there and counts failures in $failures.
set -u
export LC_ALL=C.UTF-8 TZ=UTC
work=$(mktemp -d)
export SECTORLARK_DATA_HOME="$work/data"
failures=0
cleanups=()
at_exit() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[$i]}" >/dev/null 2>&1; done
  rm -rf "$work"
}
trap at_exit EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect STATUS PATTERN ARGS...: runs ARGS; the status must be STATUS and the
# combined output must match the extended regular expression PATTERN (case
# ignored; expect_exact minds it).
expect() { expect_with -qiE "$@"; }
expect_exact() { expect_with -qE "$@"; }
expect_with() {
  local flags=$1 status=$2 pattern=$3
  shift 3
  out=$("$@" 2>&1)
  local got=$?
  if [ "$got" -ne "$status" ] || ! grep "$flags" -- "$pattern" <<<"$out"; then
    fail "$* -> status $got (wanted $status and /$pattern/), output:"$'\n'"$out"
    return 1
  fi
}

# Whether this build has the deep-scan engine: detect names it, and says "not
# in this build yet" while it is missing.
have_full_engine() {
  ! "$cli" detect "$fixtures/fat12.img" 2>&1 | grep -q "full scan engine: .*not in this build yet"
}
skip_without_full_engine() {
  if ! have_full_engine; then
    echo "SKIPPED: the full-scan engine is not in this build yet (sectorlark-cli detect says so)"
    exit 77
  fi
}

# The folder of DIR a recovered file goes to, by the extensions the fixtures use.
category_of() {
  case "${1,,}" in
    *.jpg | *.png | *.gif | *.bmp | *.ico | *.dng) echo photo ;;
    *.mp3 | *.wav | *.ape | *.mid) echo audio ;;
    *.mpg | *.mpeg | *.wmv | *.avi | *.ts | *.swf | *.flv) echo video ;;
    *.txt | *.doc | *.xls | *.ppt | *.docx | *.xlsx | *.pptx | *.pdf) echo document ;;
    *.zip | *.rar | *.cab) echo archive ;;
    *) echo others ;;
  esac
}

sha_of() { sha256sum < "$1" | cut -d' ' -f1; }

# check_file DIR NAME SHA [SUFFIX]: DIR/<category>/NAME (with SUFFIX such as
# "(1)" before the extension) exists and holds the bytes with that sha256. A
# deleted FAT entry without a long name has lost its first letter, which
# becomes "!", and is shown in lower case.
check_file() {
  local dir=$1 name=$2 sha=$3 suffix=${4:-}
  local category base ext candidate
  category=$(category_of "$name")
  for candidate in "$name" "!${name:1}" "!$(tr 'A-Z' 'a-z' <<<"${name:1}")"; do
    if [[ "$candidate" == *.* ]]; then
      base=${candidate%.*} ext=.${candidate##*.}
    else
      base=$candidate ext=
    fi
    local path="$dir/$category/$base$suffix$ext"
    if [ -f "$path" ]; then
      [ "$(sha_of "$path")" = "$sha" ] || fail "$path differs from the deleted file"
      return 0
    fi
  done
  fail "$name$suffix was not recovered into $dir/$category/ (found: $(ls "$dir/$category" 2>/dev/null | tr '\n' '|'))"
}

# The deleted files a fixture's listing says are still intact, as
# NAME<TAB>SHA256: .manifest lines are STATE PATH SIZE SHA, .expected lines
# PATH SIZE SHA.
intact_files() {
  local image=$1
  if [ -f "$image.manifest" ]; then
    awk -F'\t' '$1 == "deleted" { n = split($2, p, "/"); print p[n] "\t" $4 }' "$image.manifest"
  else
    awk -F'\t' '{ n = split($1, p, "/"); print p[n] "\t" $3 }' "${image%.img}.expected"
  fi
}

# Every file below DIR except those in the folders given, one path a line.
listing() {
  local dir=$1
  shift
  local prune=()
  for p in "$@"; do prune+=(-path "$p" -prune -o); done
  find "$dir" "${prune[@]}" -print | sort
}

finish() {
  [ "$failures" -eq 0 ] && echo "all cases passed"
  exit "$failures"
}

# listing_of IMAGE MODE [ARGS...]: what a golden listing holds for IMAGE
# scanned in MODE (quick or full) with ARGS added: the exit status and path,
# size and sha256 of every recovered file, then the scan --json lines.
listing_of() {
  local image=$1 mode=$2 dir="$work/out" status
  shift 2
  rm -rf "$dir" "$work/data"
  "$cli" recover "$image" --to "$dir" "--$mode" "$@" >/dev/null 2>&1
  status=$?
  echo "recover --$mode: status $status"
  if [ -d "$dir" ]; then
    (cd "$dir" && find . -type f -print0 | sort -z | while IFS= read -r -d '' f; do
      printf '%s\t%s\t%s\n' "${f#./}" "$(stat -c %s "$f")" "$(sha256sum < "$f" | cut -d' ' -f1)"
    done)
  fi
  rm -rf "$dir" "$work/data"
  "$cli" scan "$image" "--$mode" --json "$@" > "$work/scan.json" 2>/dev/null
  status=$?
  echo "scan --$mode --json: status $status"
  cat "$work/scan.json"
}
