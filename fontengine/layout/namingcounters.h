#pragma once
// Counters used when features and lookups get readable names: features are
// counted per tag, lookups numbered per kind.
#include <cstdint>
#include <vector>

namespace qv::fontengine {

class TAbstractFeatureSetLookup;

// Names lookups per kind ("SingleSubstitution2") and features per tag.
class TLookupNamingCounter {
public:
  int32_t IncGetCount(const TAbstractFeatureSetLookup& aLookup);
  int32_t IncGetCount(int32_t aKind);

private:
  struct TLookupNamingEntry {
    int32_t LookupType;
    int32_t Count;
  };
  std::vector<TLookupNamingEntry> fItems;
};

class TFeatureNamingCounter {
public:
  int32_t GetCount(uint32_t aTag) const;
  int32_t IncGetCount(uint32_t aTag);

private:
  struct TFeatureNamingEntry {
    uint32_t Feature;
    int32_t Count;
  };
  std::vector<TFeatureNamingEntry> fItems;
};

} // namespace qv::fontengine
