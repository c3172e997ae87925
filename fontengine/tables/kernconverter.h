#pragma once
// Between the 'kern' table and the layout model: the table's pairs become
// one GPOS pair adjustment lookup of single-glyph pairs, and plain GPOS pair
// kerning (x advance of the first glyph only, default master) of the
// features' pair lookups goes back into a table.
#include "foundation/utils/exceptions.h"

namespace qv::fontengine {

class TOpenTypeFeatureSet;
class TTableKern;

class TKerningConverter : public TObjectEx {
public:
  // Adds the lookup "KerningFromKernTable" with one subtable, holding a
  // pair per table pair in table order; it is attached to no feature.
  void KernToGPOS(TOpenTypeFeatureSet& aFeatureSet, TTableKern& aKernTable);
  // Replaces the table's pairs. Pairs of unmapped glyphs, vertical or
  // placement values, other masters and lookups no feature uses are left out.
  void GPOSToKern(TOpenTypeFeatureSet& aFeatureSet, TTableKern& aKernTable);
};

} // namespace qv::fontengine
