#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs all tests: the
# suite as built (build/), then the whole suite again under AddressSanitizer
# and UndefinedBehaviorSanitizer (build-asan/), the deserialisers' fuzz
# tests among them, then the tests of the threaded code under
# ThreadSanitizer (scripts/tsan.sh, build-tsan/). A test that fails fails the
# run: there are no retries.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$top/build}"
asan="${QV_ASAN_BUILD_DIR:-$top/build-asan}"
tsan="${QV_TSAN_BUILD_DIR:-$top/build-tsan}"
export QV_TSAN_BUILD_DIR="$tsan"
source "$top/scripts/ctest-jobs.sh"

# Each sanitizer build compiles while the tests before it run (most of them
# wait on processes and sockets more than they compute), at the lowest
# priority, so that it takes only the processor time the tests leave, and at
# the normal one again once they are done (where the user may raise it); its
# output is shown once it is done, and a failed build fails the run.
background_build() {
  local log="$1"
  shift
  mkdir -p "$(dirname "$log")"
  nice -n 19 "$@" >"$log" 2>&1 &
  build_pid=$!
}
finish_build() {
  local status=0 pids=("$build_pid") pid
  while ((${#pids[@]})); do
    pid="${pids[0]}"
    pids=("${pids[@]:1}")
    renice -n 0 -p "$pid" >/dev/null 2>&1 || break
    pids+=($(ps -o pid= --ppid "$pid" || true))
  done
  wait "$build_pid" || status=$?
  cat "$1"
  return "$status"
}

"$top/scripts/setup.sh"
"$top/scripts/build.sh"
# Real fonts for the tests, cached outside the clone.
"$top/scripts/corpus.sh" >/dev/null
export QV_CORPUS_REQUIRED=1  # the corpus is there: a test that misses a file fails

# The sanitizer builds leave the benchmarks out: they are never run there.
background_build "$asan/build-output.txt" \
  env QV_BUILD_DIR="$asan" "$top/scripts/build.sh" -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF
status=0
ctest --test-dir "$build" --output-on-failure -j "$QV_CTEST_JOBS" --timeout 600 || status=1
finish_build "$asan/build-output.txt" || status=1
((status == 0)) || exit 1

# The ThreadSanitizer build (scripts/tsan.sh's programs) meanwhile.
background_build "$tsan/build-output.txt" env QV_SETUP_DONE=1 QV_TSAN_BUILD_ONLY=1 "$top/scripts/tsan.sh"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
# A child forked from a process whose other threads allocate can hang in the
# AddressSanitizer runtime's own stack-trace store, which this runtime does
# not make fork-safe; the three tests that fork most children talking to a
# service running in the test process run in the other builds only.
ctest --test-dir "$asan" --output-on-failure -j "$QV_CTEST_JOBS" --timeout 900 \
  -E '^(FolderGroups\.AnotherUserCannotChangeTheLibraryNorAddWhatItCannotList|UserdataNodes\.GroupCommandsAnswerWithTheWholeList|SettingsNodeService\.ASectionSharingAServiceSectionsSignatureLeavesItAlone)$' \
  || status=1
finish_build "$tsan/build-output.txt" || status=1
((status == 0)) || exit 1

QV_SETUP_DONE=1 "$top/scripts/tsan.sh"
