#!/usr/bin/env bash
# Builds the foundation, font engine and service fuzz tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ (or $QV_ASAN_BUILD_DIR) and runs the fuzz tests of the
# deserialisers, the font readers and the view generator there: hostile
# input must never crash, read out of range or leak.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_ASAN_BUILD_DIR:-$top/build-asan}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF
fi
cmake --build "$build" --target qv_foundation_fuzz qv_fontengine_fuzz qv_service_fuzz
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
ctest --test-dir "$build" -R Fuzz --output-on-failure -j "$(nproc)" --timeout 600
