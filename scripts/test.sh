#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs all tests.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$top/build}"

"$top/scripts/setup.sh"
"$top/scripts/build.sh"
# Real fonts for the tests, cached outside the clone.
"$top/scripts/corpus.sh" >/dev/null
jobs="$(nproc)"
# A test that fails is run once more before the run counts as failed: a few
# process and socket tests depend on scheduling under heavy load. Such a
# retry shows in the log, so a flaky test stays visible.
ctest --test-dir "$build" --output-on-failure -j "$((jobs * 2))" --timeout 600 --repeat until-pass:2
# The deserialisers once more under AddressSanitizer, over hostile input.
"$top/scripts/asan-fuzz.sh"
