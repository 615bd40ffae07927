#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses the installation as a
# user would: the links in bin/ find config.ini, the languages and the helper
# programs beside the real executables; the desktop files validate; the
# manual page renders without warnings; the command line recovers the demo
# image; the application starts on the offscreen platform and ends.
# Usage: install.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
app="$prefix/lib/sectorlark"
[ -d "$app" ] || app=$(dirname "$(readlink -f "$prefix/bin/sectorlark-cli")")
for f in sectorlark sectorlark-cli config.ini Languages/English.ini Languages/Deutsch.ini Languages/Francais.ini \
         tools/tool tools/Extract tools/Player tools/Player1; do
  [ -e "$app/$f" ] || fail "$app/$f not installed"
done
for f in bin/sectorlark bin/sectorlark-cli bin/sectorlark-pkexec \
         share/applications/org.quillmoor.Sectorlark.desktop \
         share/metainfo/org.quillmoor.Sectorlark.metainfo.xml \
         share/polkit-1/actions/org.quillmoor.sectorlark.policy \
         share/man/man1/sectorlark-cli.1 share/icons/hicolor/scalable/apps/org.quillmoor.Sectorlark.svg; do
  [ -e "$prefix/$f" ] || fail "$prefix/$f not installed"
done
for size in 16 32 48 64 128 256; do
  [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/org.quillmoor.Sectorlark.png" ] || fail "icon $size"
done
[ "$(readlink -f "$prefix/bin/sectorlark-cli")" = "$(readlink -f "$app/sectorlark-cli")" ] || fail "bin link"

echo "== desktop-file-validate"
desktop-file-validate "$prefix/share/applications/org.quillmoor.Sectorlark.desktop"
grep -qx "Exec=$prefix/bin/sectorlark" "$prefix/share/applications/org.quillmoor.Sectorlark.desktop" || fail "Exec"
echo "== appstreamcli validate"
appstreamcli validate --no-net --explain "$prefix/share/metainfo/org.quillmoor.Sectorlark.metainfo.xml"
echo "== polkit action"
policy="$prefix/share/polkit-1/actions/org.quillmoor.sectorlark.policy"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$app/sectorlark</annotate>" "$policy" || fail "policy path"
grep -q 'org.freedesktop.policykit.exec.allow_gui">true<' "$policy" || fail "allow_gui"
if command -v xmllint > /dev/null; then xmllint --noout "$policy"; fi
# The launcher names the installed program and passes nothing on.
grep -qx "exec /usr/bin/pkexec '$app/sectorlark'" "$prefix/bin/sectorlark-pkexec" || fail "launcher"
if "$prefix/bin/sectorlark-pkexec" --anything 2> /dev/null; then fail "launcher took an argument"; fi
echo "== manual page"
warnings=$(groff -man -ww -z "$prefix/share/man/man1/sectorlark-cli.1" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
if command -v mandoc > /dev/null; then mandoc -T lint -W warning "$prefix/share/man/man1/sectorlark-cli.1"; fi
man -l "$prefix/share/man/man1/sectorlark-cli.1" 2>&1 | grep -q "EXIT STATUS" || fail "man -l"

echo "== installed sectorlark-cli on the demo image"
# Run from elsewhere, with the build's own files out of sight.
cd "$work"
tar -xJf "$source/samples/demo.tar.xz" -C "$work"
export SECTORLARK_DATA_HOME="$work/data"
"$prefix/bin/sectorlark-cli" scan "$work/demo.img" --quick --json > "$work/scan.txt"
grep -q "\"name\":\"Birthday cake.jpg\"" "$work/scan.txt" || fail "scan found no Birthday cake.jpg: $(head -20 "$work/scan.txt")"
"$prefix/bin/sectorlark-cli" recover "$work/demo.img" --quick --types photo --to "$work/out" > /dev/null
want=$(grep " Birthday cake.jpg$" "$source/samples/demo-manifest.sha256" | cut -d' ' -f1)
got=$(find "$work/out" -name "Birthday cake.jpg" -exec sha256sum {} + | head -1 | cut -d' ' -f1)
[ "$want" = "$got" ] || fail "recovered Birthday cake.jpg differs ($got, want $want)"

echo "== installed sectorlark, offscreen"
out=$(QT_QPA_PLATFORM=offscreen SECTORLARK_EXIT_WHEN_SHOWN=1 timeout 30 "$prefix/bin/sectorlark" 2>&1) ||
  fail "sectorlark did not end by itself: $out"
echo "$out" | grep -q "main window shown" || fail "no window: $out"
echo "$out" | grep -qi "missing or has no messages" && fail "languages not found: $out"
echo "install ok"
