/*
 * Owns the glyphs and tables of one font and defers the consequences of edits to the end of an
 * update bracket. Inside BeginUpdate and EndUpdate, edits leave their marks in the fHave flags and
 * in the glyphs' states. When the outermost bracket closes, glyphs marked gsDeletePending are
 * unhooked and taken out, indexes are renumbered, and ProcessChanges refreshes usage flags,
 * attached anchors and linked metrics before it tells the listeners. Deleted glyphs and characters
 * stay alive until the listeners have returned. Much of the rest is whole-font walks that feed
 * this cycle or drop derived data.
 */
#include "fontengine/model/fontcontainer.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainereventmanager.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/glyphlists.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/univarsequences.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"
#include "foundation/rtl/sysutils.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qv::fontengine {

namespace {

constexpr TPanose kSymbolPanose{5, 0, 1, 0, 1, 0, 0, 0, 0, 0};
constexpr TPanose kLatinTextPanose{2, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Now as the OpenType date: whole seconds since 1904-01-01 00:00 UTC.
int64_t NowAsLongDateTime() {
  // 24107 days of 86400 seconds: 66 years with 17 leap days.
  constexpr int64_t kSeconds1904To1970 = 2082844800;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() + kSeconds1904To1970;
}

} // namespace

// Masters, instances and style attributes are built from a reference to the axes. Members are
// initialised in the order the class declares them, not in the order written here, so the axes
// must be declared before those three.
TFontContainer::TFontContainer()
    : fFontId(platform::GetTickCount()),
      fEvents(std::make_unique<TFontContainerEventManager>(*this)),
      fCharacters(std::make_unique<TCharacterList>(*this)),
      fUniVarSequences(std::make_unique<TUniVarSequences>(*this)),
      fPalettes(std::make_unique<TPalettesList>()),
      fGlobalMetrics(std::make_unique<TGlobalMetrics>()),
      fGaspRanges(std::make_unique<TGaspRanges>()),
      fUnknownTables(std::make_unique<TUnknownTables>()),
      fHintingTables(std::make_unique<THintingTables>()),
      fFeatureSet(std::make_unique<TOpenTypeFeatureSet>(*this)),
      fTags(std::make_unique<TTagSettings>()),
      fLayerInstance(std::make_unique<TBaseLayerInstance>()),
      fVariationAxes(std::make_unique<TVariationAxes>()),
      fFontMasters(std::make_unique<TFontMasters>(*fVariationAxes)),
      fVarInstances(std::make_unique<TVarInstances>(*fVariationAxes)),
      fStyleAttributes(std::make_unique<TStyleAttributes>(*fVariationAxes)),
      fItemVariationStore(std::make_unique<TItemVariationStore>()),
      fVariableFonts(std::make_unique<TVFVariableFonts>()) {
  // The glyph layers need a default master from the start.
  fLayerInstance->SetLayer(fFontMasters->AddDefault());
}

TFontContainer::~TFontContainer() {
  // Characters and sequences refer to glyphs; glyphs to the masters and tags.
  fGlyphNameSearcher2.clear();
  fUniVarSequences->Clear();
  fCharacters->Clear();
  fDeletedCharacters.reset();
  fDeletedGlyphList.reset();
  fGlyphs.clear();
}

int32_t TFontContainer::UnitsPerEm() const { return fGlobalMetrics->UnitsPerEm; }

// --- Construction and clearing ----------------------------------------------------

void TFontContainer::ClearAll() {
  fFeatureSet->Clear(true);
  fPalettes->Clear();
  fCharacters->Clear();
  fUniVarSequences->Clear();
  fGaspRanges->Clear();
  fHintingTables->Clear();
  fUnknownTables->Clear();
  fGlyphNameSearcher2.clear();
  // The glyphs' layers refer to the masters: the glyphs go before them.
  fGlyphs.clear();
  fDirtyGlyphIndexes = false;
  // The current location lets go of the masters before they are freed.
  fLayerInstance->SetInstance(TVarTuple());
  fFontMasters->ClearFull();
  fVariationAxes->Clear();
  fVarInstances->Clear();
  fStyleAttributes->Clear();
  fVariableFonts->Clear();
  fTags->Reset();
  fItemVariationStore->Clear();
}

// Drops features, palettes, characters and variation sequences, but leaves the glyphs, masters and
// axes, unlike ClearAll.
void TFontContainer::Empty() {
  fFeatureSet->Clear(true);
  fPalettes->Clear();
  fCharacters->Clear();
  fUniVarSequences->Clear();
}

void TFontContainer::Init(bool aIsSymbol, int32_t aFontEmbedding) {
  BeginUpdate();
  try {
    ClearAll();
    // Set directly, not through SetIsSymbol: the character map is empty at this point, so there is
    // nothing to convert.
    fIsSymbol = aIsSymbol;
    // ClearAll has emptied the instances and masters, while the code below uses a default instance
    // and dereferences the default master.
    ForceDefaultInstance();
    TGlobalMetrics& metrics = *fGlobalMetrics;
    metrics.UnitsPerEm = 2048;
    metrics.FontRevision = {0, 1};
    metrics.Created = metrics.Modified = NowAsLongDateTime();
    metrics.FontEmbedding = aFontEmbedding;
    TVarInstance& instance = GetDefaultVarInstance();
    instance.Panose = aIsSymbol ? kSymbolPanose : kLatinTextPanose;
    if (aIsSymbol)
      metrics.CodePageRange1 = 0x80000000;
    metrics.VendID = "QV  ";
    TFontMaster& master = *fFontMasters->DefaultMaster();
    // Must be the first glyph added: AddGlyph numbers by the current count, so .notdef gets index
    // 0, where OpenType expects it.
    TGlyphContainer& notdef = AddGlyph("");
    notdef.SetName(".notdef");
    TGlyphLayerMaster& notdefLayer = notdef.Layers().ForceMaster(master, false);
    notdefLayer.Outline().AddMissingGlyphOutlines(1024, 1280, 180);
    notdefLayer.Metrics().InitSB(32, 32);
    TGlyphContainer& space = AddGlyph("");
    space.SetName("space");
    TOutlineMetrics& spaceMetrics = space.Layers().ForceMaster(master, false).Metrics();
    spaceMetrics.InitMetrics(0, 550, false);
    if (aIsSymbol)
      fCharacters->Add(0xF020, space.GlyphIndex());
    else {
      // The space and the no-break space share one glyph, whose code-point list then holds both
      // 0x20 and 0xA0.
      fCharacters->Add(0x20, space.GlyphIndex());
      fCharacters->Add(0xA0, space.GlyphIndex());
    }
    metrics.FontName.SetDefaultName("New Font");
    instance.NameTypographicSubfamily.SetDefaultName("Regular");
    fGaspRanges->AddGaspRange(0xFFFF, 10);
    // Range 0 is the one added just above, since ClearAll emptied the list.
    master.Metrics().SetGasp(0, 0xFFFF);
  } catch (...) {
    // The bracket has to close on failure too. Otherwise the count would stay above zero and later
    // edits would never be dispatched.
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

std::unique_ptr<TGlyphContainer> TFontContainer::CreateTempGlyph() {
  // Not entered in fGlyphs, so the whole-font walks do not meet it; the index -1 sets it apart
  // from listed glyphs, which count from 0. The caller owns it.
  return std::make_unique<TGlyphContainer>(*this, std::string(), -1);
}

// --- Update bracket -------------------------------------------------------------------

void TFontContainer::BeginUpdate() {
  // Only the outermost bracket makes the lists, so nested brackets collect into the same ones.
  if (fUpdateCount == 0) {
    fDeletedGlyphList = std::make_unique<std::vector<std::unique_ptr<TGlyphContainer>>>();
    fDeletedCharacters = std::make_unique<std::vector<std::unique_ptr<TCharacterContainer>>>();
  }
  ++fUpdateCount;
  fIsUpdating = true;
}

void TFontContainer::EndUpdate(bool aDispatch) {
  // An EndUpdate without a matching BeginUpdate does nothing.
  if (fUpdateCount == 0)
    return;
  if (--fUpdateCount > 0)
    return;
  // Moving the lists out leaves the members null, so from here on RemoveCharacter raises an error
  // unless a new bracket is opened.
  std::unique_ptr<std::vector<std::unique_ptr<TGlyphContainer>>> deletedGlyphs = std::move(fDeletedGlyphList);
  std::unique_ptr<std::vector<std::unique_ptr<TCharacterContainer>>> deletedCharacters =
      std::move(fDeletedCharacters);
  // Whatever the listeners do, the bracket closes: states reset, the deleted
  // glyphs freed (after the characters that point at them).
  struct TClose {
    TFontContainer& Font;
    std::unique_ptr<std::vector<std::unique_ptr<TGlyphContainer>>>& Glyphs;
    std::unique_ptr<std::vector<std::unique_ptr<TCharacterContainer>>>& Characters;
    // Runs on each way out below: the return without dispatch, an exception from a listener, and
    // the normal end.
    ~TClose() {
      for (const auto& glyph : Font.fGlyphs)
        glyph->ResetStates();
      Characters.reset();
      Glyphs.reset();
      Font.fIsUpdating = false;
    }
  } close{*this, deletedGlyphs, deletedCharacters};

  // Declared after the closing object and so destroyed before it: the list is gone by the time its
  // glyphs are freed.
  TGlyphListEx deleted;
  // Nothing that outlives the bracket may point at a glyph about to be
  // freed: mappings, variation sequences, colour layers and anchors let go first.
  if (std::any_of(fGlyphs.begin(), fGlyphs.end(), [](const auto& g) { return g->States.Contains(gsDeletePending); })) {
    fCharacters->DeleteMarkedGlyphs();
    fFeatureSet->GlyphAnchors().DeleteMarkedGlyphs();
    fUniVarSequences->DeleteMarkedGlyphs();
    RemoveDeletedGlyphsFromColor();
  }
  // Backwards, so that erasing does not shift glyphs still to be visited. It also means the
  // removed glyphs are collected from the highest index down.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fGlyphs[size_t(i)]->States.Contains(gsDeletePending)) {
      deletedGlyphs->push_back(std::move(fGlyphs[size_t(i)]));
      fGlyphs.erase(fGlyphs.begin() + i);
      fDirtyGlyphIndexes = true;
    }
  for (const auto& glyph : *deletedGlyphs)
    deleted.Add(*glyph);
  // Renumbered before the dispatch, so listeners see indexes that match the list without the
  // deleted glyphs.
  UpdateIndexes();
  // The fHave flags stay set for a later dispatch, but the glyphs' states are reset by the closing
  // object, so glyph changes made in this bracket are not reported afterwards.
  if (!aDispatch)
    return;
  fEvents->BeginDispatch();
  try {
    ProcessChanges(deleted);
  } catch (...) {
    fEvents->EndDispatch();
    throw;
  }
  fEvents->EndDispatch();
}

void TFontContainer::AddListener(std::shared_ptr<IFontContainerEventListener> aListener) {
  fEvents->AddListener(std::move(aListener));
}

void TFontContainer::RemoveListener(const IFontContainerEventListener* aListener) {
  fEvents->RemoveListener(aListener);
}

void TFontContainer::ProcessChanges(TGlyphListEx& aDeleted) {
  // Sent before the other events and before any recalculation.
  if (aDeleted.Count() > 0)
    fEvents->DispatchGlyphsDeleted(aDeleted);
  TGlyphListEx inserted, changed, propertyChanged, selectionChanged;
  bool updateUsage = aDeleted.Count() > 0 || fHaveEncodingChanged || fHaveValidationChanged ||
                     fHaveOpenTypeFeaturesChanged;
  bool autoAttach = aDeleted.Count() > 0 || fHaveOpenTypeFeaturesChanged;
  bool recalcType = false;
  // This walk decides how much has to be refreshed. A new glyph asks for usage flags and types, an
  // outline change for usage flags and attachment, and a property or anchor change for all three.
  for (const auto& glyph : fGlyphs) {
    const TLayerStates combined = glyph->Layers().CalcCombinedStates();
    if (glyph->States.Contains(gsNew))
      updateUsage = recalcType = true;
    if (glyph->States.Contains(gsPropertyChanged) || glyph->States.Contains(gsAnchorChanged))
      updateUsage = autoAttach = recalcType = true;
    if (combined.Contains(lsOutlineChanged))
      updateUsage = autoAttach = true;
  }
  if (updateUsage) {
    UpdateUsageFlags(recalcType);
    for (const auto& glyph : fGlyphs)
      glyph->HasChangedDependancy();
    if (autoAttach) {
      // Raised by hand so that a bracket opened while attaching counts as nested. Its EndUpdate
      // then returns early instead of starting another dispatch from inside this one.
      ++fUpdateCount;
      try {
        ProcessAutoAttach();
      } catch (...) {
        --fUpdateCount;
        throw;
      }
      --fUpdateCount;
    }
  }
  for (const auto& glyph : fGlyphs) {
    TGlyphContainer& g = *glyph;
    const TColorGlyphs* colors = g.MadeColorGlyphs();
    const bool memberChanges = (colors && colors->HasMemberChanges()) || g.Layers().HasMemberChanges();
    // Calculated again, because the attachment above may have changed layers since the first walk.
    const TLayerStates combined = g.Layers().CalcCombinedStates();
    // A new glyph is reported as inserted and not as changed as well, though its selection change
    // may still be reported.
    if (g.States.Contains(gsNew))
      inserted.Add(g);
    else {
      if (memberChanges || combined.Contains(lsOutlineChanged)) {
        // Dropped before the events go out, so that a listener does not get an instance built from
        // the former outline.
        g.Layers().InvalidateInstance();
        changed.Add(g);
      } else if (g.States.Contains(gsAnchorChanged))
        changed.Add(g);
      if (g.States.Contains(gsPropertyChanged) || g.States.Contains(gsTagChanged))
        propertyChanged.Add(g);
    }
    if (combined.Contains(lsSelectionChanged) || g.States.Contains(gsAnchorSelectionChanged))
      selectionChanged.Add(g);
  }
  TFontChangeStates changes;
  if (fHaveOptionsChanged)
    changes.Include(fsOptions);
  if (fHaveSettingsChanged)
    changes.Include(fsSettings);
  if (fHaveGlyphIndexesChanged)
    changes.Include(fsIndexes);
  if (fHaveEncodingChanged)
    changes.Include(fsEncoding);
  if (fHaveOpenTypeFeaturesChanged)
    changes.Include(fsOpenTypeFeatures);
  if (fHaveValidationChanged)
    changes.Include(fsValidation);
  if (fHaveMastersChanged) {
    // Changed masters or axes count as changed settings too, so a listener that watches only
    // fsSettings still hears of them.
    changes.Include(fsMasters);
    changes.Include(fsSettings);
  }
  if (fHaveAxesChanged) {
    changes.Include(fsAxes);
    changes.Include(fsSettings);
  }
  // Cleared before the events go out: a flag set by a listener belongs to the next dispatch and
  // must not be wiped after the call.
  fHaveOptionsChanged = fHaveSettingsChanged = fHaveGlyphIndexesChanged = fHaveEncodingChanged = false;
  fHaveOpenTypeFeaturesChanged = fHaveMastersChanged = fHaveAxesChanged = fHaveValidationChanged = false;
  if (!changes.Empty())
    fEvents->DispatchFontChanged(changes);
  if (inserted.Count() > 0)
    fEvents->DispatchGlyphsInserted(inserted);
  if (changed.Count() > 0)
    fEvents->DispatchGlyphsChanged(changed);
  if (propertyChanged.Count() > 0)
    fEvents->DispatchGlyphPropertiesChanged(propertyChanged);
  if (selectionChanged.Count() > 0)
    fEvents->DispatchGlyphOutlineSelectionChanged(selectionChanged);
  if (fHaveGlyphSelectionChanged) {
    fHaveGlyphSelectionChanged = false;
    fEvents->DispatchGlyphSyncSelection();
  }
}

// --- Change flags ----------------------------------------------------------------------

void TFontContainer::OpenTypeFeaturesChanged() {
  fHaveOpenTypeFeaturesChanged = true;
  // Feature changes take the whole path of an axis change, so listeners get fsAxes and fsSettings
  // along with fsOpenTypeFeatures.
  AxesChanged();
}

void TFontContainer::AxesChanged() {
  fHaveAxesChanged = true;
  InvalidateVariations();
  UpdateAxesValues();
}

void TFontContainer::MastersChanged() {
  fHaveMastersChanged = true;
  // The current location follows the default master, which may be a different object now. Without
  // a default master the former layer is kept.
  if (TFontMaster* master = fFontMasters->DefaultMaster())
    fLayerInstance->SetLayer(*master);
  InvalidateVariations();
  UpdateAxesValues();
}

// Refreshes like MastersChanged but sets no flag, so this call by itself leads to no font-wide
// change event.
void TFontContainer::MastersLocationChanged() {
  InvalidateVariations();
  UpdateAxesValues();
}

void TFontContainer::ClearValidationIssues() {
  fHaveValidationChanged = true;
  ForEachGlyph([](TGlyphContainer& g) { g.HasValidationIssues = false; });
}

void TFontContainer::ItalicAngleChanged() {
  ForEachGlyph([](TGlyphContainer& g) {
    for (int32_t i = 0; i < g.Layers().Count(); ++i)
      g.Layers().Items(i).Outline().Changed();
  });
}

void TFontContainer::GlyphIndexesChanged() {
  fDirtyGlyphIndexes = true;
  fHaveGlyphIndexesChanged = true;
  if (fUpdateCount > 0)
    return;
  // Outside a bracket the listeners hear of it at once.
  BeginUpdate();
  EndUpdate(true);
}

// --- Whole-font passes ------------------------------------------------------------------

void TFontContainer::InvalidateVariations() {
  fFontMasters->InvalidateInstance();
  ForEachGlyph([](TGlyphContainer& g) {
    g.Layers().InvalidateInstance();
    g.Layers().InvalidateCompatibility();
  });
}

void TFontContainer::CalcCombinedStates() {
  ForEachGlyph([](TGlyphContainer& g) { g.Layers().CalcCombinedStates(); });
}

void TFontContainer::ClearFlags(TGlyphContainerFlags aFlags) {
  ForEachGlyph([aFlags](TGlyphContainer& g) {
    // An empty set is a request to clear the glyph's flags through its own ClearFlags; otherwise
    // only the given flags are left.
    if (aFlags.Empty())
      g.ClearFlags();
    else
      g.DoFlagChange({}, aFlags);
  });
}

void TFontContainer::ClearReferences() {
  ForEachGlyph([](TGlyphContainer& g) { g.ClearReferences(); });
}

void TFontContainer::ClearAnchorSelections() {
  ForEachGlyph([](TGlyphContainer& g) { g.AnchorSelection().Clear(); });
}

void TFontContainer::ClearColorGlyphs() {
  ForEachGlyph([](TGlyphContainer& g) { g.ClearColorGlyphs(); });
}

void TFontContainer::ClearGlyphNames() {
  ForEachGlyph([](TGlyphContainer& g) { g.SetName(""); });
}

void TFontContainer::InitOTTypeCalc(bool aRecalcOTType) {
  // The bracket lets the name lookups made by the glyphs share one index. The catch is needed
  // because an unbalanced count would keep later brackets from renewing that index.
  BeginFastGlyphNameSearch();
  try {
    ForEachGlyph([aRecalcOTType](TGlyphContainer& g) { g.InitOTTypeCalc(aRecalcOTType); });
  } catch (...) {
    EndFastGlyphNameSearch();
    throw;
  }
  EndFastGlyphNameSearch();
}

void TFontContainer::InitCompositeConnections() {
  // The connections of the whole font are made before the first recursion check, because a
  // composite may use glyphs that come later in the list.
  ForEachGlyph([](TGlyphContainer& g) {
    for (int32_t i = 0; i < g.Layers().Count(); ++i)
      g.Layers().Items(i).Outline().InitCompositeConnections();
  });
  // A glyph's recursion check clears only its own outline, so its loading
  // state may end in the same walk.
  ForEachGlyph([](TGlyphContainer& g) {
    // HasComponents is asked again on each pass, so the walk ends once the recursion check has
    // left the glyph without components.
    for (int32_t i = 0; g.Layers().HasComponents() && i < g.Layers().Count(); ++i)
      g.Layers().Items(i).FixCompositeRecursion();
    g.ChangeStates({}, {gsLoading});
  });
}

void TFontContainer::UpdateUsageFlags(bool aRecalcOTType) {
  fFeatureSet->MarkGlyphFlags(aRecalcOTType);
  UpdateGlyphMemberFlags();
}

void TFontContainer::UpdateGlyphMemberFlags() {
  // Clearing is a walk of its own. Merged with the next one, it could wipe a flag that an earlier
  // glyph's update had just set on a later glyph.
  ForEachGlyph([](TGlyphContainer& g) { g.DoFlagChange({}, {gfIsCompositeGlyphMember, gfIsColorGlyphMember, gfUVS}); });
  ForEachGlyph([](TGlyphContainer& g) { g.UpdateGlyphMemberFlags(); });
  for (int32_t i = 0; i < fUniVarSequences->Count(); ++i)
    if (TGlyphContainer* glyph = fUniVarSequences->Items(i).Glyph)
      glyph->DoFlagChange({gfUVS}, {});
}

void TFontContainer::ChangeAllStates(TGlyphContainerStates aEnter, TGlyphContainerStates aLeave) {
  ForEachGlyph([&](TGlyphContainer& g) { g.ChangeStates(aEnter, aLeave); });
}

void TFontContainer::SetAutoUpdateLinkedMetrics(bool aValue) {
  if (aValue == fAutoUpdateLinkedMetrics)
    return;
  fAutoUpdateLinkedMetrics = aValue;
  // Switching off only stores the value; switching on brings the whole font up to date at once.
  if (!aValue)
    return;
  BeginUpdate();
  try {
    // ProcessLinkedMetrics passes over glyphs that are not in gsChanging, so entering it for all
    // of them is what makes this a full pass.
    ChangeAllStates({gsChanging}, {gsAutoAttachProcessed, gsProcessedLinkedMetrics});
    BeginFastGlyphNameSearch();
    try {
      ProcessLinkedMetrics();
    } catch (...) {
      EndFastGlyphNameSearch();
      throw;
    }
    EndFastGlyphNameSearch();
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

void TFontContainer::ProcessAutoAttach() {
  // Flags and processed states from the previous run go first, or glyphs handled then would still
  // count as done.
  fFeatureSet->GlyphAnchors().ClearInternalFlags();
  ChangeAllStates({gsChanging}, {gsAutoAttachProcessed, gsProcessedLinkedMetrics});
  BeginFastGlyphNameSearch();
  try {
    ForEachGlyph([](TGlyphContainer& g) {
      // Members are repositioned just for glyphs where AutoAttach reports true.
      if (g.AutoAttach())
        g.DoPositionGlyphMembers();
    });
    // Comes after the attachment of all glyphs and uses the gsChanging states entered above.
    if (fAutoUpdateLinkedMetrics)
      ProcessLinkedMetrics();
  } catch (...) {
    EndFastGlyphNameSearch();
    throw;
  }
  EndFastGlyphNameSearch();
}

void TFontContainer::ProcessLinkedMetrics() {
  // Glyphs settle in dependency order: a composite waits until the glyphs it
  // uses have settled. Glyphs in a cycle never settle and end the loop.
  // Settling marks no glyph changing, so after the first walk only the
  // glyphs that waited need another look (in font order, as before).
  std::vector<TGlyphContainer*> waiting;
  auto settle = [&](TGlyphContainer& g) {
    if (!g.States.Contains(gsChanging))
      return false;
    // A glyph that waits keeps gsChanging, and through that the glyphs depending on it wait as
    // well.
    if (g.Layers().HasChangingDependancy().Contains(gsChanging)) {
      waiting.push_back(&g);
      return false;
    }
    g.UpdateLinkedMetrics(g.HasMemberChanges());
    g.MarkChanged();
    return true;
  };
  bool settled = false;
  for (const auto& glyph : fGlyphs)
    settled = settle(*glyph) || settled;
  // With a composite at 0 that uses glyph 1, the first walk queues 0 and settles 1, and the second
  // settles 0. A walk that settles nothing ends the loop, which is how glyphs in a cycle are left
  // behind.
  while (settled && !waiting.empty()) {
    std::vector<TGlyphContainer*> walk;
    // Swapped out because settle appends to the waiting list, which would upset a loop running
    // over that same vector.
    walk.swap(waiting);
    settled = false;
    for (TGlyphContainer* g : walk)
      settled = settle(*g) || settled;
  }
}

void TFontContainer::UpdateIndexes() {
  // The flag makes repeated calls cheap, so callers need not know whether the list has changed.
  if (!fDirtyGlyphIndexes)
    return;
  fDirtyGlyphIndexes = false;
  for (int32_t i = 0; i < Count(); ++i)
    fGlyphs[size_t(i)]->SetGlyphIndex(i);
}

// --- Palettes and symbol mapping ------------------------------------------------------------

int32_t TFontContainer::PaletteColorsCount() const { return fPalettes->Count() > 0 ? fPalettes->Items(0).Count() : 0; }

// Tests a colour entry, not the number of a palette: with four colours in the first palette, 0 to
// 3 and 0xFFFF pass. Unlike ValidEntryIndex, it accepts 0xFFFF even without palettes.
bool TFontContainer::ValidPaletteId(int32_t aPaletteIndex) const {
  return (aPaletteIndex >= 0 && aPaletteIndex < PaletteColorsCount()) || aPaletteIndex == kForegroundPaletteEntry;
}

int32_t TFontContainer::ColorPaletteIndex() {
  // The setter stores any value, so the check is made on reading. An index left over from a
  // removed palette falls back to 0, which is also the answer when there are no palettes.
  if (!fPalettes->ValidIndex(fColorPaletteIndex))
    fColorPaletteIndex = 0;
  return fColorPaletteIndex;
}

void TFontContainer::SetColorPaletteIndex(int32_t aValue) {
  if (aValue == fColorPaletteIndex)
    return;
  fColorPaletteIndex = aValue;
  BeginUpdate();
  FontSettingsChanged();
  EndUpdate(true);
}

int32_t TFontContainer::ColorPaletteEntryIndex() {
  // Repaired on reading as well. Without palettes no entry is valid, so even the foreground entry
  // 0xFFFF is replaced by 0.
  if (!fPalettes->ValidEntryIndex(fColorPaletteEntryIndex))
    fColorPaletteEntryIndex = 0;
  return fColorPaletteEntryIndex;
}

void TFontContainer::SetColorPaletteEntryIndex(int32_t aValue) { fColorPaletteEntryIndex = aValue; }

void TFontContainer::SetIsSymbol(bool aValue) {
  if (aValue == fIsSymbol)
    return;
  fIsSymbol = aValue;
  fHaveGlyphIndexesChanged = true;
  // Removed mappings go to the bracket's deleted characters: outside one
  // the setter opens its own, and the flags wait for the next dispatch.
  const bool ownBracket = fUpdateCount == 0;
  if (ownBracket)
    BeginUpdate();
  // Backwards, because RemoveCharacter takes the entry out of the list being walked.
  for (int32_t i = fCharacters->Count() - 1; i >= 0; --i) {
    TCharacterContainer& entry = fCharacters->GetItem(i);
    const int64_t cp = entry.Codepoint();
    const int32_t converted = aValue ? UnicodeToSymbolCode(static_cast<int32_t>(cp))
                                     : SymbolCodeToUnicode(static_cast<int32_t>(cp));
    // A code point without a counterpart in the other encoding loses its mapping.
    if (converted > 0)
      entry.SetCodepoint(converted);
    else
      RemoveCharacter(entry);
  }
  fHaveEncodingChanged = true;
  // Sorted explicitly: SetCodepoint changed entries in place while the list may still be flagged
  // as sorted, and then RemoveDuplicates would not sort by itself. Duplicates arise when a
  // converted code point meets one already in the list.
  fCharacters->SortByCodepoint();
  fCharacters->RemoveDuplicates();
  if (ownBracket)
    EndUpdate(false);
}

void TFontContainer::RemoveCharacter(TCharacterContainer& aCharacterContainer) {
  // The list of deleted characters exists only inside a bracket.
  if (!fDeletedCharacters)
    RaiseError("A character mapping is removed only inside an update bracket");
  // Takes the code point out of the glyph's list right away. The entry then holds a negative code
  // point, so its destructor at the end of the bracket no longer touches the glyph.
  aCharacterContainer.SetCodepoint(-1);
  if (std::unique_ptr<TCharacterContainer> entry = fCharacters->Extract(aCharacterContainer))
    fDeletedCharacters->push_back(std::move(entry));
}

void TFontContainer::ConvertToSymbolEx() {
  // Returns early for a font that is symbol already, but the loop below still rewrites the class
  // values of all instances.
  SetIsSymbol(true);
  for (int32_t i = 0; i < fVarInstances->Count(); ++i) {
    fVarInstances->Items(i).Panose = kSymbolPanose;
    fVarInstances->Items(i).FamilyClass = 0x0C00;
  }
}

void TFontContainer::ConvertToUnicodeEx() {
  SetIsSymbol(false);
  for (int32_t i = 0; i < fVarInstances->Count(); ++i) {
    fVarInstances->Items(i).Panose = kLatinTextPanose;
    fVarInstances->Items(i).FamilyClass = 0;
  }
}

// --- Drawing helpers ----------------------------------------------------------------------

void TFontContainer::InitOutlineDrawOptions(TOutlineDrawOptions& aOutlineDrawOptions, int32_t aCurrentPPI,
                                            TGlyphDrawMode aGlyphDrawMode, TGlyphOutlineMode aGlyphOutlineMode,
                                            bool aFilledOutline, bool aInEditor) {
  ::qv::fontengine::InitOutlineDrawOptions(aOutlineDrawOptions, aCurrentPPI);
  aOutlineDrawOptions.GlyphDrawMode = aGlyphDrawMode;
  aOutlineDrawOptions.GlyphOutlineMode = aGlyphOutlineMode;
  aOutlineDrawOptions.FillOutline = aFilledOutline;
  aOutlineDrawOptions.PaletteIndex = ColorPaletteIndex();
  if (aGlyphOutlineMode == gomFMX_OpenContours) {
    // With 2048 units per em, k is 16 in the editor and 8 elsewhere; at 192 PPI these become 32
    // and 16. Below 128 or 256 units the division gives 0, and the lower bound of 1 keeps the
    // stroke visible.
    const int32_t k = UnitsPerEm() / (aInEditor ? 128 : 256);
    aOutlineDrawOptions.StrokeWidth = static_cast<float>(std::max<int64_t>(1, MulDivRound(k, aCurrentPPI, 96)));
  }
}

TGlyphOutlineMode TFontContainer::OutlineMode(TOpenContours aOpenContours, int32_t aGlyphOutlineFillMode) {
  if (aOpenContours == ocSingleStroke || aOpenContours == ocDoubleStroke)
    return gomFMX_OpenContours;
  return aGlyphOutlineFillMode != 0 ? gomFMX_Alternate : gomFMX_Winding;
}

double TFontContainer::GetSafeLineHeight(const TVariationMetrics& aActiveMetrics) const {
  const double height = aActiveMetrics.Value("hcla") - aActiveMetrics.Value("hcld");
  // A height below a tenth of the em, negative included, is replaced by the em: at 1000 units per
  // em, 50 becomes 1000 while 100 is kept.
  return height < 0.1 * UnitsPerEm() ? UnitsPerEm() : height;
}

int32_t TFontContainer::GetSafeLineWidth(const TVariationMetrics& aActiveMetrics) const {
  double d = aActiveMetrics.Value("vasc") - aActiveMetrics.Value("vdsc");
  if (d < 0.1 * UnitsPerEm())
    d = UnitsPerEm();
  // A fifth is added to the extent: metrics that are all zero at 1000 units per em give 1200.
  return static_cast<int32_t>(RoundToInt(1.2 * d));
}

std::string TFontContainer::DisplayName() {
  std::string name(Trim(fGlobalMetrics->FontName.DefaultName()));
  const std::string style = GetDefaultVarInstance().StyleName.DefaultName();
  // The style of a variable font is left out, since the name stands for the whole range of
  // instances.
  if (!IsVariable() && style != "Regular")
    name += " " + std::string(Trim(style));
  // Trimmed again for the joining space: an empty style would leave it at the end, and an empty
  // font name would put it in front, so "" with "Bold" gives "Bold".
  name = std::string(Trim(name));
  return name.empty() ? "Font" : name;
}

void TFontContainer::DoProgress(std::string_view aActivity, int32_t aPercentage) {
  if (OnProgress)
    OnProgress(*this, aActivity, aPercentage, false);
}

// --- The glyph list ------------------------------------------------------------------------------

TGlyphContainer& TFontContainer::Glyphs(int32_t aIndex) const { return OwnedItemAt(fGlyphs, aIndex); }

TGlyphContainer& TFontContainer::AddGlyph(std::string_view aName) {
  // The count is taken before the glyph goes in, so it equals the glyph's position. The glyph
  // lives on the heap, so the returned reference survives growth of the list.
  fGlyphs.push_back(std::make_unique<TGlyphContainer>(*this, std::string(aName), Count()));
  return *fGlyphs.back();
}

TGlyphContainer* TFontContainer::FindGlyph(std::string_view aName) {
  // Stays null when the search finds no glyph of that name.
  TGlyphContainer* glyph = nullptr;
  GlyphByNameEx(aName, nullptr, glyph);
  return glyph;
}

// The index of names is made by the first search inside the bracket (see
// GlyphByNameEx): many brackets never look a name up.
void TFontContainer::BeginFastGlyphNameSearch() {
  // Nested brackets share the index of the outermost one.
  if (fFastGlyphNameSearchCount++ > 0)
    return;
  // Indexes are put in order first, so that searches inside the bracket do not work with outdated
  // ones.
  UpdateIndexes();
  fGlyphNameSearcher2.clear();
}

void TFontContainer::EndFastGlyphNameSearch() {
  // A surplus call leaves the count at zero instead of making it negative, which would upset the
  // next Begin.
  if (fFastGlyphNameSearchCount > 0)
    --fFastGlyphNameSearchCount;
  if (fFastGlyphNameSearchCount == 0)
    fGlyphNameSearcher2.clear();
}

// --- Masters and instances ------------------------------------------------------------------------

void TFontContainer::MoveCompositeMembers(TGlyphContainer& aMember, double aDiffX) {
  for (const auto& glyph : fGlyphs)
    if (TGlyphLayerMaster* layer = glyph->Layers().DefaultMaster())
      layer->Outline().MoveGlyph(&aMember, aDiffX, 0);
}

TOutlineGlyph& TFontContainer::Glyph(int32_t aGlyphIndex) { return Glyphs(aGlyphIndex); }

TOutlineGlyph* TFontContainer::GlyphByName(std::string_view aName) { return FindGlyph(aName); }

} // namespace qv::fontengine
