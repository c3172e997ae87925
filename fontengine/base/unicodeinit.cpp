/*
 * Calls four accessors only for their side effect, as the first call builds the table behind each,
 * and times them together under one name.
 */
#include "fontengine/base/unicodeinit.h"

#include "fontengine/base/unicodeblocks.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/base/unicodescripts.h"
#include "foundation/utils/performancemanager.h"

namespace qv::fontengine {

void InitializeUnicode() {
  TPerformanceManager::StartTimer("InitializeUnicode");
  UnicodeNames();
  UnicodeBlocks();
  UnicodeOMPL();
  UnicodeArabicShapingEntries();
  TPerformanceManager::PauseTimer("InitializeUnicode");
}

} // namespace qv::fontengine
