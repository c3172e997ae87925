#!/usr/bin/env bash
# Builds the suite with ThreadSanitizer into build-tsan/ (or
# $QV_TSAN_BUILD_DIR) and runs the tests of the threaded code there: the
# foundation's threads, pools and synchronisation, the pipe protocol, the
# service instance and its synchronisers, and the client library. A data
# race or a lock-order problem fails the run.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tsan="${QV_TSAN_BUILD_DIR:-$top/build-tsan}"
source "$top/scripts/ctest-jobs.sh"

[[ -n "${QV_SETUP_DONE:-}" ]] || "$top/scripts/setup.sh"
# Only the test programs that run here (and the programs they start).
QV_BUILD_DIR="$tsan" "$top/scripts/build.sh" -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF -- \
  qv_foundation_tests qv_protocol_tests qv_service_tests qv_clientlib_tests
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
# Whole programs where all of it is threaded code ... (ThreadSanitizer cannot
# follow a forked child that starts threads of its own: the few tests whose
# children do so are left to the other runs.)
ctest --test-dir "$tsan" --output-on-failure -j "$QV_CTEST_JOBS" --timeout 900 \
  -L 'qv_protocol_tests|qv_clientlib_tests' \
  -E '^(NamedPipes\.AnOversizedMessageFailsItsConnectionAndTheServerGoesOn)$'
# ... and the threaded parts of the others.
ctest --test-dir "$tsan" --output-on-failure -j "$QV_CTEST_JOBS" --timeout 900 \
  -L 'qv_foundation_tests|qv_service_tests' \
  -R '^(ManagedThread|MethodThread|ThreadPool|ThreadRegistry|ThreadManager|GenericThreadList|MethodList|GarbageCollector|CountingMutex|SharedNamedMutex|Singleton|WatchDog|MREWSynchronizer|MREWTest|ReadWriteLock|LettermillInstance|PipeServer|RegistryNotifier|ChangeNotifier)\.'
