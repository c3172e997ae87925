#pragma once
// One glyph of the font model: name, index, code points, states and usage
// flags, GDEF class, metric expressions, the layer list, the SVG colour
// document, and what is derived from them (preferred code point, script,
// calculated class, production name).
#include "fontengine/base/characterselection.h"
#include "fontengine/base/sparsetexts.h"
#include "fontengine/base/types.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/geometry/outlinehost.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/model/glyphlayers.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TFontContainer;
class TFontMaster;
class TFontMasterReferenceList;
class TOutlineBase;
class TCharacterContainer;
class TColorGlyphs;
class TOutlineMetrics;
class TTagObject;
class TGlyphLayerSelection;

enum TGlyphContainerFlag : uint8_t {
  gfOTLFGPOS, gfOTLFGSUB, gfIsCompositeGlyphMember, gfIsColorGlyphMember, gfUsedBy, gfMatch, gfUVS
};
using TGlyphContainerFlags = TEnumSet<TGlyphContainerFlag>;
enum TGlyphExportOption : uint8_t {
  eoAll, eoNone, eoDesktop, eoWeb, eoReserved4, eoReserved5, eoReserved6, eoReserved7, eoReserved8
};
using TGlyphExportOptions = TEnumSet<TGlyphExportOption>;
// Script values of a glyph: an OpenType script tag, or one of these.
inline constexpr uint32_t kGlyphScriptUnknown = 4;
inline constexpr uint32_t kGlyphScriptMixed = 8;
enum TGlyphExpression : uint8_t { geLSB, geRSB, geAW, geTSB, geBSB, geAH };

class TGlyphContainer : public TObjectEx, public TOutlineGlyph {
  QV_OBJECT(TGlyphContainer, FontException)

public:
  // A glyph that is not temporary starts in gsNew.
  TGlyphContainer(TFontContainer& aFont, std::string aName, int32_t aIndex, bool aTemp = true);
  ~TGlyphContainer() override;
  // Copies the glyph of another font: properties, expressions, layers,
  // COLR layers (the glyphs of the same indexes in this font) and the SVG
  // document, which replaces the one held.
  void AssignRC14(TGlyphContainer& aSource);
  TGlyphContainer(const TGlyphContainer&) = delete;
  TGlyphContainer& operator=(const TGlyphContainer&) = delete;

  // The states, the flags and the layer list's first fields come first:
  // they are what the walks over all of a font's glyphs read.
  TGlyphContainerStates States;

private:
  TGlyphContainerFlags fFlags;
  TFontContainer& fFont;
  // A member, not a heap object: every walk over the glyphs asks it.
  mutable TGlyphLayers fLayers;
  mutable std::unique_ptr<TColorGlyphs> fColorGlyphs;
  int32_t fIndex;

public:
  // The glyph's own metric expressions, LSB, RSB, AW, TSB, BSB, AH.
  TSparseTexts<6> Expressions;
  // Free text no operation of the glyph reads or writes.
  std::string ColorSVG;
  std::string SortName;
  int32_t GlyphReorderIndex = 0;
  int32_t LigaCompCountCalc = 0;
  bool HasValidationIssues = false;
  std::string GlyphNote;
  double LastChange = 0;

  const std::string& Name() const { return fName; }
  // Cut at the first NUL, LF or CR; a different name enters gsPropertyChanged.
  void SetName(std::string_view aValue);
  bool NameChanged() const { return fNameChanged; }
  // "#" and the index as display text, a blank and the name.
  std::string DisplayName() const;
  void SetGlyphIndex(int32_t aIndex) { fIndex = aIndex; }
  // Made on first use, as most glyphs carry no tag.
  TTagObject& TagObject() const;
  bool HasTag(int32_t aTagIndex) const;

  // --- States and flags ---
  void ChangeStates(TGlyphContainerStates aEnter, TGlyphContainerStates aLeave);
  void PropertyChanged() { States.Include(gsPropertyChanged); }
  void TypePropertyChanged() { PropertyChanged(); }
  void TagPropertyChanged() { States.Include(gsTagChanged); }
  void AnchorSelectionChanged() { States.Include(gsAnchorSelectionChanged); }
  void AnchorsChanged() { States.Include(gsAnchorChanged); }
  void MarkAnchors() { States.Include(gsProcessedAnchors); }
  void MarkChanging() { States.Include(gsChanging); }
  void MarkChanged() { ChangeStates({gsChanged}, {gsChanging}); }
  void MarkForDeletion() { ChangeStates({gsDeletePending, gsStoreDataForUndo}, {}); }
  // gsGeneric for this glyph and, once each, the component glyphs of its
  // instance at the layer.
  void MarkGeneric(TBaseLayer& aLayer);
  void ResetStates();
  TGlyphContainerFlags Flags() const { return fFlags; }
  void DoFlagChange(TGlyphContainerFlags aEnter, TGlyphContainerFlags aLeave);
  void ClearFlags() { fFlags.Clear(); }
  int32_t ReferenceCount() const { return fReferenceCounter; }
  void Reference() { ++fReferenceCounter; }
  void Dereference() { --fReferenceCounter; }
  void ClearReferences() { fReferenceCounter = 0; }

  // --- Code points ---
  // The list is kept in step with the font's character list.
  TCharacterSelection& CodePoints() { return fCodepoints; }
  const TCharacterSelection& CodePoints() const { return fCodepoints; }
  int32_t MapCount() const { return fCodepoints.Count(); }
  bool IsMapped() const { return MapCount() > 0; }
  bool MappedToUnicodeCodepoint() const { return IsMapped(); }
  int32_t FirstCodePoint() const;
  // The lowest code point from U+0020 outside the private use area, else
  // the highest private-use one, else U+0000, U+0009, U+000A or U+000D
  // when met, else the highest control; -1 unmapped. Sorts the list.
  int32_t PreferredCodePoint() override;
  bool IsAccessible() const;
  bool IsUsed() const;
  TGeneralCategory GeneralCategory();
  bool IsMark() const;
  bool IsMarkEx() const;
  bool IsMarkOrModifer();
  int32_t FallbackCodePoint() const { return fFallbackCodePoint; }
  // The font's entry of each of the glyph's code points it holds, in order.
  void AddCharactersToRange(std::vector<TCharacterContainer*>& aList) const;
  // A character of the glyph calls for outlines the glyph lacks.
  bool IsIncomplete() const;
  // Every character of the glyph taken out of the font's character map.
  void ClearCodePoints();

  // --- GDEF class ---
  TGlyphOpenTypeType OTType() const { return fOTType; }
  void SetOTType(TGlyphOpenTypeType aValue);
  int32_t LigaCompCount() const { return fLigaCompCount; }
  void SetLigaCompCount(int32_t aValue);
  TGlyphOpenTypeType OTTypeCalc() const { return fOTTypeCalc; }
  void SetOTTypeCalc(TGlyphOpenTypeType aValue) { fOTTypeCalc = aValue; }
  TGlyphOpenTypeType OTTypeUsed() const { return fOTType == gotAuto ? fOTTypeCalc : fOTType; }
  int32_t LigaCompCountUsed() const;
  TGlyphExportOptions ExportOptions() const { return fExportOptions; }
  void SetExportOptions(TGlyphExportOptions aValue);
  void SetAutoAttach(bool aValue);
  bool CanAutoAttach() const;

  // --- Classification and production names ---
  // The script tag of the preferred code point, else the combination of the
  // ligature components' scripts; kGlyphScriptUnknown or kGlyphScriptMixed.
  uint32_t GetScriptEnum();
  bool UsedWithScript(uint32_t aScript);
  static TGlyphOpenTypeType OTTypeFromCodePoint(int32_t aCodePoint);
  void InitOTTypeCalc(bool aRecalcOTType);
  TGlyphOpenTypeType OTTypeComplex();
  void SetOTType2BasedOnCompositeMembers();
  // Whether one of the glyph's characters calls for outlines, or for an
  // unmapped glyph the character its name stands for; sets the fallback
  // code point.
  bool MissingOutlines();
  static std::string CodePointToReleaseName(int32_t aCodePoint);
  std::string ReleaseName();
  std::string GetCompositeReleaseName();
  // The main outline's component glyph names joined with "+".
  std::string ToFormula() const;

  // --- Expressions ---
  // Trimmed; always enters gsPropertyChanged.
  void SetExpression(TGlyphExpression aWhich, std::string_view aValue);
  void ClearExpressions();

  // --- Colour ---
  // Made on first use: most glyphs never have colour layers.
  TColorGlyphs& ColorGlyphs() const { return fColorGlyphs ? *fColorGlyphs : MakeColorGlyphs(); }
  // Null while no colour layer list was made.
  const TColorGlyphs* MadeColorGlyphs() const { return fColorGlyphs.get(); }
  TMemoryStream& ColorSVGDocument() { return fColorSVGDocument; }
  // COLR layers, or an SVG document of at least one byte.
  bool HasColor() const;
  // A COLR layer uses the palette entry.
  bool UsesColor(int32_t aIndex) const;
  // COLR layers and the SVG document.
  void ClearColor();
  void ClearColorGlyphs();
  void RemoveDeletedGlyphsFromColor();
  // The COLR layers as an SVG document (replacing the one held): one path
  // per layer whose glyph has a main outline, filled (or with aSingleLine
  // stroked) with the palette colour, CR LF lines.
  void ConvertCOLRtoSVG(bool aIncludeCPAL, bool aSingleLine, int32_t aStrokeWidth, int32_t aColorPaletteIndex);
  // The ink box of the glyph's instance at the layer.
  TDoubleRect BoundingBoxInk(const TBaseLayer& aLayer);
  void ColorSVGDocumentFromStream(TStream& aStream, int64_t aSize);
  // A big-endian 32-bit size, then the bytes.
  void ColorSVGDocumentFromStreamEx(TStream& aStream);
  void ColorSVGDocumentToStreamEx(TStream& aStream);
  TFontContainer& Font() const { return fFont; }
  TGlyphLayers& Layers() const { return fLayers; }

  // --- Stream records (project, undo and clipboard) ---
  // Readers fail with the stream read error when a count, a string or an
  // offset needs more bytes than the stream holds.
  // The six expressions, one counted string each.
  void SaveExpressionsToStream(TStream& aStream) const;
  void LoadExpressionsFromStream(TStream& aStream);
  // COLR layers by glyph index (32-bit count, glyph and palette entry);
  // entries whose glyph or palette entry is not valid are skipped.
  void SaveColorDataToStream(TStream& aStream) const;
  void LoadColorDataFromStream(TStream& aStream);
  // COLR layers by glyph name (big-endian); a name not found skips the
  // layer, an invalid palette entry becomes 0.
  void SaveColorDataToStreamCB(TStream& aStream) const;
  void LoadColorDataFromStreamCB(TStream& aStream);
  // The project glyph record: offsets, properties, expressions, layers,
  // COLR layers and SVG document. aVersion is the block's: expressions from
  // 6, COLR layers by index from 8 (by name before).
  void SaveGlyphToStreamRC14(TStream& aStream);
  void LoadGlyphFromStreamRC14(TStream& aStream, int32_t aVersion);
  // The older projects' property and outline pieces.
  void LoadPropertiesFromStreamRC13(TStream& aStream, int32_t aVersion);
  void LoadGlyphOutlineFromProjectStreamRC13(TStream& aStream, int32_t aVersion);
  // Chosen properties of one glyph carried into another glyph or font.
  void SaveGlyphDataToStream(TStream& aStream);
  void LoadGlyphDataFromStream(TStream& aStream, TGlyphPropertyFlags aGlyphPropertyFlags,
                               TCharacterPropertyFlag aCharacterPropertyFlag);
  // One glyph at one master carried between fonts: the layer offset (always
  // 8) and the anchors offset, the glyph's instance at the layer in its
  // universal form, then the layout model's anchors of the glyph there.
  // Reading finds or makes the glyph's layer of the master and reads the
  // anchors (scaled) only with gpAnchors; both offsets must lie in the stream.
  void SaveInstanceToUniversalStream(TStream& aStream, const TBaseLayer& aBaseLayer);
  void LoadInstanceFromUniversalStream(TStream& aStream, TFontMaster& aBaseLayer, bool aSameFont, double aScale,
                                       TGlyphPropertyFlags aGlyphPropertyFlags,
                                       TMetricsPropertyFlags aMetricsPropertyFlags);
  // The default master layer's outline, or null.
  TOutlineBase* MainOutlineBase() const;
  TElementSelection& ColorGlyphSelection();
  TAnchorSelection& AnchorSelection() { return fAnchorSelection; }
  TGlyphDrawMode ModeNormalized(TGlyphDrawMode aMode) const;
  TOutlineMetrics* DefaultMetrics() const;

  // The default master layer's selection, or null.
  TGlyphLayerSelection* MainSelection() const;
  // Not for a glyph nobody uses; else a master layer's outline metrics
  // issue, or a no-break space whose advance differs from the space's.
  bool HasOutlineMetricsIssues();
  bool HasColorMetricsIssues();

  // --- Editing (every master layer unless said) ---
  void ClearMask();
  // The outline (its selected elements when some are selected) replaces the mask.
  void CopyToMask();
  void SwapWithMask();
  void RemoveAllOutlines();
  void DecomposeHybrids();
  void DeleteOpenContours();
  void ProcessElementsOutOfBounds();
  void FixCompositeRecursion();
  void InitCompositeConnections();
  // Components with transformations that vary between the masters cannot
  // be interpolated as components: then every layer is decomposed.
  void ConvertVariableComposites();
  // aKeepCompatible: the masters keep equal point counts; otherwise every
  // layer converts on its own and is optimised at 0.5.
  void SetAllBezierCurves(TBezierCurve aBezierCurve, double aTolerance, bool aKeepCompatible);
  void SetAllBezierCurvesSel(const TElementSelection& aElementSelection, TBezierCurve aBezierCurve);
  // Decomposed, cubic and compatible, without single-point contours.
  void ForceCubicBezierCurves();
  void ForceQuadraticBezierCurves();
  // The default master only.
  void PerformSingleStroke();
  void PerformDoubleStroke();
  // The first component of the default master that has a default master
  // itself, stands untransformed and has this glyph's advance (rounded)
  // carries the use-my-metrics mark; the others lose it.
  void UpdateUseMyMetrics();
  // With such a first component: the glyph's left side bearing and advance
  // follow its base ("base()"), and the default master's metrics take
  // them from the glyph.
  void SetUseMetricsExpressions();

  // Every layer's linked metrics evaluated once per update bracket
  // (gsProcessedLinkedMetrics, removed by ResetStates); outside any
  // bracket on every call.
  void UpdateLinkedMetrics(bool aInvalidateBoundingBoxes = false);
  // gfIsCompositeGlyphMember on the main outline's component glyphs.
  void UpdateGlyphMemberFlags();
  // The masters the glyph has layers or anchors for.
  void CollectMasters(TFontMasterReferenceList& aMasters);

  // TOutlineGlyph
  std::string GlyphName() const override { return fName; }
  int32_t GlyphIndex() const override { return fIndex; }
  TOutlineFont& FontContainer() override;
  std::unique_ptr<TOutlineInstance> InstanceNeededEx(TBaseLayer* aBaseLayer) override;
  TOutlineElements* MainOutline() override;
  bool UsesGlyph(int32_t aGlyphIndex) override;
  bool MainOutlineUsesGlyph(int32_t aGlyphIndex) override;
  bool HasChangedDependancy() override;
  TGlyphContainerStates HasChangingDependancy() override;
  bool HasMemberChanges() override;
  double HorDiff() override;
  bool AutoAttach() override { return fAutoAttach; }
  // Once per update bracket (gsAutoAttachProcessed); the glyph's anchors
  // stay locked while the members move, and are unlocked also on failure.
  void DoPositionGlyphMembers() override;
  bool MarkedUsedBy() const override { return fFlags.Contains(gfUsedBy); }

private:
  // Asks once per update bracket: aResult remembers a yes, aProcessed that
  // the question was asked.
  bool Memoised(TGlyphContainerState aResult, TGlyphContainerState aProcessed, const std::function<bool()>& aAsk);
  TGlyphContainer* ComponentGlyph(const TOutlineGlyph* aGlyph) const;
  TGlyphContainer* GlyphByNameEx(std::string_view aName) const;
  TColorGlyphs& MakeColorGlyphs() const;
  int32_t ColorGlyphCount() const;

  std::string fName;
  TAnchorSelection fAnchorSelection;
  TCharacterSelection fCodepoints;
  mutable std::unique_ptr<TTagObject> fTagObject;
  int32_t fReferenceCounter = 0;
  TGlyphOpenTypeType fOTType = gotAuto;
  int32_t fLigaCompCount = 2;
  TGlyphOpenTypeType fOTTypeCalc = gotUnassigned;
  TGlyphExportOptions fExportOptions{eoAll};
  uint32_t fScriptEnum = 0;
  bool fAutoAttach = false;
  int32_t fFallbackCodePoint = 0;
  bool fNameChanged = false;
  mutable TMemoryStream fColorSVGDocument;
};

} // namespace qv::fontengine
