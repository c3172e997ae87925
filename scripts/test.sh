#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs all tests.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$top/build}"

"$top/scripts/setup.sh"
"$top/scripts/build.sh"
jobs="$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$((jobs * 2))" --timeout 600
# The deserialisers once more under AddressSanitizer, over hostile input.
"$top/scripts/asan-fuzz.sh"
