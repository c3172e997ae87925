#pragma once
// Context (GSUB 5, GPOS 7) and chained context (GSUB 6, GPOS 8) lookups:
// their subtables read formats 1, 2 and 3 into the rule model. Context
// lookups answer the chained kinds, so every copy of one (a lookup list,
// a clone, a project stream) is a chained lookup with the same rules.
#include "fontengine/layout/contextrule.h"
#include "fontengine/layout/coverage.h"

#include <cstdint>
#include <map>
#include <memory>

namespace qv::fontengine {

// The class read for each coverage position of one subtable, so that
// repeated coverage offsets give one class.
class TGlyphClassReaderOptimizer {
public:
  TGlyphClass* Find(int64_t aPosition) const {
    auto it = fItems.find(aPosition);
    return it == fItems.end() ? nullptr : it->second;
  }
  void Add(int64_t aPosition, TGlyphClass& aClass) { fItems[aPosition] = &aClass; }

private:
  std::map<int64_t, TGlyphClass*> fItems;
};

class TAbstractContextLookupSub : public TAbstractContextBaseLookupSub {
  QV_FEATURESET_ACCEPTS(TAbstractContextLookupSub)

public:
  using TAbstractContextBaseLookupSub::TAbstractContextBaseLookupSub;

protected:
  void ReadContextFormat2(TOpenTypeFeatureFontStream& aStream, int64_t aStart) override;
  void ReadContextFormat3(TOpenTypeFeatureFontStream& aStream, int64_t aStart) override;
  bool ReadContextRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule, GlyphID aFirstGlyph) override;
  bool ReadContextClassRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule,
                            TChainedContextFormat2Helper& aHelper, int32_t aClass) override;
};

class TAbstractChainedContextLookupSub : public TAbstractContextBaseLookupSub {
  QV_FEATURESET_ACCEPTS(TAbstractChainedContextLookupSub)

public:
  using TAbstractContextBaseLookupSub::TAbstractContextBaseLookupSub;

  // With two or more rules: from the first rule whose classes share a glyph
  // with another class of the same role, the rules move into a new
  // subtable right after this one.
  void AutoSplit() override;
  // Without a rule that uses class0 the exclusion lists go.
  void PrepareForFontSave() override;
  // Format 3 for one rule of few single glyphs or of classes, format 1 for
  // single glyphs, format 2 for classes or where class0 is used.
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;

private:
  void WriteFormat1(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer);
  void WriteFormat2(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer);
  void WriteFormat3(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer);
  // The glyphs of every rule's first input class, and of the first input
  // exclusion class, sorted and without repeats.
  void BuildCoverage(TOpenTypeCoverageTable& aCoverage) const;

protected:
protected:
  void ReadContextFormat2(TOpenTypeFeatureFontStream& aStream, int64_t aStart) override;
  void ReadContextFormat3(TOpenTypeFeatureFontStream& aStream, int64_t aStart) override;
  bool ReadContextRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule, GlyphID aFirstGlyph) override;
  bool ReadContextClassRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule,
                            TChainedContextFormat2Helper& aHelper, int32_t aClass) override;
};

class TGSUBContextLookupSub : public TAbstractContextLookupSub {
public:
  using TAbstractContextLookupSub::TAbstractContextLookupSub;
};
class TGPOSContextLookupSub : public TAbstractContextLookupSub {
public:
  using TAbstractContextLookupSub::TAbstractContextLookupSub;
};
class TGSUBChainedContextLookupSub : public TAbstractChainedContextLookupSub {
public:
  using TAbstractChainedContextLookupSub::TAbstractChainedContextLookupSub;
};
class TGPOSChainedContextLookupSub : public TAbstractChainedContextLookupSub {
public:
  using TAbstractChainedContextLookupSub::TAbstractChainedContextLookupSub;
};

class TAbstractContextLookup : public TAbstractContextBaseLookup {
public:
  using TAbstractContextBaseLookup::TAbstractContextBaseLookup;
};
class TAbstractChainedContextLookup : public TAbstractContextBaseLookup {
public:
  using TAbstractContextBaseLookup::TAbstractContextBaseLookup;
};

// A context lookup class with its kind and subtable class.
#define QV_CONTEXT_LOOKUP(cls, parent, kind, sub)                                            \
  class cls : public parent {                                                               \
    QV_FEATURESET_ACCEPTS(cls)                                                              \
  public:                                                                                   \
    using parent::parent;                                                                   \
    int32_t GetLookupKind() const override { return kind; }                                 \
                                                                                            \
  protected:                                                                                \
    std::unique_ptr<TAbstractFeatureSetLookupSub> NewSubTable() override {                  \
      return std::make_unique<sub>(FeatureSet(), *this);                                    \
    }                                                                                       \
  };

QV_CONTEXT_LOOKUP(TGSUBContextLookup, TAbstractContextLookup, 15, TGSUBContextLookupSub)
QV_CONTEXT_LOOKUP(TGPOSContextLookup, TAbstractContextLookup, 5, TGPOSContextLookupSub)
QV_CONTEXT_LOOKUP(TGSUBChainedContextLookup, TAbstractChainedContextLookup, 15, TGSUBChainedContextLookupSub)
QV_CONTEXT_LOOKUP(TGPOSChainedContextLookup, TAbstractChainedContextLookup, 5, TGPOSChainedContextLookupSub)
#undef QV_CONTEXT_LOOKUP

} // namespace qv::fontengine
