#!/usr/bin/env bash
# Builds the Debian package and checks what it holds and that it runs unpacked.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
deb=$(ls "$work"/out/velarn_*.deb)

info=$(dpkg-deb -I "$deb")
grep -q '^ Package: velarn$' <<<"$info" || fail "package name"
grep -Eq '^ Depends:.*libqt6widgets6' <<<"$info" || fail "Qt dependency not computed: $info"
grep -Eq '^ Depends:.*libc6' <<<"$info" || fail "libc dependency not computed"
grep -q '^ Description: RX-07 borehole survey probe processing' <<<"$info" || fail "description"

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/velarn ./usr/bin/velarn-cli ./usr/bin/velarn-install \
         ./usr/share/applications/velarn.desktop ./usr/share/mime/packages/velarn.xml \
         ./usr/share/icons/hicolor/scalable/apps/velarn.svg \
         ./usr/share/man/man1/velarn.1 ./usr/share/velarn/samples/oil_gas_well_ft.raw \
         ./usr/share/doc/velarn/user-guide/; do
  grep -qx -- "$f" <<<"$files" || fail "$f not in the package"
done

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/velarn.desktop"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen
unset VELARN_SETTINGS
mkdir -p "$HOME"
cd "$work"
"$work/root/usr/bin/velarn" --export-plot plot.png "$work/root/usr/share/velarn/samples/curved_mining_hole.raw"
[ -s plot.png ] || fail "unpacked velarn drew nothing"
echo "$(basename "$deb") checked"
