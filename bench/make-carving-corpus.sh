#!/usr/bin/env bash
# Makes a raw image with no file system for carving benchmarks: real files
# from the usual tools laid out one after another with seeded random gaps
# (up to 16 KiB of random bytes, then zeros; some files back to back), each
# starting on a 512-byte boundary as files on a disk do. Writes IMAGE and
# IMAGE.manifest (OFFSET, SIZE, SHA256, TYPE, one file a line). LibreOffice's
# ODT and RTF carry a few bytes that change from run to run; the manifest is
# always made from the bytes written.
#   make-carving-corpus.sh [--size MIB] [--seed N] IMAGE
# The default is 256 MiB; --size 16 makes the small variant the tests use
# (tests/fixtures/carving-corpus-small.tar.xz, made by
# tests/fixtures/make-carving-corpus-small.sh with --size 16 --seed 1).
# Needs ffmpeg, imagemagick, libreoffice (headless), sox, lame, zip,
# p7zip-full, tar, gzip, gcab, sqlite3, faketime and python3. Takes a few
# minutes at the default size.
set -euo pipefail
size=256
seed=1
while [ $# -gt 1 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "usage: $0 [--size MIB] [--seed N] IMAGE" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--size MIB] [--seed N] IMAGE" >&2; exit 2; }
image=$(realpath -m "$1")
export LC_ALL=C.UTF-8 TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
clock="2024-03-01 10:00:00"
faked() { LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME="$clock" "$@"; }
im() { faked /usr/bin/convert-im6.q16 "$@"; }
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
text() {  # text SEED LINES
  python3 -c 'import random,sys; r=random.Random(sys.argv[1]); w="alpha beta gamma delta sector cluster carve header footer record volume".split(); [print(f"{i}: " + " ".join(r.choice(w) for _ in range(12))) for i in range(int(sys.argv[2]))]' "$1" "$2"
}

# Variants per type and a size factor that grow with the image.
n=$((size / 32 < 1 ? 1 : size / 32))
[ "$size" -le 16 ] && n=2
big=$((size >= 128 ? 2 : 1))
mkdir -p f office
: > list
add() { printf '%s\t%s\n' "$1" "$2" >> list; }  # add TYPE FILE

for v in $(seq 1 "$n"); do
  d=$((v * big))            # seconds of media
  w=$((64 + 32 * (v % 4))) h=$((48 + 24 * (v % 3)))
  vid=(-f lavfi -i "testsrc2=size=${w}x${h}:rate=25:duration=$d" -f lavfi -i "sine=frequency=$((300 + 40 * v)):duration=$d")
  be=(-fflags +bitexact -flags +bitexact -map_metadata -1)
  ff "${vid[@]}" -c:v libx264 -preset ultrafast -c:a aac "${be[@]}" "f/v$v.mp4"; add mp4 "f/v$v.mp4"
  ff "${vid[@]}" -c:v libx264 -preset ultrafast -c:a aac "${be[@]}" -f mov "f/v$v.mov"; add mov "f/v$v.mov"
  ff "${vid[@]}" -c:v libx264 -preset ultrafast -c:a aac -ar 8000 -ac 1 "${be[@]}" -f 3gp "f/v$v.3gp"; add 3gp "f/v$v.3gp"
  ff "${vid[@]}" -c:v libx264 -preset ultrafast -c:a aac "${be[@]}" "f/v$v.mkv"; add mkv "f/v$v.mkv"
  ff "${vid[@]}" -c:v libvpx -deadline realtime -b:v 200k -c:a libvorbis "${be[@]}" "f/v$v.webm"; add webm "f/v$v.webm"
  ff "${vid[@]}" -c:v mpeg1video -c:a mp2 "${be[@]}" -f mpeg "f/v$v.mpg"; add mpg "f/v$v.mpg"
  ff "${vid[@]}" -c:v flv1 -c:a libmp3lame "${be[@]}" "f/v$v.flv"; add flv "f/v$v.flv"
  ff "${vid[@]}" -c:v mpeg4 -c:a libmp3lame "${be[@]}" "f/v$v.avi"; add avi "f/v$v.avi"
  ff -f lavfi -i "sine=frequency=$((500 + 30 * v)):duration=$((d * 2))" -c:a libmp3lame "${be[@]}" "f/a$v.mp3"; add mp3 "f/a$v.mp3"
  ff -f lavfi -i "sine=frequency=$((700 + 30 * v)):duration=$d" -c:a aac "${be[@]}" -f ipod "f/a$v.m4a"; add m4a "f/a$v.m4a"
  sox -R -D -n -r 22050 -b 16 -c 2 "f/s$v.wav" synth "$d" sine $((200 + 50 * v)) sine $((300 + 50 * v)); add wav "f/s$v.wav"
  sox -V1 -R -D -n -r 44100 -b 16 -c 1 -t wav - synth "$d" pluck $((220 + 20 * v)) | lame --quiet -b 96 - "f/l$v.mp3"; add mp3 "f/l$v.mp3"

  px=$((64 * v * big)) py=$((48 * v * big))
  im -size ${px}x${py} -seed "$v" plasma:fractal -quality $((60 + 5 * v % 35)) "f/p$v.jpg"; add jpg "f/p$v.jpg"
  im -size ${px}x${py} -seed "$((v + 100))" plasma:fractal "f/p$v.png"; add png "f/p$v.png"
  im -size $((px / 2))x$((py / 2)) -seed "$((v + 200))" plasma:fractal "f/p$v.gif"; add gif "f/p$v.gif"
  im -size ${px}x${py} -seed "$((v + 300))" plasma:fractal BMP3:"f/p$v.bmp"; add bmp "f/p$v.bmp"
  im -size ${px}x${py} -seed "$((v + 400))" plasma:fractal -compress none "f/p$v.tif"; add tif "f/p$v.tif"
  im -size ${px}x${py} -seed "$((v + 500))" plasma:fractal "f/p$v.psd"; add psd "f/p$v.psd"

  text "doc-$v" $((40 * v * big)) > "office/doc$v.txt"
  python3 -c 'import random,sys; r=random.Random(sys.argv[1]); print("id,name,value"); [print(f"{i},item{i},{r.randint(0,99999)}") for i in range(int(sys.argv[2]))]' "csv-$v" $((50 * v * big)) > "office/sheet$v.csv"
  text "txt-$v" $((100 * v * big)) > "f/t$v.txt"; add txt "f/t$v.txt"
  { echo "<!DOCTYPE html><html><head><title>Page $v</title></head><body>"; text "html-$v" $((30 * v)) | sed 's|.*|<p>&</p>|'; echo "</body></html>"; } > "f/h$v.html"; add html "f/h$v.html"
  { echo '<?xml version="1.0" encoding="UTF-8"?>'; echo "<records set=\"$v\">"; text "xml-$v" $((30 * v)) | sed 's|.*|  <record>&</record>|'; echo "</records>"; } > "f/x$v.xml"; add xml "f/x$v.xml"
  cp "office/sheet$v.csv" "f/c$v.csv"; add csv "f/c$v.csv"
  python3 -c 'import json,random,sys; r=random.Random(sys.argv[1]); print(json.dumps({"set": sys.argv[1], "items": [{"id": i, "value": r.random()} for i in range(int(sys.argv[2]))]}, indent=2))' "json-$v" $((20 * v)) > "f/j$v.json"; add json "f/j$v.json"
  { printf 'From: sender%s@example.org\r\nTo: receiver@example.org\r\nSubject: Message %s\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\nMessage-ID: <%s@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n' "$v" "$v" "$v"; text "eml-$v" $((20 * v)); } > "f/m$v.eml"; add eml "f/m$v.eml"

  mkdir -p "arc$v"
  cp "f/t$v.txt" "f/x$v.xml" "arc$v/"
  find "arc$v" -exec touch -d "$clock" {} +
  (cd "arc$v" && zip -q -X "../f/z$v.zip" ./*); add zip "f/z$v.zip"
  (cd "arc$v" && 7z a -bd -bso0 -mtm=off -mtc=off -mta=off "../f/s$v.7z" ./* >/dev/null); add 7z "f/s$v.7z"
  tar --owner=0 --group=0 --numeric-owner --mtime="$clock" --sort=name -cf "f/r$v.tar" "arc$v"; add tar "f/r$v.tar"
  gzip -n -c "f/t$v.txt" > "f/g$v.gz"; add gz "f/g$v.gz"
  (cd "arc$v" && faked gcab -c -z "../f/k$v.cab" ./*); add cab "f/k$v.cab"
  sqlite3 "f/q$v.db" "create table t(id integer primary key, name text, value real);" \
    "with recursive c(i) as (select 1 union all select i + 1 from c where i < $((200 * v))) insert into t select i, 'row ' || i, i * 1.5 from c;"
  add sqlite "f/q$v.db"
done

# Office documents, one LibreOffice run per output type.
lo() { faked soffice -env:UserInstallation="file://$work/lo-profile" --headless "$@" >/dev/null 2>&1; }
(cd office && lo --convert-to docx doc*.txt && lo --convert-to odt doc*.txt && lo --convert-to pdf doc*.txt &&
  lo --convert-to doc doc*.txt && lo --convert-to rtf doc*.txt &&
  lo --convert-to xlsx sheet*.csv && lo --convert-to xls sheet*.csv &&
  for p in doc*.pdf; do lo --infilter=impress_pdf_import --convert-to pptx "$p"; done)
for ext in docx odt pdf doc rtf xlsx xls pptx; do
  for f in office/*."$ext"; do
    [ -f "$f" ] || { echo "LibreOffice wrote no .$ext" >&2; exit 1; }
    add "$ext" "$f"
  done
done

python3 - "$image" "$size" "$seed" list <<'PY'
import hashlib, random, sys
image, size, seed, listing = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3], sys.argv[4]
r = random.Random(f"carving-{seed}")
files = [line.rstrip("\n").split("\t") for line in open(listing)]
r.shuffle(files)
datas = [(kind, open(path, "rb").read()) for kind, path in files]
# Drop the last files while they cannot fit with at least a sector each.
while sum(len(d) + 1024 for _, d in datas) > size:
    datas.pop()
spare = size - sum((len(d) + 511) // 512 * 512 for _, d in datas) - 512
gaps = []
for _ in datas:
    gaps.append(0 if r.random() < 0.25 else r.random())
scale = spare / max(sum(gaps), 1e-9)
out = bytearray()
rows = []
for (kind, data), g in zip(datas, gaps):
    gap = int(g * scale) // 512 * 512
    # Random bytes for at most 16 KiB of a gap, zeros for the rest, so that
    # the small variant compresses.
    noise = min(gap, 16384) if r.random() < 0.5 else 0
    fill = r.randbytes(noise) + bytes(gap - noise)
    out += fill
    rows.append(f"{len(out)}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\t{kind}")
    out += data
    out += bytes((-len(out)) % 512)
out += bytes(size - len(out))
with open(image, "wb") as f:
    f.write(out)
with open(image + ".manifest", "w") as f:
    f.write("# OFFSET\tSIZE\tSHA256\tTYPE\n" + "\n".join(rows) + "\n")
print(f"{image}: {len(rows)} files, {len(out)} bytes")
PY
