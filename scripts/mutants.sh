#!/usr/bin/env bash
# Takes each mend of the driver out again, one at a time, from the table of
# patches in tests/driver/mutants, and runs the driver suite against it:
# every mutant must be caught, on every run. Works on a copy of the committed
# tree (HEAD) in a temporary directory, so the working tree is never touched.
# Not part of CI (it builds the driver suite once per mutant).
#   RUNS=n   runs of the suite per mutant (default 2)
#   ONLY=re  only the mutants whose names match
set -u
cd "$(dirname "$0")/.."
RUNS=${RUNS:-2}
ONLY=${ONLY:-.}
JOBS=${JOBS:-2}
WORK=${MUTANTS_DIR:-$(mktemp -d /tmp/corvo-mutants.XXXXXX)}
SRC=$WORK/src
BUILD=$WORK/build

mkdir -p "$SRC" "$BUILD"
git archive --format=tar HEAD | tar -x -C "$SRC"
(cd "$SRC" && cmake --preset dev -B "$BUILD" -DVELARN_GUI=OFF -DVELARN_BENCH=OFF >/dev/null) || exit 2

printf '%-52s %-10s %s\n' mutant result runs
failures=0
for patch in tests/driver/mutants/*.patch; do
    name=$(basename "$patch" .patch)
    echo "$name" | grep -Eq "$ONLY" || continue
    if ! patch -s -p1 -d "$SRC" <"$patch"; then
        printf '%-52s %-10s %s\n' "$name" "no patch" "-"
        failures=$((failures + 1))
        continue
    fi
    if ! cmake --build "$BUILD" -j "$JOBS" --target corvousbd_tests >"$WORK/$name.build.log" 2>&1; then
        printf '%-52s %-10s %s\n' "$name" "no build" "-"
        failures=$((failures + 1))
    else
        caught=0
        for run in $(seq "$RUNS"); do
            # A mutant may hang the suite (a read nobody ends): that is caught too.
            if ! timeout 600 "$BUILD/tests/driver/corvousbd_tests" --gtest_brief=1 \
                    >"$WORK/$name.run$run.log" 2>&1; then
                caught=$((caught + 1))
            fi
        done
        result=caught
        if [ "$caught" -ne "$RUNS" ]; then
            result="NOT caught"
            failures=$((failures + 1))
        fi
        printf '%-52s %-10s %s/%s\n' "$name" "$result" "$caught" "$RUNS"
    fi
    patch -s -R -p1 -d "$SRC" <"$patch"
done
echo "logs: $WORK"
exit $((failures > 0))
