#!/usr/bin/env bash
# The main job. With a display: the desktop program on a bundled sample.
# Without one: the sample's plot as a picture and its result files, in a
# temporary directory. The sample is copied there first, so results saved
# from the desktop program land beside the copy, not in the source tree.
set -euo pipefail
build=${1:-build/dev}
sample=samples/curved_mining_hole.raw
name=$(basename "$sample" .raw)
out=$(mktemp -d "${TMPDIR:-/tmp}/velarn-run.XXXXXX")
cp "$sample" "$out/"

velarn="$build/src/app/velarn"
if [ -n "${DISPLAY:-}" ] && [ -x "$velarn" ]; then
    echo "velarn: opening $out/$name.raw"
    exec "$velarn" "$out/$name.raw"
fi

# A settings file of its own: this run changes nothing the user keeps.
settings="$out/velarn.ini"
if [ -x "$velarn" ]; then
    "$velarn" --settings "$settings" --export-plot "$out/$name.png" "$out/$name.raw"
    "$velarn" --settings "$settings" --export-report "$out/$name-report.pdf" "$out/$name.raw"
else
    echo "(velarn is not built here: no plot picture)"
fi
"$build/src/cli/velarn-cli" process "$out/$name.raw" --settings "$settings" --data-dir "$out" \
    --yes >/dev/null
echo "Wrote the plot, the printed report and the results of $sample to $out"
ls -1 "$out" | grep -v -e '\.raw$' -e '\.ini$' | sed "s|^|  $out/|"
