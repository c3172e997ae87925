/*
 * Reads, measures, references and writes the ligature side of mark attachment, where a ligature
 * glyph holds one anchor per component and mark class. Reading goes from ReadBaseArray, which
 * takes one offset per covered ligature, to ReadLigatureAttach, which puts the anchors into the
 * feature set's shared store and then lets CompleteComponents fill gaps in varying layers.
 * WriteBaseArray leaves the attach tables to the optimizer and writes only the count and their
 * offsets.
 */
#include "fontengine/layout/gposmarktoligature.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/anchorinterpolator.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"

#include <vector>

namespace qv::fontengine {

void TGPOSMarkToLigatureLookupSub::ReadLigatureAttach(TStream& aStream, TGlyphContainer& aGlyph,
                                                      const TMarkAnchorClassList& aAnchorClasses) {
  const int64_t start = aStream.Position();
  const uint16_t components = ReadUInt16BEChecked(aStream);
  const size_t classCount = aAnchorClasses.size();
  // The ComponentCount x ClassCount offsets must all be there first.
  NeedBytes(aStream, int64_t{components} * int64_t(classCount) * 2);
  // The count is raised but not lowered here, so a ligature already known with more components
  // keeps its slots.
  if (aGlyph.LigaCompCount() < components)
    aGlyph.SetLigaCompCount(components);
  // The offsets are copied out first, because the seeks to the anchors below lose the place in the
  // array. Rows are components: with 2 classes, component 1 and class 0 is at 1 * 2 + 0 = 2.
  std::vector<uint16_t> offsets(size_t{components} * classCount);
  for (uint16_t& offset : offsets)
    offset = ReadUInt16BE(aStream);
  for (size_t k = 0; k < components; ++k)
    for (size_t c = 0; c < classCount; ++c) {
      const uint16_t offset = offsets[k * classCount + c];
      // A NULL offset leaves the component slot without an anchor.
      if (offset == 0 || !aAnchorClasses[c])
        continue;
      // Anchor offsets count from the ComponentCount field, where start was taken.
      SeekChecked(aStream, start + offset);
      ReadComponentAnchor(aStream, aGlyph, *aAnchorClasses[c], int32_t(k));
    }
  // A component whose anchor varies gives the masters of its variation
  // layers of their own. The other components of the ligature hold there
  // what the other layers give at that master, or a mark on them would find
  // nothing at exactly those masters.
  TGlyphAnchors& anchors = FeatureSet().GlyphAnchors();
  for (TAnchorClass* anchorClass : aAnchorClasses) {
    // A set with a single layer has no other layer to complete it from.
    TVarAnchorSet* set = anchorClass ? anchors.FindAnchorSetBase(aGlyph, *anchorClass) : nullptr;
    if (set && set->AnchorsLayers().Count() > 1)
      CompleteComponents(set->AnchorsLayers());
  }
}

void TGPOSMarkToLigatureLookupSub::CompleteComponents(TVarAnchorLayers& aLayers) {
  const TVarAnchorLayerPrimary* defaults = aLayers.DefaultMaster();
  for (int32_t l = 0; l < aLayers.Count(); ++l) {
    TVarAnchorLayerPrimary& layer = aLayers.Items(l);
    TOTGPOSAnchorList& list = layer.Anchors();
    if (&layer == defaults)
      continue;
    // The default master's layer is the measure: only components valid there count as missing
    // elsewhere.
    bool complete = true;
    for (int32_t k = 0; k < defaults->Anchors().Count(); ++k)
      complete = complete && (!defaults->Anchors().ValidAnchor(k) || list.ValidAnchor(k));
    if (complete)
      continue;
    TVarAnchorLayerInterpolated there(layer.Master().Tuple());
    {
      // The layer itself takes no part in what is computed for it.
      struct TIgnored {
        TVarAnchorLayerPrimary& Layer;
        // Clearing the flag in a destructor brings the layer back into use even when the
        // interpolator throws.
        ~TIgnored() { Layer.fIgnore = false; }
      } ignored{layer};
      layer.fIgnore = true;
      TAnchorLayerInterpolator interpolator(FeatureSet().Owner().VariationAxes(), aLayers);
      interpolator.Prepare();
      interpolator.Generate(there);
    }
    // Only gaps are filled; an anchor the layer already has keeps its own value.
    for (int32_t k = 0; k < there.Anchors().Count(); ++k)
      if (there.Anchors().ValidAnchor(k) && !list.ValidAnchor(k))
        list.ForceAnchor(k).Assign(there.Anchors().Items(k));
  }
}

// Two ligatures with 2 and 3 components and 2 classes take 2 + 4, then 2 + 8 and 2 + 12, in all 30
// bytes. Anchor tables are not included.
int32_t TGPOSMarkToLigatureLookupSub::BaseArraySize(const TGlyphClass& aBases, int32_t aClassCount) const {
  int32_t size = 2 + 2 * aBases.Glyphs().Count();
  for (int32_t g = 0; g < aBases.Glyphs().Count(); ++g)
    size += 2 + aBases.Glyphs().Items(g).LigaCompCountUsed() * aClassCount * 2;
  return size;
}

void TGPOSMarkToLigatureLookupSub::ReadBaseArray(TStream& aStream, const TOpenTypeCoverageTable& aCoverage,
                                                 const TMarkAnchorClassList& aAnchorClasses) {
  const int64_t ligatureArray = aStream.Position();
  const uint16_t count = ReadUInt16BEChecked(aStream);
  // Offsets and covered glyphs are matched by position, so unequal counts would leave some without
  // a partner.
  if (count != aCoverage.Count())
    RaiseError("Invalid GPOS table: LigatureCount does not match CoverageCount");
  NeedBytes(aStream, int64_t{count} * 2);
  std::vector<uint16_t> offsets(count);
  for (uint16_t& offset : offsets)
    offset = ReadUInt16BE(aStream);
  const std::vector<TGlyphContainer*> glyphs = AppendBaseClasses(aCoverage);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    SeekChecked(aStream, ligatureArray + offsets[i]);
    ReadLigatureAttach(aStream, *glyphs[i], aAnchorClasses);
  }
}

void TGPOSMarkToLigatureLookupSub::ReferenceAnchors() {
  TGlyphAnchors& anchors = FeatureSet().GlyphAnchors();
  for (TMarkBaseSetAnchorPair* pair : fPairs.Values()) {
    if (!pair->AnchorClass)
      continue;
    for (TGlyphClass* base : fBases.Values())
      for (int32_t g = 0; g < base->Glyphs().Count(); ++g) {
        TGlyphContainer& glyph = base->Glyphs().Items(g);
        // Ligatures are referenced once per component in use; the marks further down have just the
        // one anchor at component 0.
        for (int32_t k = 0, n = glyph.LigaCompCountUsed(); k < n; ++k)
          anchors.ReferenceAnchor(glyph, *pair->AnchorClass, k, false);
      }
    if (pair->MarkClass)
      for (int32_t g = 0; g < pair->MarkClass->Glyphs().Count(); ++g)
        anchors.ReferenceAnchor(pair->MarkClass->Glyphs().Items(g), *pair->AnchorClass, 0, true);
  }
}

void TGPOSMarkToLigatureLookupSub::WriteBaseArray(TStream& aStream, TGlyphClass& aBases, TTableOptimizer& aOptimizer,
                                                  const std::vector<TAnchorClass*>& aAnchorClasses) {
  // Offsets are made relative to the start of the LigatureArray, the same base ReadBaseArray adds
  // them to.
  aOptimizer.SetSubOffset(aStream.Position());
  WriteUInt16BE(aStream, static_cast<uint32_t>(aBases.Glyphs().Count()));
  for (int32_t g = 0; g < aBases.Glyphs().Count(); ++g) {
    const int64_t at = aStream.Position();
    WriteUInt16BE(aStream,
                  aOptimizer.OptStoreLigatureAttach(aStream, at, aAnchorClasses, aBases.Glyphs().Items(g), ofuint16));
  }
}

} // namespace qv::fontengine
