/*
 * Gives the explorer tree its texts and its pruning. Item nodes keep plain pointers into the
 * layout model and build their text anew on each DisplayName call, so the model items must outlive
 * the nodes. Groups own their children; emptiness is worked out from the leaves upwards, and
 * RemoveUnused relies on it to drop branches that lead to no item.
 */
#include "fontengine/shaping/explorernodes.h"

#include "fontengine/layout/contextrule.h"
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/gpospair.h"
#include "fontengine/layout/gpossingle.h"
#include "fontengine/layout/gsubsimple.h"
#include "foundation/utils/format.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

// The text of a value at the default master; none without layers.
std::string DefaultValueText(const TGPOSValueLayers& aLayers) {
  const TGPOSValueLayerMasterPrimary* layer = aLayers.DefaultMaster();
  return layer ? layer->Value().ToInfoString() : std::string();
}

// A null class gives empty text, so a pair without a second class still formats, with a gap in its
// place.
std::string NameOf(const TGlyphClass* aClass) { return aClass ? aClass->Name() : std::string(); }

} // namespace

// True for a group without children as well, since all_of holds on an empty range.
bool TOTLFExplorerGroup::IsEmpty() const {
  return std::all_of(fChildren.begin(), fChildren.end(), [](const auto& aChild) { return aChild->IsEmpty(); });
}

// Walks backwards so that an erase shifts only children already visited. A child that is kept has
// a non-empty node below it, which survives the pruning, so one pass is enough.
void TOTLFExplorerGroup::RemoveUnused() {
  for (size_t i = fChildren.size(); i-- > 0;) {
    if (fChildren[i]->IsEmpty())
      fChildren.erase(fChildren.begin() + std::ptrdiff_t(i));
    else
      fChildren[i]->RemoveUnused();
  }
}

TOTLFExplorerBase& TOTLFExplorerGroup::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fChildren[size_t(aIndex)];
}

void TOTLFExplorerGroup::Delete(int32_t aIndex) {
  // Called only for its range check, which throws before erase could get a bad index.
  Items(aIndex);
  fChildren.erase(fChildren.begin() + aIndex);
}

std::string TOTLFExplorerClass::DisplayName() const { return fGlyphClass->DisplayName(); }

std::string TOTLFExplorerGSUBSimple::DisplayName() const {
  return fGSUBSimple->Input().Description() + " -> " + fGSUBSimple->Output().Description();
}

std::string TOTLFExplorerGPOSSingle::DisplayName() const {
  return SafeFormat("%s - %s", {NameOf(fGPOSSingle->GlyphClass), DefaultValueText(fGPOSSingle->Layers())});
}

std::string TOTLFExplorerGPOSPair::DisplayName() const {
  return SafeFormat("%s %s - %s %s", {NameOf(fGPOSPair->ClassFirst), NameOf(fGPOSPair->ClassSecond),
                                      DefaultValueText(fGPOSPair->LayersFirst()),
                                      DefaultValueText(fGPOSPair->LayersSecond())});
}

std::string TOTLFExplorerContextRule::DisplayName() const {
  return SafeFormat("%s -> Backtrack: %s Input: %s Lookahead: %s",
                    {fContextRule->DisplayName(), fContextRule->BackTrack().DescriptionRev(),
                     fContextRule->Input().Description(), fContextRule->LookAhead().Description()});
}

std::string TOTLFExplorerGPOSXXX::DisplayName() const {
  // The second class wins when both are set; with neither, the text is empty.
  if (fGlyphClassSecond)
    return SafeFormat("... - %s", {fGlyphClassSecond->Name()});
  if (fGlyphClassFirst)
    return SafeFormat("%s - ...", {fGlyphClassFirst->Name()});
  return std::string();
}

} // namespace qv::fontengine
