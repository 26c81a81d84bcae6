#!/usr/bin/env bash
# Takes each mend of the driver out again, one at a time, from the table of
# patches in tests/driver/mutants, and runs the driver suite against it:
# every mutant must be caught, on every run. Not part of CI (it builds the
# driver suite once per mutant).
#   RUNS=n   runs of the suite per mutant (default 2)
#   ONLY=re  only the mutants whose names match
set -u
cd "$(dirname "$0")/.."
RUNS=${RUNS:-2}
ONLY=${ONLY:-.}
BUILD=build/mutants
JOBS=${JOBS:-2}

if ! git diff --quiet -- src/driver; then
    echo "src/driver has changes of its own: commit or stash them first" >&2
    exit 2
fi
cmake --preset dev -B "$BUILD" -DVELARN_GUI=OFF -DVELARN_BENCH=OFF >/dev/null || exit 2

applied=""
restore() {
    if [ -n "$applied" ]; then
        git apply -R "$applied"
        applied=""
    fi
}
trap restore EXIT INT TERM

printf '%-52s %-10s %s\n' mutant result runs
failures=0
for patch in tests/driver/mutants/*.patch; do
    name=$(basename "$patch" .patch)
    echo "$name" | grep -Eq "$ONLY" || continue
    git apply "$patch" || { echo "$name: patch does not apply" >&2; failures=$((failures + 1)); continue; }
    applied=$patch
    if ! cmake --build "$BUILD" -j "$JOBS" --target corvousbd_tests >"$BUILD/$name.build.log" 2>&1; then
        printf '%-52s %-10s %s\n' "$name" "no build" "-"
        failures=$((failures + 1))
        restore
        continue
    fi
    caught=0
    for run in $(seq "$RUNS"); do
        # A mutant may hang the suite (a read nobody ends): that is caught too.
        if ! timeout 600 "$BUILD/tests/driver/corvousbd_tests" --gtest_brief=1 \
                >"$BUILD/$name.run$run.log" 2>&1; then
            caught=$((caught + 1))
        fi
    done
    result=caught
    if [ "$caught" -ne "$RUNS" ]; then
        result="NOT caught"
        failures=$((failures + 1))
    fi
    printf '%-52s %-10s %s/%s\n' "$name" "$result" "$caught" "$RUNS"
    restore
done
cmake --build "$BUILD" -j "$JOBS" --target corvousbd_tests >/dev/null 2>&1
exit $((failures > 0))
