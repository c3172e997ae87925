#!/usr/bin/env bash
# Configures and builds the whole suite into build/ (or $QV_BUILD_DIR).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$top/build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -G Ninja "$@"
elif (($#)); then
  cmake -S "$top" -B "$build" "$@"
fi
cmake --build "$build"
