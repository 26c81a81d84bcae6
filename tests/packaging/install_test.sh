#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses the installed programs
# from another directory, as a user of the installed program would.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen
unset VELARN_SETTINGS
mkdir -p "$HOME" "$work/elsewhere"
cd "$work/elsewhere"

fail() { echo "FAIL: $*" >&2; exit 1; }

for f in bin/velarn bin/velarn-cli bin/velarn-install \
         share/applications/velarn.desktop share/mime/packages/velarn.xml \
         share/icons/hicolor/scalable/apps/velarn.svg share/icons/hicolor/48x48/apps/velarn.png \
         share/icons/hicolor/256x256/apps/velarn.png \
         share/man/man1/velarn.1 share/man/man1/velarn-cli.1 \
         share/bash-completion/completions/velarn-cli \
         share/velarn/samples/curved_mining_hole.raw \
         share/velarn/magnetic/wmm2025.wmm share/velarn/magnetic/wmm2025.wmm.cof; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done

rows=$("$prefix/bin/velarn-cli" shots "$prefix/share/velarn/samples/curved_mining_hole.raw" | wc -l)
[ "$rows" -eq 101 ] || fail "velarn-cli shots printed $rows lines, expected 101"

"$prefix/bin/velarn-cli" geomag --lat -31.95 --lon 115.86 --height 20 --date 2026-03-01 \
  --utm-zone 50S | grep -q '^total_field=5' || fail "velarn-cli geomag found no magnetic model"
flagged=$("$prefix/bin/velarn-cli" qa "$prefix/share/velarn/samples/magnetic_interference.raw" | grep -c '^flagged=')
[ "$flagged" -eq 1 ] || fail "velarn-cli qa printed no summary"

"$prefix/bin/velarn" --export-plot plot.png "$prefix/share/velarn/samples/curved_mining_hole.raw"
[ -s plot.png ] || fail "velarn --export-plot wrote nothing"

# The settings went to the user's config directory, not beside the program.
[ ! -e "$prefix/bin/velarn.ini" ] || fail "settings written into the program directory"

desktop-file-validate "$prefix/share/applications/velarn.desktop"
man -l "$prefix/share/man/man1/velarn-cli.1" >/dev/null 2>&1 || groff -man -Tutf8 -z "$prefix/share/man/man1/velarn-cli.1"
grep -q '@' "$prefix/share/man/man1/velarn.1" && fail "man page placeholders left"

# The file types resolve to ours: .raw by the probe header, .edt by name.
mkdir -p "$work/mime/packages"
cp "$prefix/share/mime/packages/velarn.xml" "$work/mime/packages/"
cp /usr/share/mime/packages/freedesktop.org.xml "$work/mime/packages/"
update-mime-database "$work/mime" >/dev/null
grep -q 'application/x-velarn-probe-data' "$work/mime/magic" || fail "probe magic missing"
grep -q 'application/x-velarn-edited-survey:\*\.edt' "$work/mime/globs2" || fail ".edt glob missing"
# Completion offers the commands, then the files each command reads.
complete_words() {
  bash -c 'shopt -s extglob; source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
           _velarn_cli; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
    _ "$prefix/share/bash-completion/completions/velarn-cli" "$@"
}
touch hole.raw hole.edt notes.txt all.out
[ "$(complete_words velarn-cli pro)" = "process " ] || fail "command completion"
[ "$(complete_words velarn-cli shots '')" = "hole.edt hole.raw " ] || fail "survey file completion"
[ "$(complete_words velarn-cli merge x.out '')" = "all.out " ] || fail "merge file completion"
[ "$(complete_words velarn-cli process --f)" = "--format " ] || fail "option completion"
[ "$(complete_words velarn-cli qa '')" = "hole.edt hole.raw " ] || fail "qa file completion"
[ "$(complete_words velarn-cli geomag --utm-zone 60)" = "60N 60S " ] || fail "UTM zone completion"
[ "$(complete_words velarn-cli uncertainty hole.raw --model '')" = "iscwsa-mwd-rev4 iscwsa-mwd-rev5 " ] \
  || fail "error model completion"
echo "installed and ran from $PWD"
