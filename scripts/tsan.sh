#!/usr/bin/env bash
# Builds the suite with ThreadSanitizer into build-tsan/ (or
# $QV_TSAN_BUILD_DIR) and runs the tests of the threaded code there: the
# foundation's threads, pools and synchronisation, the pipe protocol, the
# service instance, its synchronisers and its threaded modules, the client
# library, the desktop client layer (threads handing over to a Qt loop), the
# session proxy, the font engine's bitmap pool and the character grid's
# cell workers.
# A data race or a lock-order problem fails the run.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tsan="${QV_TSAN_BUILD_DIR:-$top/build-tsan}"
source "$top/scripts/ctest-jobs.sh"

[[ -n "${QV_SETUP_DONE:-}" ]] || "$top/scripts/setup.sh"
# Only the test programs that run here (and the programs they start).
QV_BUILD_DIR="$tsan" "$top/scripts/build.sh" -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF -- \
  qv_foundation_tests qv_protocol_tests qv_service_tests qv_clientlib_tests qv_desktopclient_tests \
  qv_desktopfontdata_tests qv_proxy_tests qv_fontlist_tests qv_fontengine_tests qv_printing_tests qv_export_tests
# QV_TSAN_BUILD_ONLY=1: the build alone (scripts/test.sh builds it while other tests run).
[[ -z "${QV_TSAN_BUILD_ONLY:-}" ]] || exit 0
# The corpus tests among them (previews, re-indexing) fail, not skip, without it.
"$top/scripts/corpus.sh" >/dev/null
export QV_CORPUS_REQUIRED=1
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp}"
# Both runs go through; the script fails when either found a fault.
status=0
# Whole programs where all of it is threaded code ... (ThreadSanitizer cannot
# follow a forked child that starts threads of its own: the few tests whose
# children do so are left to the other runs.)
ctest --test-dir "$tsan" --output-on-failure -j "$QV_CTEST_JOBS" --timeout 900 \
  -L 'qv_protocol_tests|qv_clientlib_tests|qv_desktopclient_tests|qv_desktopfontdata_tests|qv_proxy_tests' \
  -E '^(NamedPipes\.AnOversizedMessageFailsItsConnectionAndTheServerGoesOn)$' || status=1
# ... and the threaded parts of the others.
threaded='ManagedThread|MethodThread|ThreadPool|ThreadRegistry|ThreadManager|GenericThreadList|MethodList'
threaded+='|GarbageCollector|CountingMutex|SharedNamedMutex|Singleton|WatchDog|MREWSynchronizer|MREWTest'
threaded+='|ReadWriteLock|LettermillInstance|PipeServer|RegistryNotifier|ChangeNotifier|CycleManager'
# The service's threaded modules and pipe nodes: previews, pruning,
# re-indexing, the font operator, the share locator, settings, plugins, views.
threaded+='|PreviewServiceTest|LettermillPreviews|PrunerTest|FontReIndexerTest|FontOperatorService|UNCLocator'
threaded+='|SettingsNodeService|PluginManagerTest|ViewGenerator'
# The desktop's view generator client, whose replies come on library threads.
threaded+='|ViewGeneratorClient|ViewGeneratorService'
# The font engine's bitmap pool, reserved from any thread.
threaded+='|BitmapPool'
# Printing: the print thread and the page-counting thread, which read the
# fonts through the GUI thread.
threaded+='|PrintedPages'
# The HTML export's generator, which collects fonts and draws previews on its
# worker while the GUI thread delivers them (without the windows around it,
# whose Qt internals the sanitizer cannot follow).
threaded+='|HTMLExportWorker'
threaded+='|FontLoader'
# The character grid's cell images, drawn on its workers beside the GUI thread.
threaded+='|CharacterCellCache'
ctest --test-dir "$tsan" --output-on-failure -j "$QV_CTEST_JOBS" --timeout 900 \
  -L 'qv_foundation_tests|qv_service_tests|qv_fontlist_tests|qv_fontengine_tests|qv_printing_tests|qv_export_tests' \
  -R "^($threaded)\\." || status=1
exit $status
