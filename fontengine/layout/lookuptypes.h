#pragma once
// One lookup class per GSUB and GPOS lookup type, each with its subtable
// class. The simple GSUB substitutions, the adjustments and the contextual
// lookups keep their items in units of their own; the other subtables here
// hold no items yet.
#include "fontengine/layout/gposvalues.h"
#include "fontengine/layout/gsubligature.h"
#include "fontengine/layout/gsubmultiple.h"
#include "fontengine/layout/gsubsingle.h"
#include "fontengine/layout/lookup.h"

namespace qv::fontengine {

// A subtable without items: breaking or removing a class changes nothing.
class TItemlessLookupSub : public TAbstractFeatureSetLookupSub {
public:
  using TAbstractFeatureSetLookupSub::TAbstractFeatureSetLookupSub;
  void BreakClass(TGlyphClass&) override {}
  void RemoveClass(TGlyphClass&) override {}
  void BuildExplorer(TOTLFExplorerGroup&, const TGlyphContainer*, const TGlyphClass*) override {}
};

#define QV_LOOKUP_SUB(cls, parent)         \
  class cls : public parent {              \
  public:                                  \
    using parent::parent;                  \
  };

class TGPOSValueInterpolator;

// The base of every GPOS subtable; it writes the ValueRecords of single and
// pair adjustment.
class TAbstractGPOSLookupSub : public TItemlessLookupSub {
public:
  using TItemlessLookupSub::TItemlessLookupSub;

  // One ValueRecord of a layered value: the default master's fields, then a
  // VariationIndex offset per device bit of the format (NULL for a field
  // that no master moves). Device offsets count from the optimiser's
  // current sub-table base. A value without layers writes zeros.
  void WriteValueRecord(TStream& aStream, TValueFormats aFormat, TTableOptimizer& aOptimizer,
                        TGPOSValueLayers& aLayers);
  // The fields of bits 0x01 .. 0x08 of the format, in that order.
  static void WriteValueRecordValues(TStream& aStream, TValueFormats aFormat, const TOTGPOSValue& aValue);
  // A zero word for every bit of the eight low ones.
  static void WriteEmptyValueRecord(TStream& aStream, TValueFormats aFormat);
  // The offset field of one device bit (vfXPlaDevice .. vfYAdvDevice) at
  // the stream's position: the headers' non-zero deltas of the field merged
  // into the font's item variation store and handed to the optimiser as a
  // VariationIndex table; the placeholder to write, or 0 when no header
  // moves the field.
  uint16_t StoreValueVariation(TStream& aStream, TValueFormat aField, TTableOptimizer& aOptimizer,
                               const TGPOSValueInterpolator& aInterpolator);
};

QV_LOOKUP_SUB(TGPOSUnknownLookupSub, TAbstractGPOSLookupSub)
#undef QV_LOOKUP_SUB

// An extension subtable: it names the lookup type it wraps and where the
// wrapped subtable lies; reading it adds that subtable to the lookup the
// extension lookup builds (its Table).
class TAbstractExtensionLookupSub : public TItemlessLookupSub {
public:
  using TItemlessLookupSub::TItemlessLookupSub;
  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
};

// A lookup class with its kind and subtable class.
#define QV_LOOKUP(cls, parent, kind, sub)                                                   \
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

class TAbstractGSUBLookup : public TAbstractFeatureSetLookup {
public:
  using TAbstractFeatureSetLookup::TAbstractFeatureSetLookup;
  bool IsGSUB() const override { return true; }
};
class TAbstractGPOSLookup : public TAbstractFeatureSetLookup {
public:
  using TAbstractFeatureSetLookup::TAbstractFeatureSetLookup;
  bool IsGPOS() const override { return true; }
};
class TAbstractGSUBSimpleLookup : public TAbstractGSUBLookup {
public:
  using TAbstractGSUBLookup::TAbstractGSUBLookup;
};
// Stands in for the lookup its subtables wrap while a table is read; the
// reader keeps the wrapped lookup (Table) and frees the extension.
class TAbstractExtensionLookup : public TAbstractFeatureSetLookup {
public:
  using TAbstractFeatureSetLookup::TAbstractFeatureSetLookup;
  ~TAbstractExtensionLookup() override;
  int32_t GetLookupKind() const override { return 255; }
  TAbstractFeatureSetLookup* Table() const { return fTable.get(); }
  std::unique_ptr<TAbstractFeatureSetLookup> ReleaseTable() { return std::move(fTable); }
  // Made by the first subtable; later ones add to it.
  TAbstractFeatureSetLookup& ForceTable(int32_t aLookupType);
  // The class a wrapped lookup type is read into. An extension type is no
  // wrappable type: it gives an unknown lookup, so that an extension
  // pointing at itself ends there.
  virtual std::unique_ptr<TAbstractFeatureSetLookup> GetExtensionLookupType(int32_t aLookupType) = 0;
  int32_t InfoOrgStreamSize = 0;

protected:
  std::unique_ptr<TAbstractFeatureSetLookupSub> NewSubTable() override {
    return std::make_unique<TAbstractExtensionLookupSub>(FeatureSet(), *this);
  }

private:
  std::unique_ptr<TAbstractFeatureSetLookup> fTable;
};

class TGSUBExtensionLookup : public TAbstractExtensionLookup {
  QV_FEATURESET_ACCEPTS(TGSUBExtensionLookup)

public:
  using TAbstractExtensionLookup::TAbstractExtensionLookup;
  std::unique_ptr<TAbstractFeatureSetLookup> GetExtensionLookupType(int32_t aLookupType) override;
};

class TGPOSExtensionLookup : public TAbstractExtensionLookup {
  QV_FEATURESET_ACCEPTS(TGPOSExtensionLookup)

public:
  using TAbstractExtensionLookup::TAbstractExtensionLookup;
  std::unique_ptr<TAbstractFeatureSetLookup> GetExtensionLookupType(int32_t aLookupType) override;
};

QV_LOOKUP(TGSUBSingleLookup, TAbstractGSUBSimpleLookup, 11, TGSUBSingleLookupSub)
QV_LOOKUP(TGSUBMultipleLookup, TAbstractGSUBSimpleLookup, 12, TGSUBMultipleLookupSub)
QV_LOOKUP(TGSUBAlternateLookup, TAbstractGSUBSimpleLookup, 13, TGSUBAlternateLookupSub)
QV_LOOKUP(TGSUBLigatureLookup, TAbstractGSUBSimpleLookup, 14, TGSUBLigatureLookupSub)
QV_LOOKUP(TGSUBUnknownLookup, TAbstractGSUBSimpleLookup, 0, TGSUBUnknownLookupSub)
QV_LOOKUP(TGPOSUnknownLookup, TAbstractGPOSLookup, 0, TGPOSUnknownLookupSub)

#undef QV_LOOKUP

} // namespace qv::fontengine

// Single and pair adjustment, which need the lookup bases above, and the
// contextual lookups. (The mark attachment and cursive lookups live in
// gposmarktobase.h, gposmarktoligature.h and gposcursive.h.)
#include "fontengine/layout/contextlookups.h"
#include "fontengine/layout/gpospair.h"
#include "fontengine/layout/gpossingle.h"
#include "fontengine/layout/gsubrevchaining.h"
