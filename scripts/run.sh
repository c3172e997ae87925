#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the suite and runs its main job:
# the catalogue service Lettermill, started through the service control
# stand-in on the machine root ($QUORVANE_ROOT when set). The service is
# recorded first when it is not, keeps running after this script ends, and
# its status is printed.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$top/build}"

"$top/scripts/setup.sh"
"$top/scripts/build.sh"
lettermill="$build/service/Lettermill"
"$lettermill" /start
echo
echo "Lettermill keeps running. Status: $lettermill /status   Stop: $lettermill /stop"
