#pragma once
// The vendor tags the catalogue knows (foundries_known): tag signature, the
// foundry it stands for, and whether the rules are still asked for a font
// with that tag.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <vector>

namespace qv {

class TDBConnection;
union TFontFoundry;

struct TKnownFoundryEntry {
  int32_t FoundryId = 0;
  uint32_t Signature = 0;
  bool Process = false;
};

class TKnownFoundryList : public TObjectEx {
  QV_OBJECT(TKnownFoundryList, Exception)

public:
  void LoadFromDatabase(TDBConnection& aConn);
  // The first entry with that signature, or none.
  const TKnownFoundryEntry* GetFoundry(uint32_t aSignature) const;
  // That entry's foundry, or 1 (unknown) when there is none.
  int32_t FoundryIdOf(uint32_t aSignature) const;
  int32_t FoundryIdOf(const TFontFoundry& aFoundry) const;
  size_t Count() const { return fItems.size(); }

private:
  std::vector<TKnownFoundryEntry> fItems;
};

// A vendor tag's four bytes as a little-endian number, whatever the machine.
uint32_t VendorSignature(const TFontFoundry& aFoundry);

} // namespace qv
