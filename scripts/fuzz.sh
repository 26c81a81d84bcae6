#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan + UBSan) and runs
# each for FUZZ_TIME seconds (default 60) on one core, starting from its seed
# corpus. New inputs collect in build/fuzz/corpus/NAME (the seeds in fuzz/
# stay as they are); a failing input is written to build/fuzz/findings/NAME/
# and belongs, once mended, in tests/fuzz/NAME/ so that CTest replays it.
# Usage: scripts/fuzz.sh [NAME...]   (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."

time_each=${FUZZ_TIME:-60}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(survey_file settings field_codes merge driver_requests)

bash scripts/install-deps.sh fuzz
# The targets save and merge files, and every save syncs: in memory the syncs
# cost nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzz}"

status=0
for t in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$t
  findings=build/fuzz/findings/$t
  mkdir -p "$corpus" "$findings"
  echo "== $t: ${time_each}s"
  if ! "build/fuzz/fuzz/${t}_fuzz" -max_total_time="$time_each" -print_final_stats=1 \
      -artifact_prefix="$findings/" -timeout=30 -rss_limit_mb=4096 \
      "$corpus" "fuzz/corpus/$t" ${EXTRA_FUZZ_ARGS:-}; then
    echo "== $t: FAILED, see $findings/"
    status=1
  fi
done
exit $status
