#pragma once
// The in-memory font: every glyph by glyph index and every font-wide
// structure (character map, variation sequences, palettes, gasp ranges, raw
// tables, tags, global metrics, axes, masters, named instances, STAT data,
// item variation store, variable-font subsets and the layout model).
//
// Changes happen inside BeginUpdate / EndUpdate. The change operations only
// record; the outermost EndUpdate takes the glyphs marked for deletion out
// of the list, renumbers the glyphs and sends one batch to the listeners in
// this order: deleted glyphs, font changes, inserted, changed, property-
// changed and selection-changed glyphs, then the selection sync. Deleted
// glyphs stay alive until the batch has been sent. The container has no
// lock: one thread at a time uses it.
//
// Named-instance coordinates are design-space, as the masters' are.
#include "fontengine/base/tagsettings.h"
#include "fontengine/base/types.h"
#include "fontengine/geometry/outlinehost.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::fontengine {

class IFontContainerEventListener;
class TBaseGlyphLayer;
class TCharacterContainer;
class TCharacterList;
class TFontContainerEventManager;
class TGaspRanges;
class TGlobalMetrics;
class TGlyphContainer;
class TFontPalette;
class TSingleNameList;
class TStatAxisValue;
struct TSingleName;
class TGlyphContainerList;
class TGlyphListEx;
class THintingTables;
class TItemVariationStore;
class TOpenTypeFeatureSet;
class TPalettesList;
class TStyleAttributes;
class TUniVarSequences;
class TUnknownTables;
class TVFVariableFont;
class TVFVariableFonts;
class TVarInstance;
class TVarInstances;
class TVariationMetrics;
enum TGlyphContainerFlag : uint8_t;
using TGlyphContainerFlags = TEnumSet<TGlyphContainerFlag>;

enum TGNCase : uint8_t { gncUndefined, gncUpper, gncLower, gncMixed };

// What GetGlyphNameInfo tells of a name.
struct TGlyphNameExtendedInfo {
  std::string GlyphName;
  TGNCase GNCase = gncUndefined;
  // Every member glyph switched to the other case.
  std::string GNOtherCase;
  int32_t Members = 0;
};

enum TOpenContours : uint8_t { ocNone, ocSingleStroke, ocDoubleStroke };

// What happens to the components of every glyph before output.
enum TComponentAction : uint8_t {
  comNoChange, comDecomposeAll, comDecomposeScaled, comDecomposeOverlapping, comDecomposeOverScal
};

// How many mappings of a code-point range carry Unicode data.
struct TCharRangeInfo {
  int32_t CountDefined = 0;
  int32_t CountUndefined = 0;
};

// Sender, activity text, percentage, forced.
using TOnExtendedProgress = std::function<void(TObjectEx&, std::string_view, int32_t, bool)>;

class TFontContainer : public TObjectEx, public TOutlineFont {
  QV_OBJECT(TFontContainer, FontException)

public:
  // One default master at the default location, no glyph and no axis; Init
  // makes a usable new font, the importer fills it instead.
  TFontContainer();
  ~TFontContainer() override;
  TFontContainer(const TFontContainer&) = delete;
  TFontContainer& operator=(const TFontContainer&) = delete;

  // --- Parts of the font ---
  TGlobalMetrics& GlobalMetrics() const { return *fGlobalMetrics; }
  TCharacterList& Characters() const { return *fCharacters; }
  TPalettesList& Palettes() const { return *fPalettes; }
  TBaseLayerInstance& LayerInstance() const { return *fLayerInstance; }
  TTagSettings& Tags() const { return *fTags; }
  TFontMasters& FontMasters() const { return *fFontMasters; }
  TVariationAxes& VariationAxes() const { return *fVariationAxes; }
  TVarInstances& VarInstances() const { return *fVarInstances; }
  TStyleAttributes& StyleAttributes() const { return *fStyleAttributes; }
  TItemVariationStore& ItemVariationStore() const { return *fItemVariationStore; }
  TVFVariableFonts& VariableFonts() const { return *fVariableFonts; }
  TUniVarSequences& UniVarSequences() const { return *fUniVarSequences; }
  TGaspRanges& GaspRanges() const { return *fGaspRanges; }
  THintingTables& HintingTables() const { return *fHintingTables; }
  TUnknownTables& UnknownTables() const { return *fUnknownTables; }
  TOpenTypeFeatureSet& FeatureSet() const { return *fFeatureSet; }
  TFontContainerEventManager& EventManager() const { return *fEvents; }
  // The monotonic clock in milliseconds at construction: an identity, never a key.
  uint32_t FontId() const { return fFontId; }

  TOnExtendedProgress OnProgress;
  // An editor flag the container does not act on.
  bool SyncCoordinates = false;
  bool IncludesVertical() const { return fIncludesVertical; }
  void SetIncludesVertical(bool aValue) { fIncludesVertical = aValue; }
  int32_t UnitsPerEm() const;
  // A symbol font maps its characters to U+F020 .. U+F0FF.
  bool IsSymbol() const { return fIsSymbol; }
  // Converts the character map; a mapping without counterpart is removed.
  void SetIsSymbol(bool aValue);
  int32_t ColorPaletteIndex();
  void SetColorPaletteIndex(int32_t aValue);
  int32_t ColorPaletteEntryIndex();
  void SetColorPaletteEntryIndex(int32_t aValue);
  bool AutoUpdateLinkedMetrics() const { return fAutoUpdateLinkedMetrics; }
  void SetAutoUpdateLinkedMetrics(bool aValue);
  // Colours of the first palette; 0 without palettes.
  int32_t PaletteColorsCount() const;
  bool IsVariable() const { return fVariationAxes->Used() > 0; }
  std::string DisplayName();
  bool IsUpdating() const { return fIsUpdating; }
  uint32_t UpdateCount() const { return fUpdateCount; }

  // --- Construction and clearing ---
  // Everything but the global metrics; the glyphs last.
  void ClearAll();
  // The layout model, palettes, characters and variation sequences.
  void Empty();
  // A new font: ".notdef" and "space", the default master and instance.
  void Init(bool aIsSymbol, int32_t aFontEmbedding);
  // Bound to this font, not in its list.
  std::unique_ptr<TGlyphContainer> CreateTempGlyph();

  // --- Update bracket ---
  void BeginUpdate();
  // An EndUpdate without a BeginUpdate does nothing.
  void EndUpdate(bool aDispatch = true);
  void AddListener(std::shared_ptr<IFontContainerEventListener> aListener);
  void RemoveListener(const IFontContainerEventListener* aListener);

  // --- Change flags ---
  void FontOptionsChanged() { fHaveOptionsChanged = true; }
  void FontSettingsChanged() { fHaveSettingsChanged = true; }
  void EncodingChanged() { fHaveEncodingChanged = true; }
  void AnchorsChanged() { fHaveOpenTypeFeaturesChanged = true; }
  void OpenTypeFeaturesChanged();
  void AxesChanged();
  void MastersChanged();
  void MastersLocationChanged();
  void ForceSyncSelection() { fHaveGlyphSelectionChanged = true; }
  void ClearValidationIssues();
  void ItalicAngleChanged();
  // Indexes dirty and fsIndexes; outside a bracket renumbered and sent at once.
  void GlyphIndexesChanged();

  // --- Whole-font passes ---
  void InvalidateVariations();
  void InvalidateValidationIssues();
  void CalcCombinedStates();
  // An empty set clears every usage flag.
  void ClearFlags(TGlyphContainerFlags aFlags);
  void ClearReferences();
  void ClearAnchorSelections();
  void ClearColorGlyphs();
  void ClearGlyphNames();
  void InitOTTypeCalc(bool aRecalcOTType);
  void InitCompositeConnections();
  void UpdateUsageFlags(bool aRecalcOTType);
  void UpdateGlyphMemberFlags();
  void ProcessAutoAttach();
  void ProcessLinkedMetrics();
  void UpdateIndexes();

  bool ValidPaletteId(int32_t aPaletteIndex) const;
  bool ValidGlyphId(int32_t aGlyphIndex) const override { return aGlyphIndex >= 0 && aGlyphIndex < Count(); }
  void ConvertToSymbolEx();
  void ConvertToUnicodeEx();

  // --- Drawing helpers ---
  void InitOutlineDrawOptions(TOutlineDrawOptions& aOutlineDrawOptions, int32_t aCurrentPPI,
                              TGlyphDrawMode aGlyphDrawMode, TGlyphOutlineMode aGlyphOutlineMode,
                              bool aFilledOutline, bool aInEditor);
  static TGlyphOutlineMode OutlineMode(TOpenContours aOpenContours, int32_t aGlyphOutlineFillMode);
  double GetSafeLineHeight(const TVariationMetrics& aActiveMetrics) const;
  int32_t GetSafeLineWidth(const TVariationMetrics& aActiveMetrics) const;
  void DoProgress(std::string_view aActivity, int32_t aPercentage);

  // --- The glyph list ---
  int32_t Count() const { return static_cast<int32_t>(fGlyphs.size()); }
  // The list's index error outside the glyphs.
  TGlyphContainer& Glyphs(int32_t aIndex) const;
  // Appended as the importer reads it: the next index, no layer, not new.
  // Names need not be unique; lookups find the first.
  TGlyphContainer& AddGlyph(std::string_view aName);
  // The first glyph of the name (the dictionary inside a fast-search bracket).
  TGlyphContainer* FindGlyph(std::string_view aName);
  // A counted bracket: entering fills the name dictionary with the first
  // glyph of every name, leaving the outermost empties it. Names changed
  // inside are not seen by lookups.
  void BeginFastGlyphNameSearch();
  void EndFastGlyphNameSearch();

  // --- Lookup (names are trimmed of characters below U+0021) ---
  // Not found: false and a null glyph.
  bool GlyphByCodepoint(int64_t aCodePoint, TGlyphContainer*& aGlyph);
  int32_t GlyphIndexByCodepoint(int64_t aCodepoint);
  bool GlyphByName(std::string_view aName, TGlyphContainer*& aGlyph) {
    return GlyphByNameEx(aName, nullptr, aGlyph);
  }
  // Outside a fast-search bracket the first glyph of the name other than
  // aCurrentGlyph; inside, the dictionary's answer, final and unfiltered.
  bool GlyphByNameEx(std::string_view aName, const TGlyphContainer* aCurrentGlyph, TGlyphContainer*& aGlyph);
  int32_t GlyphIndexByName(std::string_view aName);
  // A glyph name, or a code point as uniXXXX, uXXXX[XX], a number ($, x, 0x
  // hexadecimal) or a name of the glyph-name list.
  bool GlyphFromDefinition(std::string_view aText, TGlyphContainer*& aGlyph);
  TGlyphNameExtendedInfo GetGlyphNameInfo(std::string_view aName);

  // --- Glyph naming ---
  // From the glyph's special role or its preferred code point; possibly empty.
  std::string GenerateGlyphNameBasic(int32_t aIndex);
  // From the components, for a glyph without code point.
  std::string GenerateGlyphNameBasicCo(int32_t aIndex);
  void AutoNameGlyphs();
  std::string ForceUniqueGlyphName(const TGlyphContainer* aGlyph, std::string_view aName);
  void ForceBasicUniqueGlyphNames();
  void ForceValidNames();
  void ForceValidPostScriptNames(bool aAsCFF);
  // "%.4X;name" lines for the names the code point does not give.
  void StoreCodepointGlyphNamePairs(const std::string& aFilename);
  // Definition lines ("name" or "name=component+component"), expanded when
  // aRanges; the count of lines naming no glyph, or whose glyph's existence
  // differs from aKeepMissing.
  int32_t CheckGlyphDefinitions(std::vector<std::string>& aStrings, bool aUpdateInput, bool aKeepMissing,
                                bool aRanges);
  // A new glyph at aIndex (aNew) or the glyph there, rebuilt from the definition.
  TGlyphContainer& DoAddGlyphByDefinition(std::string_view aDefinition, int32_t aIndex, bool aNew);

  // --- Glyph creation ---
  // On an empty list: aCount glyphs without layers, numbered in order.
  void SetGlyphCount(int32_t aCount);
  // A new glyph (gsNew) with a layer for the default master.
  TGlyphContainer& InsertGlyph(int32_t aGlyphIndex);
  TGlyphContainer& AddGlyph() { return InsertGlyph(Count()); }
  // Named "_<index>", advance width 0.6 em.
  TGlyphContainer& InsertGlyphEx(int32_t aGlyphIndex);
  // A new glyph named for the code point and mapped to it.
  TGlyphContainer& AddCharacterEx(int32_t aCodepoint);

  // --- Character mappings ---
  void AddCharacter(int64_t aCodepoint, int32_t aGlyphIndex);
  void AddCharacters(const TIntegerList& aCodepoints, int32_t aGlyphIndex);
  void DeleteCharactersByCodepoint(const TIntegerList& aCodepoints);
  // Every mapping to the glyph removed, and the glyph's own code points.
  void DeleteByGlyph(TGlyphContainer& aGlyph);

  // --- Project and undo streams ---
  // The container block: an 80-byte header of block offsets (from the
  // block's start), then the blocks. The stream stands at its end after.
  void SaveToProjectStreamEx(TStream& aStream);
  // Empties the container, then reads a block at the stream's position.
  // Counts and offsets are checked against the bytes left: a block that
  // does not fit fails with the stream read error.
  void LoadFromProjectStreamEx(TStream& aStream);
  void SaveGlyphOutlinesToProjectStream(TStream& aStream);
  void LoadGlyphOutlinesFromStreamRC14(TStream& aStream);
  void SaveCharactersToStream(TStream& aStream) const;
  void LoadChararactersFromStream(TStream& aStream);
  // Sequences whose glyph is not in the font are skipped.
  void LoadUVSFromStream(TStream& aStream);
  // The older naming block: into the global metrics and the default named
  // instance (the placeholder when none sits at the default master), then
  // the names made consistent.
  void LoadFontNamesFromStream(TStream& aStream);
  // Older projects' blocks.
  void LoadGlyphOutlinesFromStreamRC13(TStream& aStream, bool aUpdate);
  void LoadGlyphPropsFromStreamRC13(TStream& aStream, int32_t aGlyphCount);
  void SaveGlyphColorToStream(TStream& aStream) const;
  void LoadGlyphColorFromStream(TStream& aStream, int32_t aGlyphCount);
  void SaveGlyphColorSVGToStream(TStream& aStream);
  void LoadGlyphColorSVGFromStream(TStream& aStream, int32_t aGlyphCount);
  void SavePalettesToStream(TStream& aStream) const;
  // Palette format 20 above version 1, else 19; then the first palette's
  // entry closest to opaque blue is selected.
  void LoadPalettesFromStream(TStream& aStream, int32_t aVersion);
  void SaveGlyphNamesToStream(TStream& aStream) const;
  void LoadGlyphNamesFromStream(TStream& aStream);
  void SaveGlyphOrderToStream(TStream& aStream) const;
  void RestoreGlyphOrderFromStream(TStream& aStream);
  // Undo blocks: what the editor keeps before a deletion or an axis or
  // master change, and restores on undo.
  void SaveCharactersMarkedForDeletion(TStream& aStream) const;
  void LoadChararactersUndo(TStream& aStream);
  void SaveUVSMarkedForDeletion(TStream& aStream) const;
  void LoadUVSUndo(TStream& aStream);
  void SaveOTLFMarkedForDeletion(TStream& aStream);
  void LoadKerningPairsUndo(TStream& aStream);
  void SaveToUndoStreamAxis(TStream& aStream) const;
  void LoadFromUndoStreamAxis(TStream& aStream);
  void SaveToUndoStreamMasters(TStream& aStream) const;
  void LoadFromUndoStreamMasters(TStream& aStream);
  // After the editor stored its undo data: the glyphs marked for deletion
  // go to the end of the list, every glyph leaves gsStoreDataForUndo, what
  // refers to the marked glyphs goes and the indexes are renumbered.
  void DataForUndoStored();
  // Its first step alone.
  void MoveGlyphsMarkedForDeletion();
  // A copy of a whole container; the glyphs' COLR layers point to this
  // font's glyphs of the same indexes.
  void AssignRC14(TFontContainer& aSource);
  // Every glyph's automatic GDEF class from the source glyph at its index.
  void AssignOtherFields(TFontContainer& aSource);

  // --- Deletion (glyphs marked gsDeletePending leave at the bracket's end) ---
  void PrepareForGlyphDeletion();
  // Characters, sequences and the layout model drop what refers to marked glyphs.
  void DeleteMarkedGlyphs();
  // Every glyph without a layer for the location (nor used by one that has).
  void RemoveGlyphsWithoutLayer(TBaseLayer& aLayer);
  void RemoveAllGlyphOutlines();
  bool HasDependancy(int32_t aGlyphIndex) const;

  // --- Order ---
  void MoveGlyph(int32_t aCurIndex, int32_t aNewIndex);
  void InitGlyphReordering();
  // Inside its own bracket, dispatched.
  void SortGlyphs(TGlyphSortBy aSortBy);
  // The key of the recommended order: script, category, base letter, number
  // value, then suffixes; compared ordinally.
  std::string RecommendedSortKey(TGlyphContainer& aGlyph);

  // --- Design-space subsets ---
  // Refused before anything changes when no master would remain, or no
  // default master with a discrete axis.
  void SubSet(TVFVariableFont& aVariableFont);
  // User-space limits per used axis, in location order.
  void LimitDesignSpace(const TVarCoordinates& aMin, const TVarCoordinates& aDef, const TVarCoordinates& aMax);

  // --- Font naming (name IDs 0 to 25; the per-style ones in the default
  // named instance) ---
  TSingleNameList* GetSingleNameListByNameID(int32_t aNameID);
  void AssignNameValuesByID(TSingleNameList& aSingleNameList, int32_t aNameID);
  void ForceNamingRecord(int32_t aLanguageID, int32_t aNameID, std::string_view aContent);
  // After reading: family and style names in IDs 16 and 17.
  void FixFontNames();
  static bool ExcludeSubfamily(std::string_view aSubfamily, bool aAsVariable);
  // Legacy four-style names, full name, PostScript name, unique ID and version.
  void AutoCalcNaming(bool aAsVariable, bool aFamilyNames, bool aExtendedNames);
  // The entry's text with "<Year>", "<Family>" and the other placeholders
  // replaced (any case); the instance's ones only with an instance.
  std::string GetSingleNameOutput(TVarInstance* aVarInstance, const TSingleName& aSingleName, int32_t aNameID);
  void ReplaceNameVariables();
  void SetFontTestName(std::string_view aFontName);
  // "Family-Style" of letters, digits, ".", "_", "-" and "+"; FontException
  // when that leaves nothing, "." or "..".
  std::string CalcFileName();

  // --- Palettes and colour layers ---
  void AddDefaultPalette();
  void InitPalette();
  TFontPalette& InsertPalette(int32_t aIndex);
  void DeletePalette(int32_t aIndex);
  // In every palette; layers from aIndex on move up (the foreground stays).
  void InsertPaletteColor(int32_t aIndex, uint32_t aColor);
  // Layers above aIndex move down (the foreground stays); then the entry goes.
  void DeletePaletteColor(int32_t aIndex);
  void AddColorLayer(int32_t aBaseGlyphIndex, int32_t aGlyphIndex, int32_t aPaletteIndex);
  bool ColorInUse(int32_t aColorIndex, TGlyphContainerList& aGlyphList);
  // Requires a palette.
  int32_t GetBestColorIndex(int32_t aGlyphIndex);
  void ConvertCOLRtoSVG(bool aIncludeCPAL, bool aSingleLine);
  void RemoveDeletedGlyphsFromColor();
  // Code point -1, moved to the bracket's deleted characters; FontException
  // outside an update bracket.
  void RemoveCharacter(TCharacterContainer& aCharacterContainer);

  // --- Masters, axes and named instances ---
  // The default master and a named instance at its coordinates, selected.
  void ForceDefaultInstance();
  // The named instance at the default master's coordinates, else the placeholder.
  TVarInstance& GetDefaultVarInstance() const;
  TVarInstance& AddVarInstance();
  void DeleteInstance(int32_t aIndex);
  // Every used axis's range and default from the masters (user values).
  void UpdateAxesValues();
  // Weight and width class from the instance's coordinates, through the axes.
  void UpdateAxisValues(TVarInstance& aVarInstance);
  // After import: every unnamed master named after its instance, its STAT
  // values or its axis values; names made unique, colours given.
  void ProcessFontMasters();
  // "wght=650", or the style word of a listed weight, width or italic value
  // (empty for the regular ones).
  static std::string AxisValueText(std::string_view aTag, double aValue);
  // Masters, instances and the current location follow the axis list.
  TVariationAxis& AddVariationAxis(int32_t aIndex, bool aIsGlobal);
  void DeleteVariationAxis(int32_t aIndex);
  void MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo);
  // Every glyph's layer for the master goes with it.
  void DeleteMaster(int32_t aIndex);
  void ForceDefault(TFontMaster& aMaster);
  void ForceSingleInstance();
  void ForceGlobalAxes();
  // The default master alone, its instance and STAT values, no used axis.
  void RemoveVar();
  void TruncateVariableFont();
  // The lookups of every feature that the GSUB feature variation holding at
  // the layer's location puts in place move their code points.
  void ApplyVariations(const TBaseLayer& aLayer);
  // Another font, in its own container, as a master at the design coordinates.
  void ImportMaster(TFontContainer& aSource, const TVarCoordinates& aCoordinates);
  void ImportMasterData(TFontMaster& aDstMaster, TFontContainer& aSrcContainer, TFontMaster& aSrcMaster);
  // A master's name; else the instance or master at the location, else its axis values.
  std::string GetLayerName(const TBaseLayer& aLayer);
  void CalcCaretOffsets();
  void CalcCaretOffset(TFontMaster& aMaster, TGlyphContainer& aGlyph);
  // Caret offset and italic angle (clamped to -60 .. 60) at the location.
  TSlantData SlantData(const TBaseLayer& aLayer);
  // The italic angle (degrees) at the location (SlantData).
  double ItalicAngle(const TBaseLayer& aLayer);
  // Components referring to aMember move by aDiffX in the default master
  // layer of every glyph, so that composites keep their look when the
  // member's outline moves the other way.
  void MoveCompositeMembers(TGlyphContainer& aMember, double aDiffX);

  // --- Whole-font outline passes (every glyph in index order) ---
  void ForceCubicBezierCurves();
  void ForceQuadraticBezierCurves();
  void DecomposeHybrids();
  void ConvertVariableComposites();
  void ForceSupportedComponents();
  void FlattenComponents();
  void DeleteOpenContours();
  void PerformSingleStroke();
  void PerformDoubleStroke();
  void ProcessElementsOutOfBounds();
  void UpdateUseMyMetrics();
  // The default master layer's metrics of every glyph.
  void FixLSB();
  // Decomposes every glyph's layers as the action asks (scaled and / or
  // overlapping components, or all).
  void ProcessComponentAction(TComponentAction aComponentAction);
  // The default master layer of every glyph whose outline uses the glyph.
  void DecomposeCompositesThatUseGlyph(int32_t aGlyphIndex);
  // A glyph without a main outline, or with an empty one, gets the hollow
  // missing-glyph box at every master: cap height h (0.7 em when below a
  // quarter em), width 3/4 h, both side bearings 10 x round(h / 80).
  void ForceNotdefOutline(TGlyphContainer& aGlyph);
  // Kerning follows no outline change here.
  void AdjustKerningPairs(int32_t, int32_t, int32_t) {}

  // --- Font-wide measurements (each glyph taken at aLayer's location) ---
  // Maxima, minima and their first glyph indexes; average advance;
  // first and last character; the break character; the font box.
  TCalculatedProperties CalcCalculatedProperties(const TBaseLayer& aLayer);
  int32_t CalculateAvgCharWidth();
  // The union of the point boxes; a side moves only when strictly beyond.
  TBoundingBoxInfo CalculateFontBoundingBox(const TBaseLayer& aLayer);
  // Ink boxes of the glyphs mapped from 20..127 and 160..255 (all in a
  // symbol font); all zero when none.
  TDoubleRect CalculateMetricsBoundingBox(const TBaseLayer& aLayer);
  // Ink boxes of every glyph but ".notdef".
  TDoubleRect CalculateMetricsBoundingBoxAll(const TBaseLayer& aLayer);
  // The first and last mapping (character-list order) to a glyph above 0.
  void GetMinMaxIndexValues(int32_t& aFirstIndex, int32_t& aLastIndex, int32_t& aFirstCharIndexIndex,
                            int32_t& aLastCharIndexIndex);
  // Mappings from max(start, 32) to end; nothing in a symbol font.
  TCharRangeInfo GetCharacterRangeEx(int64_t aCodepointStart, int64_t aCodepointEnd,
                                     std::vector<TCharacterContainer*>* aCharacterRange = nullptr);
  int32_t GetCharacterRange(int64_t aCodepointStart, int64_t aCodepointEnd,
                            std::vector<TCharacterContainer*>& aCharacterRange);
  int32_t CharacterRangeCount(int64_t aCodepointStart, int64_t aCodepointEnd);
  // At least 1 % of the range is mapped.
  bool SupportsCharacterRange(int64_t aCodepointStart, int64_t aCodepointEnd);
  TUnicodeRanges CalculatedUnicodeRanges();
  // The Unicode and code-page range words into the global metrics.
  void AutoCalcCharRanges();
  int32_t CalcCapHeightAverage(const TBaseLayer& aLayer);
  int32_t CalcxHeightAverage(const TBaseLayer& aLayer);
  int32_t SuggestedAdditionalMetricsCapHeight(const TBaseLayer& aLayer);
  int32_t SuggestedAdditionalMetricsxHeight(const TBaseLayer& aLayer);
  // These four write into every primary master's metrics.
  void PerformMetricsCapx();
  void PerformMetricsHorizontal();
  void AutoCalcAdditionalMetrics();
  // Only without gasp ranges: the defaults, their limits into the masters.
  void UpdateGasp();
  // Cap height, x height and baseline of the glyph's suffixed family
  // ("H.sc" or "h.sc", "x.sups" for "a.sups") at the layer's location;
  // nothing for a name without suffixes.
  TGlyphMetrics GetMetricsByGlyphName(TBaseGlyphLayer& aLayer);
  // Falls back to the masters' cap and x height when no suffixed glyph gave them.
  TGlyphMetrics GetMetricsByGlyphNameEx(TBaseGlyphLayer& aLayer);

  // --- STAT axis values and named instances derived from each other ---
  // Format 1 (one axis); null when the value lies outside the axis.
  TStatAxisValue* AddAxisValue(TVariationAxis& aVariationAxis, double aValue, std::string_view aName,
                               bool aElided);
  // Format 2 with the range in 16.16.
  TStatAxisValue* AddAxisValueRange(TVariationAxis& aVariationAxis, double aMin, double aValue, double aMax,
                                    std::string_view aName, bool aElided);
  // Format 3 when the linked value lies on the axis too, else format 1.
  TStatAxisValue* AddAxisValueLinked(TVariationAxis& aVariationAxis, double aValue, double aLinkedValue,
                                     std::string_view aName, bool aElided);
  // Format 4 with a second axis item.
  TStatAxisValue* AddAxisValueCombi(TVariationAxis& aVariationAxis1, double aValue1,
                                    TVariationAxis& aVariationAxis2, double aValue2, std::string_view aName,
                                    bool aElided);
  // The registered styles of every registered axis the font has.
  void GenerateDefaultAxisValues();
  // Values named after the words the named instances share per axis value.
  void GenerateAxisValuesFromInstances();
  // Every combination of the STAT values, as named instances (replacing
  // aVarInstances). More combinations than the masters' intersection
  // limit are refused with an error before anything changes.
  void GenerateInstancesFromAxisValues(TVarInstances& aVarInstances);

  // TOutlineFont
  TOutlineGlyph& Glyph(int32_t aGlyphIndex) override;
  TOutlineGlyph* GlyphByName(std::string_view aName) override;

private:
  void ProcessChanges(TGlyphListEx& aDeleted);
  // The master at the coordinates (the masters' own tolerance).
  TFontMaster* MasterAt(const TVarCoordinates& aCoordinates) const;
  void ChangeAllStates(TGlyphContainerStates aEnter, TGlyphContainerStates aLeave);
  template <class F>
  void ForEachGlyph(F aCall) const {
    for (const auto& glyph : fGlyphs)
      aCall(*glyph);
  }

  bool fIsUpdating = false;
  uint32_t fFontId = 0;
  bool fDirtyGlyphIndexes = false;
  bool fHaveOptionsChanged = false;
  bool fHaveSettingsChanged = false;
  bool fHaveGlyphIndexesChanged = false;
  bool fHaveEncodingChanged = false;
  bool fHaveOpenTypeFeaturesChanged = false;
  bool fHaveMastersChanged = false;
  bool fHaveAxesChanged = false;
  bool fHaveGlyphSelectionChanged = false;
  bool fHaveValidationChanged = false;
  uint32_t fUpdateCount = 0;
  uint32_t fFastGlyphNameSearchCount = 0;
  int32_t fColorPaletteIndex = 0;
  int32_t fColorPaletteEntryIndex = 0;
  bool fIsSymbol = false;
  bool fIncludesVertical = false;
  bool fAutoUpdateLinkedMetrics = true;

  std::unique_ptr<TFontContainerEventManager> fEvents;
  std::unique_ptr<TCharacterList> fCharacters;
  std::unique_ptr<TUniVarSequences> fUniVarSequences;
  std::unique_ptr<TPalettesList> fPalettes;
  std::unique_ptr<TGlobalMetrics> fGlobalMetrics;
  std::unique_ptr<TGaspRanges> fGaspRanges;
  std::unique_ptr<TUnknownTables> fUnknownTables;
  std::unique_ptr<THintingTables> fHintingTables;
  std::unique_ptr<TOpenTypeFeatureSet> fFeatureSet;
  std::unique_ptr<TTagSettings> fTags;
  std::unique_ptr<TBaseLayerInstance> fLayerInstance;
  std::unique_ptr<TVariationAxes> fVariationAxes;
  std::unique_ptr<TFontMasters> fFontMasters;
  std::unique_ptr<TVarInstances> fVarInstances;
  std::unique_ptr<TStyleAttributes> fStyleAttributes;
  std::unique_ptr<TItemVariationStore> fItemVariationStore;
  std::unique_ptr<TVFVariableFonts> fVariableFonts;
  // Name to first glyph of that name; filled only inside a fast-search bracket.
  std::unordered_map<std::string, TGlyphContainer*> fGlyphNameSearcher2;
  // Both exist exactly while fUpdateCount > 0.
  std::unique_ptr<std::vector<std::unique_ptr<TGlyphContainer>>> fDeletedGlyphList;
  std::unique_ptr<std::vector<std::unique_ptr<TCharacterContainer>>> fDeletedCharacters;
  std::vector<std::unique_ptr<TGlyphContainer>> fGlyphs;
};

} // namespace qv::fontengine
