/*
 * Keeps counts in small vectors searched from the front, one entry per lookup kind or feature tag,
 * so that names can be numbered and repeated tags noticed.
 */
#include "fontengine/layout/namingcounters.h"

#include "fontengine/layout/lookup.h"

namespace qv::fontengine {

int32_t TLookupNamingCounter::IncGetCount(const TAbstractFeatureSetLookup& aLookup) {
  return IncGetCount(aLookup.GetLookupKind());
}

int32_t TLookupNamingCounter::IncGetCount(int32_t aKind) {
  for (TLookupNamingEntry& entry : fItems)
    if (entry.LookupType == aKind)
      return ++entry.Count;
  // The first request for a kind gives 1, the next ones 2, 3 and so on.
  fItems.push_back({aKind, 1});
  return 1;
}

int32_t TFeatureNamingCounter::GetCount(uint32_t aTag) const {
  for (const TFeatureNamingEntry& entry : fItems)
    if (entry.Feature == aTag)
      return entry.Count;
  return 0;
}

int32_t TFeatureNamingCounter::IncGetCount(uint32_t aTag) {
  for (TFeatureNamingEntry& entry : fItems)
    if (entry.Feature == aTag)
      return ++entry.Count;
  fItems.push_back({aTag, 1});
  return 1;
}

} // namespace qv::fontengine
