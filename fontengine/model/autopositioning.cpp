/*
 * Lays out the members of a composite glyph on its master layers as if they were shaped text, then
 * sets the layers' widths and the composite's own anchors. DoPositionGlyphMembers first has
 * PrepareAutoAttach give the needed masters the same component list, then walks the members once,
 * keeping a pen state per layer. Spacing glyphs advance the pen and hand their anchors to the
 * composite; marks that follow are placed against those copied anchors, so the member order
 * matters. TFontAutoPositionLayout answers the layout questions from the font's glyph anchors and
 * a small kerning run.
 */
#include "fontengine/model/autopositioning.h"

#include "fontengine/base/unicodenames.h"
#include "fontengine/geometry/compositemember.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/glyphnameparsing.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/shaping/glyphrun.h"

#include <vector>

namespace qv::fontengine {

// --- The font's own layout model --------------------------------------------------------------------

void TFontAutoPositionLayout::CollectMasters(TGlyphContainer& aGlyph, TFontMasterReferenceList& aMasters) {
  fFont.FeatureSet().GlyphAnchors().CollectMasters(aGlyph, aMasters);
}

namespace {
// Slot 0 of the instance, copied; false when it is not defined.
bool FirstAnchor(const TVarAnchorLayerInstance& aInstance, TOTGPOSAnchor& aAnchor) {
  // Cleared first, so a false result leaves a default anchor and not the caller's old value. The
  // copy means that no pointer into the instance is kept.
  aAnchor = TOTGPOSAnchor();
  TOTGPOSAnchor* found = nullptr;
  if (!aInstance.Anchors().ValidAnchor(0, found))
    return false;
  aAnchor = *found;
  return true;
}
} // namespace

TFontMaster* TFontAutoPositionLayout::MasterOf(const TBaseLayer& aLayer) const {
  TFontMaster* master = nullptr;
  // Null for an interpolated location or a master the font does not list; the Assign methods below
  // then do nothing.
  return aLayer.IsMaster() && fFont.FontMasters().FindByLayer(aLayer, master) ? master : nullptr;
}

TGlyphAnchors& TFontAutoPositionLayout::Anchors() const { return fFont.FeatureSet().GlyphAnchors(); }

TAnchorClass* TFontAutoPositionLayout::ClassOf(int32_t aAnchorClass) const {
  return aAnchorClass < 0 ? nullptr : fFont.FeatureSet().AnchorClasses().FindClassByIndex(aAnchorClass);
}

bool TFontAutoPositionLayout::EntryAnchor(TGlyphContainer& aGlyph, const TBaseLayer& aLayer, TOTGPOSAnchor& aAnchor) {
  return FirstAnchor(*Anchors().InstanceNeededEntry(aGlyph, &aLayer), aAnchor);
}

bool TFontAutoPositionLayout::ExitAnchor(TGlyphContainer& aGlyph, const TBaseLayer& aLayer, TOTGPOSAnchor& aAnchor) {
  return FirstAnchor(*Anchors().InstanceNeededExit(aGlyph, &aLayer), aAnchor);
}

bool TFontAutoPositionLayout::ClassAnchor(TGlyphContainer& aGlyph, int32_t aAnchorClass, bool aMark,
                                          const TBaseLayer& aLayer, TOTGPOSAnchor& aAnchor) {
  TAnchorClass* anchorClass = ClassOf(aAnchorClass);
  if (!anchorClass) {
    aAnchor = TOTGPOSAnchor();
    return false;
  }
  return FirstAnchor(*Anchors().InstanceNeededEx(aGlyph, anchorClass, aMark, &aLayer), aAnchor);
}

TOTGPOSAnchor* TFontAutoPositionLayout::FindAnchor(TGlyphContainer& aGlyph, int32_t aAnchorClass, bool aMark,
                                                   int32_t aComponent, const TBaseLayer& aLayer) {
  TAnchorClass* anchorClass = ClassOf(aAnchorClass);
  return anchorClass ? Anchors().FindAnchor(aGlyph, *anchorClass, &aLayer, aComponent, aMark) : nullptr;
}

TOTGPOSAnchor& TFontAutoPositionLayout::ForceAnchor(TGlyphContainer& aGlyph, int32_t aAnchorClass, bool aMark,
                                                    int32_t aComponent, const TBaseLayer& aLayer) {
  TAnchorClass* anchorClass = ClassOf(aAnchorClass);
  TFontMaster* master = MasterOf(aLayer);
  if (!anchorClass || !master) {
    // The scratch anchor is shared and reset here, so values written through an earlier reference
    // do not leak into this call, and that earlier reference sees the reset.
    fScratch = TOTGPOSAnchor();
    return fScratch;
  }
  return Anchors().ForceAnchor(aGlyph, *anchorClass, master, aComponent, aMark);
}

int32_t TFontAutoPositionLayout::GetBestMarkAnchorClass(int64_t, TGlyphContainer& aBase, TGlyphContainer& aMark) {
  TAnchorClass* anchorClass = Anchors().GetBestMarkAnchorClass(&aBase, &aMark);
  return anchorClass ? fFont.FeatureSet().AnchorClasses().IndexOf(anchorClass) : -1;
}

void TFontAutoPositionLayout::AssignKnownBaseMarks(TGlyphContainer& aComposite, TGlyphContainer& aMember,
                                                   int32_t aComponent, const TBaseLayer& aLayer, int32_t aDx,
                                                   int32_t aDy) {
  // The glyph anchors take the source member before the composite, the reverse of this interface's
  // order.
  if (TFontMaster* master = MasterOf(aLayer))
    Anchors().AssignKnownBaseMarks(aMember, aComposite, *master, aDx, aDy, aComponent);
}

void TFontAutoPositionLayout::AssignKnownMarkMarks(TGlyphContainer& aComposite, TGlyphContainer& aMember,
                                                   int32_t aComponent, int32_t aAnchorClass) {
  if (TAnchorClass* anchorClass = ClassOf(aAnchorClass))
    Anchors().AssignKnownMarkMarksCool(aMember, aComposite, aComponent, *anchorClass);
}

void TFontAutoPositionLayout::AssignKnownCursiveEntry(TGlyphContainer& aComposite, TGlyphContainer& aMember,
                                                      const TBaseLayer& aLayer, int32_t aDx, int32_t aDy) {
  if (TFontMaster* master = MasterOf(aLayer))
    Anchors().AssignKnownCursiveEntry(aMember, aComposite, *master, aDx, aDy);
}

void TFontAutoPositionLayout::AssignKnownCursiveExit(TGlyphContainer& aComposite, TGlyphContainer& aMember,
                                                     const TBaseLayer& aLayer, int32_t aDx, int32_t aDy) {
  if (TFontMaster* master = MasterOf(aLayer))
    Anchors().AssignKnownCursiveExit(aMember, aComposite, *master, aDx, aDy);
}

bool TFontAutoPositionLayout::KernPair(TGlyphContainer& aFirst, TGlyphContainer& aSecond, const TBaseLayer& aLayer,
                                       int32_t& aXAdvance, int32_t& aXPlacement) {
  // Zeroed before the early returns, so a false result comes with both values at 0.
  aXAdvance = aXPlacement = 0;
  TGlyphRun run(fFont);
  run.AddGlyph(aFirst, aLayer);
  run.AddGlyph(aSecond, aLayer);
  run.Prepare(2000);
  // The values are read by position, so the pair must have stayed together as one run of two
  // glyphs.
  if (run.Count() != 1 || run.Items(0).Count() != 2)
    return false;
  TOpenTypeFeatureTagRecList tags;
  tags.AddKernFeature();
  try {
    fFont.FeatureSet().ApplyToRun(run.Items(0), tags, 0, false);
  } catch (const std::exception&) {
    // A pair that cannot be shaped keeps what was applied so far.
  }
  // Applying features can change the number of glyphs, so the first one is checked again before it
  // is read.
  if (run.Items(0).Count() < 1)
    return false;
  aXAdvance = run.Items(0).Items(0).XAdvance();
  aXPlacement = run.Items(0).Items(0).XPlacementVal();
  return true;
}

// --- Positioning ------------------------------------------------------------------------------------------

namespace {

TGlyphContainer* MemberGlyph(TOutlineElements& aElements, int32_t aIndex, TCompositeMember*& aMember) {
  TOutlineComponent* component = nullptr;
  aMember = nullptr;
  if (!aElements.ElementAsComponent(aIndex, component))
    return nullptr;
  // The member is handed out even when its glyph is not a TGlyphContainer and the result is null.
  aMember = &component->Component();
  return dynamic_cast<TGlyphContainer*>(aMember->GetGlyph());
}

int32_t AdvanceAt(TGlyphContainer& aGlyph, const TBaseLayer& aLayer) {
  return aGlyph.Layers().InstanceNeededEx(aLayer)->Layer().Metrics().IntValueAW();
}

int32_t RoundTiesEven(double aValue) { return int32_t(RoundToInt(aValue)); }

} // namespace

// Matches the layers to the masters that the main outline or the anchors need: other layers are
// removed, missing ones created, and the non-default ones refilled with the main layer's
// components. Afterwards member j means the same component on the refilled layers, which the
// positioning relies on.
void TGlyphLayers::PrepareAutoAttach(IAutoPositionLayout* aLayout) {
  TFontContainer& font = fGlyph.Font();
  TFontAutoPositionLayout own(font);
  IAutoPositionLayout& layout = aLayout ? *aLayout : own;
  TGlyphLayerMaster* mainLayer = DefaultMaster();
  if (!mainLayer)
    return;
  TOutlineBase& main = mainLayer->Outline();
  // The members are reset before the copying below, so the other layers receive the reset state.
  main.Elements().ResetComposites();
  TFontMasterReferenceList masters;
  main.CollectMasters(masters);
  layout.CollectMasters(fGlyph, masters);
  // Runs backwards because erasing an item shifts the ones after it.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TGlyphLayerMaster& layer = Items(i);
    if (&layer != mainLayer && masters.IndexOf(&layer.Master()) < 0)
      fItems.erase(fItems.begin() + i);
  }
  TFontMaster* defaultMaster = font.FontMasters().DefaultMaster();
  for (int32_t m = 0; m < masters.Count(); ++m) {
    TFontMaster* master = masters[m];
    // The default master's layer is the source of the copy; clearing it would lose the components.
    if (master == defaultMaster)
      continue;
    TGlyphLayerMaster& layer = ForceMaster(*master, false);
    // Emptied first, so a repeated run does not add the components a second time.
    layer.Outline().Clear();
    layer.Outline().Elements().AddComponents(main.Elements());
  }
  InvalidateInstance();
  InvalidateCompatibility();
}

void TGlyphLayers::DoPositionGlyphMembers(IAutoPositionLayout* aLayout) {
  TFontContainer& font = fGlyph.Font();
  TFontAutoPositionLayout own(font);
  IAutoPositionLayout& layout = aLayout ? *aLayout : own;
  TOutlineBase* mainOutline = MainOutline();
  if (!mainOutline || mainOutline->GlyphType() != gtComposite)
    return;
  // Passes the chosen layout on, so layers are prepared from the same anchors that position the
  // members.
  PrepareAutoAttach(&layout);
  TGlyphLayerMaster* mainLayer = DefaultMaster();
  TOutlineElements& main = mainLayer->Outline().Elements();
  main.ComponentsAutoAttach();
  mainLayer->Outline().Changed();

  // The writing direction: the first strong class among the members.
  TBidiClass bidi = bcUnknown;
  // The stop test relies on the order of the enum: a known class up to bcArabicLetter ends the
  // search, a later or unknown one lets it go on. When no member ends it, the text is laid out
  // left to right.
  for (int32_t j = 0; j < main.Count() && (bidi == bcUnknown || bidi > bcArabicLetter); ++j) {
    TCompositeMember* member = nullptr;
    if (TGlyphContainer* glyph = MemberGlyph(main, j, member)) {
      const TUnicodeMapping* info = UnicodeNames().GetUnicodeCodePointInfo(glyph->PreferredCodePoint());
      bidi = info ? info->BidiClass : bcUnknown;
    }
  }
  const bool rtl = bidi == bcRightToLeft || bidi == bcArabicLetter;

  // The items point at the layers without owning them, so no layer may be removed until the widths
  // are written at the end.
  std::vector<TPositionItem> items;
  for (const auto& layer : fItems)
    items.push_back({layer.get()});
  TFontMaster& defaultMaster = *font.FontMasters().DefaultMaster();
  // The glyph that the next member joins or attaches to is base, c counts the components passed so
  // far, and k is the composite's component a mark goes to.
  TGlyphContainer* base = nullptr;
  int32_t c = 0, k = -1;
  bool entryAssigned = false;
  for (int32_t j = 0; j < main.Count(); ++j) {
    TCompositeMember* mainMember = nullptr;
    TGlyphContainer* g = MemberGlyph(main, j, mainMember);
    if (!g)
      continue;
    // The member j of a layer, when it is a component there too.
    auto memberOf = [j](TPositionItem& aItem) {
      TOutlineComponent* component = nullptr;
      return aItem.OutlineLayer->Outline().Elements().ElementAsComponent(j, component) ? &component->Component()
                                                                                        : nullptr;
    };
    // A mark in first place has nothing before it to attach to and is laid out like a spacing
    // glyph.
    if (g->OTTypeUsed() != gotMark || j == 0) {
      TGlyphContainer* previous = base;
      base = g;
      // Puts k just before this glyph's first component, so the first mark after it steps onto
      // that component.
      k = c - 1;
      for (TPositionItem& p : items) {
        TCompositeMember* m = memberOf(p);
        if (!m)
          continue;
        TFontMaster& master = p.OutlineLayer->Master();
        TOTGPOSAnchor exit, entry;
        if (previous && layout.ExitAnchor(*previous, master, exit) && layout.EntryAnchor(*g, master, entry)) {
          // Cursive join: the glyph moves by the distance between the anchors instead of by its
          // advance. Right to left, with offset -500, width 500 and correction 500, a d.X of -300
          // gives -800, 800 and 800.
          const TIntPoint d = exit.Diff(entry);
          p.BaseOffsetX += d.X;
          p.BaseOffsetY += d.Y;
          p.BaseWidth -= d.X;
          p.RTLCorrection -= d.X;
        } else {
          int32_t kx = 0, kp = 0;
          if (previous) {
            try {
              if (!layout.KernPair(*previous, *g, master, kx, kp))
                kx = kp = 0;
            } catch (const Exception&) {
              // Measuring the pair failed: it is placed without kerning.
              kx = kp = 0;
            }
          }
          const int32_t w = AdvanceAt(*g, master);
          // Right to left, the pen runs into negative x and RTLCorrection collects the distance to
          // shift back. Advances 500 and 600 with kx and kp both -40 give offsets -500 and -1060,
          // and a width and correction of 1060.
          if (rtl) {
            p.BaseOffsetX -= kp + w;
            p.RTLCorrection += w + kp;
          } else {
            // Left to right, the glyph starts at the width so far plus the kerning. After a width
            // of 500, kx -40 and advance 600 give offset 460 and width 1060.
            p.BaseOffsetX = p.BaseWidth + kx;
          }
          p.BaseWidth += w + kx;
        }
        m->offsetX = p.BaseOffsetX;
        m->offsetY = p.BaseOffsetY;
        // The base's mark anchors are copied in the composite's coordinates under component c,
        // which still excludes this glyph. Marks that follow are placed against these copies.
        layout.AssignKnownBaseMarks(fGlyph, *g, c, master, p.BaseOffsetX, p.BaseOffsetY);
        if (!entryAssigned) {
          layout.AssignKnownCursiveEntry(fGlyph, *g, master, p.BaseOffsetX, p.BaseOffsetY);
          entryAssigned = true;
        }
      }
      // A ligature takes as many component numbers as it has components, so its later marks can be
      // told apart.
      c += g->OTTypeUsed() == gotLigature ? g->LigaCompCountUsed() : 1;
      continue;
    }
    // Reached when the members before this mark were not glyphs; the mark keeps the place it has.
    if (!base)
      continue;
    // Stays -1 unless the mark's name splits into ligature parts and the first part names a glyph
    // of the font.
    int64_t q = -1;
    const TComplexGlyphName name(g->Name());
    if (!name.Ligatures().empty()) {
      TGlyphContainer* first = nullptr;
      if (font.GlyphByName(name.LigatureWithoutSuffix(0), first))
        q = first->PreferredCodePoint();
    }
    // Successive marks step through the components and then stay on the last. After a ligature of
    // three at the start, four marks get 0, 1, 2 and 2; after a single letter, each gets 0.
    if (k < c - 1)
      ++k;
    // Still negative when no component has been counted, as with a ligature that reports none.
    if (k < 0)
      k = 0;
    const int32_t anchorClass = layout.GetBestMarkAnchorClass(q, *base, *g);
    // Without a common anchor class the mark goes to the origin on its layers, and base stays as
    // it was for the next member.
    if (anchorClass < 0) {
      for (TPositionItem& p : items)
        if (TCompositeMember* m = memberOf(p)) {
          m->Reset();
          m->offsetX = m->offsetY = 0;
        }
      continue;
    }
    TOTGPOSAnchor probe;
    // Asked once, at the default master and before the loop, so the layers take the same branch
    // and anchors created inside the loop cannot change the answer.
    const bool hasBase = layout.ClassAnchor(fGlyph, anchorClass, false, defaultMaster, probe);
    TGlyphContainer* attachTo = base;
    for (TPositionItem& p : items) {
      TCompositeMember* m = memberOf(p);
      if (!m)
        continue;
      TFontMaster& master = p.OutlineLayer->Master();
      // Fallback when the anchors do not settle the place: the pen position. The later shift by
      // RTLCorrection is taken off in advance, so the mark ends up at BaseWidth.
      m->offsetX = p.BaseWidth - p.RTLCorrection;
      TOTGPOSAnchor markAnchor;
      const bool hasMark = layout.ClassAnchor(*g, anchorClass, true, master, markAnchor);
      if (hasBase) {
        TOTGPOSAnchor* baseAnchor = layout.FindAnchor(fGlyph, anchorClass, false, k, master);
        if (TOTGPOSAnchor::IsDefined(baseAnchor) && hasMark) {
          // The composite's anchor already includes the base's offset, so the plain difference is
          // the member offset. A base anchor at (300, 700) and a mark anchor at (120, 650) give
          // (180, 50).
          m->offsetX = RoundTiesEven(double(baseAnchor->fXCoord) - markAnchor.fXCoord);
          m->offsetY = RoundTiesEven(double(baseAnchor->fYCoord) - markAnchor.fYCoord);
        }
      } else if (hasMark) {
        // The composite has no base anchor of this class, so it takes over the mark's own mark
        // anchor and can itself attach as a mark. Members that follow then continue from this
        // mark.
        layout.ForceAnchor(fGlyph, anchorClass, true, 0, master).Assign(markAnchor);
        attachTo = g;
        TOTGPOSAnchor markBase;
        if (layout.ClassAnchor(*g, anchorClass, false, defaultMaster, markBase))
          layout.ForceAnchor(fGlyph, anchorClass, false, 0, master).Assign(markBase);
      }
    }
    // Changed after the layer loop, so the switch to the mark takes effect from the next member
    // on.
    base = attachTo;
    // Carries the mark's own base anchors to component k, where a later mark on that component can
    // find them.
    if (hasBase)
      layout.AssignKnownMarkMarks(fGlyph, *g, k, anchorClass);
  }
  // The exit anchor comes from the last base, shifted by the offset the pen reached.
  if (base)
    for (TPositionItem& p : items)
      layout.AssignKnownCursiveExit(fGlyph, *base, p.OutlineLayer->Master(), p.BaseOffsetX, p.BaseOffsetY);
  for (TPositionItem& p : items) {
    // Brings a right-to-left composite back from negative x: with a correction of 1060, members at
    // -500 and -1060 land at 560 and 0.
    if (p.RTLCorrection != 0)
      p.OutlineLayer->Outline().MoveOutline(p.RTLCorrection, 0);
    // The width holds the advances, kerning and cursive joins; attached marks add nothing to it.
    p.OutlineLayer->Metrics().InitAW(p.BaseWidth);
  }
  InvalidateInstance();
  Changed();
}

} // namespace qv::fontengine
