#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the suite and runs its main job.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$top/build}"

"$top/scripts/setup.sh"
"$top/scripts/build.sh"
# Until the service program exists, the main job shows the machine layout the
# suite runs on.
exec "$build/platform/qv-machine-info"
