#!/usr/bin/env bash
# The main job: show the survey core's reduction of a bundled sample.
set -euo pipefail
build=${1:-build/dev}
"$build/src/cli/velarn-cli" shots samples/curved_mining_hole.raw
