#!/usr/bin/env bash
# Configures and builds the suite into build/ (or $QV_BUILD_DIR). Arguments
# are CMake options; after "--" come the targets to build (all without).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$top/build}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quorvane-ccache}"
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=1
# Precompiled headers (-DQV_PCH=ON) are cached only when ccache leaves out
# the macros they define and the fresh header's times; nothing here reads
# __DATE__ or __TIME__ (the build time comes from the configure step).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

options=()
targets=()
while (($#)); do
  if [[ "$1" == -- ]]; then
    shift
    targets=("$@")
    break
  fi
  options+=("$1")
  shift
done

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -G Ninja "${options[@]}"
elif ((${#options[@]})); then
  cmake -S "$top" -B "$build" "${options[@]}"
fi
# QV_JOBS caps the parallel compiles (ninja's default is every processor).
jobs=()
[[ -n "${QV_JOBS:-}" ]] && jobs=(-j "$QV_JOBS")
if ((${#targets[@]})); then
  cmake --build "$build" "${jobs[@]}" --target "${targets[@]}"
else
  cmake --build "$build" "${jobs[@]}"
fi
