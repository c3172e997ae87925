/*
 * Derives a layer's side bearings from its outline boxes, advances and offsets, and works
 * backwards from a wanted bearing to an outline move or a new advance. Setters report through
 * Changed once a value differs by more than a coarse tolerance. UpdateLinkedMetrics evaluates the
 * expression texts, with Resolve supplying the values they refer to, and feeds the results to the
 * same setters. The outline has to be in place before a bearing is read or set, because the boxes
 * come from it. The stream methods store either the raw numbers or the derived bearings, followed
 * by expressions and targets.
 */
#include "fontengine/model/outlinemetrics.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/variationmetrics.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv::fontengine {

namespace {

// Indexed by TExpressionDestination, so the order has to match that enumeration; Resolve relies on
// it for default function names and for detecting self-reference.
constexpr const char* kMetricNames[6] = {"lsb", "rsb", "aw", "tsb", "bsb", "ah"};

// Strips control characters as well as spaces. The unsigned cast keeps bytes from 0x80 up, as in
// UTF-8 text, from comparing as negative and being cut off. Blank text gives an empty string.
std::string TrimSpaces(std::string_view aText) {
  size_t first = 0, last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ')
    ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ')
    --last;
  return std::string(aText.substr(first, last - first));
}

} // namespace

TOutlineBase& TOutlineMetrics::Outline() const {
  if (!fParent)
    RaiseError("Metrics without a layer");
  return fParent->Outline();
}

// --- Derived values ------------------------------------------------------------------------------

double TOutlineMetrics::ValueLSB() { return Outline().BoundingBoxInk().Left - fHorizontalOffset; }
// With offset 0, advance 600 and an ink box ending at 550, the right bearing is 50; ink beyond the
// advance makes it negative.
double TOutlineMetrics::ValueRSB() { return fHorizontalOffset + fAdvanceWidth - Outline().BoundingBoxInk().Right; }
double TOutlineMetrics::ValueLSBSlanted() { return Outline().BoundingBoxRevSlanted().Left - fHorizontalOffset; }
double TOutlineMetrics::ValueRSBSlanted() {
  return fHorizontalOffset + fAdvanceWidth - Outline().BoundingBoxRevSlanted().Right;
}
// Bottom is the box's y maximum: a vertical offset of 880 over ink reaching 700 leaves a top
// bearing of 180.
double TOutlineMetrics::ValueTSB() { return fVerticalOffset - Outline().BoundingBoxInk().Bottom; }
// Top is the y minimum: advance height 1000, offset 880 and ink down to -20 give 1000 - 880 - 20 =
// 100.
double TOutlineMetrics::ValueBSB() { return fAdvanceHeight - fVerticalOffset + Outline().BoundingBoxInk().Top; }
// The four Hmxt values use BoundingBox instead of the ink box, so they can differ from the
// bearings above by more than rounding.
int32_t TOutlineMetrics::IntValueHmxtLSB() { return int32_t(RoundToInt(Outline().BoundingBox().Left - fHorizontalOffset)); }
int32_t TOutlineMetrics::IntValueHmxtRSB() {
  return int32_t(RoundToInt(fHorizontalOffset + fAdvanceWidth - Outline().BoundingBox().Right));
}
int32_t TOutlineMetrics::IntValueHmxtTSB() { return int32_t(RoundToInt(fVerticalOffset - Outline().BoundingBox().Bottom)); }
int32_t TOutlineMetrics::IntValueHmxtBSB() {
  return int32_t(RoundToInt(fAdvanceHeight - fVerticalOffset + Outline().BoundingBox().Top));
}

// --- Copying -------------------------------------------------------------------------------------

void TOutlineMetrics::Assign(const TOutlineMetrics& aSource) {
  // Copies the numbers, expressions and targets without moving the outline or calling Changed. The
  // pending values of InitMetricsRC13 and InitHmtxMetrics are not carried over.
  fHorizontalOffset = aSource.fHorizontalOffset;
  fAdvanceWidth = aSource.fAdvanceWidth;
  fVerticalOffset = aSource.VerticalOffset();
  fAdvanceHeight = aSource.fAdvanceHeight;
  fTargets = aSource.fTargets;
  fExpressions = aSource.fExpressions;
}

// Zeroes only the numbers; expressions and targets survive, and no change is reported.
void TOutlineMetrics::Clear() { fHorizontalOffset = fAdvanceWidth = fVerticalOffset = fAdvanceHeight = 0; }

void TOutlineMetrics::Changed() {
  if (OnChange)
    OnChange(*this);
}

// --- Setting values ------------------------------------------------------------------------------

void TOutlineMetrics::InitAW(double aAW) {
  // Negative advances become 0 before the comparison, so setting -5 on a zero advance changes
  // nothing and reports nothing.
  aAW = std::max(aAW, 0.0);
  if (SameValueCoarse(aAW, fAdvanceWidth))
    return;
  fAdvanceWidth = aAW;
  Changed();
}

void TOutlineMetrics::InitAH(double aAH) {
  aAH = std::max(aAH, 0.0);
  if (SameValueCoarse(aAH, fAdvanceHeight))
    return;
  fAdvanceHeight = aAH;
  Changed();
}

void TOutlineMetrics::SetVerticalOffset(double Value) {
  if (SameValueCoarse(Value, fVerticalOffset))
    return;
  fVerticalOffset = Value;
  Changed();
}

// The offset is realised by shifting the outline, while the field keeps its value. That is what
// changes the bearing: storing the new offset as well would cancel the shift in ValueLSB. Callers
// therefore pass the current offset plus the distance to move.
void TOutlineMetrics::ApplyHorizontalOffset(double aOffset) {
  if (SameValueCoarse(aOffset, fHorizontalOffset))
    return;
  Outline().MoveOutline(aOffset - fHorizontalOffset, 0);
  Changed();
}

// Moves the outline by d and widens the advance by the same d, so the right bearing stays. Going
// from 40 to 50 shifts the outline by 10 and turns an advance of 600 into 610. The distance has to
// be taken before the move, which alters the box it is measured from.
void TOutlineMetrics::SetLSBValueRC14(double aLSB) {
  const double d = aLSB - ValueLSBSlanted();
  ApplyHorizontalOffset(fHorizontalOffset + d);
  InitAW(fAdvanceWidth + d);
  Changed();
}

// Only the advance changes: a left bearing of 50, a width of 500 and a wanted right bearing of 30
// give 580.
void TOutlineMetrics::SetRSBValueRC14(int32_t aRSB) {
  const TDoubleRect rev = Outline().BoundingBoxRevSlanted();
  InitAW(ValueLSBSlanted() + DoubleRectWidth(rev) + aRSB);
}

// The outline stays where it is. Offset and advance height both grow by d, so the two cancel out
// in the bottom bearing, apart from any rounding of the integer height.
void TOutlineMetrics::SetTSBValueRC14(int32_t aTSB) {
  const double d = aTSB - ValueTSB();
  SetVerticalOffset(fVerticalOffset + d);
  InitAH(IntValueAH() + d);
}

void TOutlineMetrics::SetBSBValueRC14(int32_t aBSB) { InitAH(IntValueAH() + aBSB - ValueBSB()); }

// Measures from the ink box, not the slanted one used by SetLSBValueRC14, and sets the advance
// outright instead of letting it grow with the shift. With aPropagate, composite members referring
// to this glyph are moved by -d to offset the shift. Outline() has raised already if there is no
// layer, so fParent can be read.
void TOutlineMetrics::InitMetrics(double aLSB, double aAW, bool aPropagate) {
  const double d = aLSB - Outline().BoundingBoxInk().Left;
  if (!SameValueCoarse(d, 0)) {
    ApplyHorizontalOffset(fHorizontalOffset + d);
    if (aPropagate)
      if (TGlyphContainer* glyph = fParent->Glyph())
        glyph->Font().MoveCompositeMembers(*glyph, -d);
  }
  InitAW(aAW);
}

// Only remembers the bearing; the outline is not touched until FixLSB.
void TOutlineMetrics::InitMetricsRC13(double aLSB, double aAW) {
  fLegacyRC13LSB = aLSB;
  InitAW(aAW);
}

void TOutlineMetrics::FixLSB() {
  const double d = fLegacyRC13LSB - Outline().BoundingBoxInk().Left;
  // Differences up to half a unit are left alone; a larger one moves the outline and counter-moves
  // the members that use the glyph.
  if (std::fabs(d) <= 0.5)
    return;
  ApplyHorizontalOffset(fHorizontalOffset + d);
  if (TGlyphContainer* glyph = fParent->Glyph())
    glyph->Font().MoveCompositeMembers(*glyph, -d);
}

// Records how far the given bearing lies from the box's left edge and leaves the outline unmoved.
void TOutlineMetrics::InitHmtxMetrics(double aLSB, double aAW) {
  fHorDiff = aLSB - Outline().BoundingBox().Left;
  InitAW(aAW);
}

// The advance that SetLSBValueRC14 adjusted is replaced here: 40 + width 500 + 60 gives 600. It is
// computed after the move, which does not alter the width.
void TOutlineMetrics::InitSB(int32_t aLSB, int32_t aRSB) {
  SetLSBValueRC14(aLSB);
  InitAW(aLSB + DoubleRectWidth(Outline().BoundingBoxInk()) + aRSB);
}

void TOutlineMetrics::InitVerticalMetrics(double aTSB, double aAH) {
  SetVerticalOffset(fVerticalOffset + aTSB - ValueTSB());
  InitAH(aAH);
}

// Here the offset is given from the lower end of the advance: -120 with a height of 1000 becomes a
// vertical offset of 880.
void TOutlineMetrics::InitVerticalMetricsOffset(double aOffset, double aAH) {
  SetVerticalOffset(aOffset + aAH);
  InitAH(aAH);
}

// Adds the deltas directly, without clamping or tolerance. Only the horizontal move can report a
// change; the three additions after it do not.
void TOutlineMetrics::VFInc(double aDeltaHorOffset, double aDeltaHorAdvWth, double aDeltaVerOffset,
                            double aDeltaVerAdvHgt) {
  ApplyHorizontalOffset(fHorizontalOffset + aDeltaHorOffset);
  fAdvanceWidth += aDeltaHorAdvWth;
  fVerticalOffset += aDeltaVerOffset;
  fAdvanceHeight += aDeltaVerAdvHgt;
}

// --- Expressions ---------------------------------------------------------------------------------

void TOutlineMetrics::SetExpression(TExpressionDestination aMetric, std::string_view aValue) {
  std::string text = TrimSpaces(aValue);
  if (text == std::as_const(fExpressions)[aMetric])
    return;
  fExpressions[aMetric] = std::move(text);
  Changed();
}

void TOutlineMetrics::SetTarget(TExpressionDestination aMetric, TExpressionTarget aValue) {
  if (aValue == fTargets[aMetric])
    return;
  // etReset is never stored but becomes etValue, so resetting an already plain metric still counts
  // as a change.
  fTargets[aMetric] = aValue == etReset ? etValue : aValue;
  Changed();
}

void TOutlineMetrics::ClearExpressions() {
  fExpressions.Clear();
}

// Evaluates first, because fValid holds the outcome of the latest update. A failed metric goes
// back to a plain value but keeps its text.
void TOutlineMetrics::ClearInvalidExpressions() {
  UpdateLinkedMetrics();
  for (int m = 0; m < 6; ++m)
    if (!fValid[size_t(m)])
      fTargets[size_t(m)] = etValue;
}

// The target chooses whose text counts: the glyph's, shared by its layers, or this layer's own.
// Empty means there is nothing to evaluate.
std::string TOutlineMetrics::EffectiveExpression(TExpressionDestination aMetric) const {
  switch (fTargets[aMetric]) {
  case etGlyph: {
    TGlyphContainer* glyph = fParent ? fParent->Glyph() : nullptr;
    return glyph ? std::as_const(glyph->Expressions)[aMetric] : std::string();
  }
  case etLayer:
    return fExpressions[aMetric];
  default:
    return {};
  }
}

// Evaluates the linked metrics in enumeration order and applies each result at once, so later
// expressions see the earlier changes. A failing expression is marked in fValid and leaves its
// metric as it was.
void TOutlineMetrics::UpdateLinkedMetrics() {
  fValid.fill(true);
  // Plain values (the common case) link to nothing.
  if (std::all_of(fTargets.begin(), fTargets.end(), [](TExpressionTarget t) { return t != etGlyph && t != etLayer; }))
    return;
  // All texts are gathered before the first is evaluated, since the conflict tests need to know
  // about metrics that come later in the order.
  std::array<std::string, 6> texts;
  for (int m = 0; m < 6; ++m)
    texts[size_t(m)] = EffectiveExpression(TExpressionDestination(m));
  std::array<bool, 6> applied{};
  std::array<int32_t, 6> results{};
  for (int m = 0; m < 6; ++m) {
    const auto dest = TExpressionDestination(m);
    if (texts[size_t(m)].empty())
      continue;
    // Two bearings plus the ink width already fix the advance, so an advance expression beside
    // both is contradictory and is marked invalid.
    if ((dest == edAW && !texts[edLSB].empty() && !texts[edRSB].empty()) ||
        (dest == edAH && !texts[edTSB].empty() && !texts[edBSB].empty())) {
      fValid[size_t(m)] = false;
      continue;
    }
    TBasicExpression expression(dest, [this](TBasicExpression&, TExpressionDestination aDestination, double& aValue,
                                             bool& aSuccess, const std::vector<std::string>& aParameters,
                                             const std::string& aFunction) {
      Resolve(aDestination, aValue, aSuccess, aParameters, aFunction);
    });
    if (!expression.Process(texts[size_t(m)])) {
      fValid[size_t(m)] = false;
      continue;
    }
    const int32_t r = expression.Value();
    results[size_t(m)] = r;
    applied[size_t(m)] = true;
    switch (dest) {
    case edLSB: SetLSBValueRC14(r); break;
    case edRSB: SetRSBValueRC14(r); break;
    case edAW: InitAW(r); break;
    case edTSB: SetTSBValueRC14(r); break;
    case edBSB: SetBSBValueRC14(r); break;
    case edAH: InitAH(r); break;
    }
  }
  // The advance was applied after the right bearing and overrode it, so the outline is shifted to
  // restore the bearing. With offset 0, advance 600, right edge 540 and a wanted 40, it moves by
  // 600 - 540 - 40 = 20.
  if (applied[edAW] && !texts[edRSB].empty() && texts[edLSB].empty() && applied[edRSB])
    ApplyHorizontalOffset(fAdvanceWidth - Outline().BoundingBoxRevSlanted().Right - results[edRSB]);
  // The vertical counterpart corrects the offset instead of the outline: height 1000, y minimum
  // -20 and a wanted bearing of 100 give 880.
  if (applied[edAH] && !texts[edBSB].empty() && texts[edTSB].empty() && applied[edBSB])
    SetVerticalOffset(fAdvanceHeight + Outline().BoundingBoxRevSlanted().Top - results[edBSB]);
}

// Supplies one reference of an expression. The early returns leave aSuccess false, the callback's
// sign that the reference has no value.
void TOutlineMetrics::Resolve(TExpressionDestination aDestination, double& aValue, bool& aSuccess,
                              const std::vector<std::string>& aParameters, std::string aFunction) {
  aSuccess = false;
  TGlyphContainer* ownGlyph = fParent ? fParent->Glyph() : nullptr;
  if (!ownGlyph)
    return;
  TFontContainer& font = ownGlyph->Font();
  if (aFunction == "umm")
    aFunction = "comp";
  if (aFunction == "self" && aParameters.empty()) {
    // The glyph's own current values are available only once its state includes
    // gsAutoAttachProcessed.
    if (!ownGlyph->States.Contains(gsAutoAttachProcessed))
      return;
    switch (aDestination) {
    case edLSB: aValue = IntValueLSBSlanted(); break;
    case edRSB: aValue = IntValueRSBSlanted(); break;
    case edAW: aValue = ValueAW(); break;
    case edTSB: aValue = IntValueTSB(); break;
    case edBSB: aValue = IntValueBSB(); break;
    case edAH: aValue = IntValueAH(); break;
    }
    aSuccess = true;
    return;
  }
  // A reference without a function means the same metric as the one being computed, so a bare
  // glyph name in an lsb expression reads that glyph's lsb.
  if (aFunction.empty())
    aFunction = kMetricNames[aDestination];
  if (aParameters.size() > 2)
    return;
  TBaseLayer* location = fParent->BaseLayer();
  // The second parameter names a font master to read at; without it the layer's own location is
  // used.
  if (aParameters.size() == 2) {
    TFontMaster* master = nullptr;
    if (!font.FontMasters().FindByName(aParameters[1], master))
      return;
    location = master;
  }
  if (!location)
    return;
  TOutlineBase& own = Outline();
  // Gives the distance from the ink's edge to a named font line, for the top and bottom bearings
  // only. A line at 700 and ink reaching 690 yield 10; baseline and origin stand for 0.
  if (aFunction == "snap") {
    if (aParameters.empty())
      return;
    auto metrics = font.FontMasters().MetricsNeeded(*location);
    const TVariationMetrics& values = metrics->Metrics();
    const std::string& name = aParameters[0];
    double line = 0;
    if (name == "typoascender")
      line = values.TypoAscender();
    else if (name == "typodescender")
      line = values.TypoDescender();
    else if (name == "xheight")
      line = values.xHeight();
    else if (name == "capheight")
      line = values.CapHeight();
    else if (name != "baseline" && name != "origin")
      return;
    const TDoubleRect ink = own.BoundingBoxInk();
    if (aDestination == edTSB)
      aValue = line - ink.Bottom;
    else if (aDestination == edBSB)
      aValue = ink.Top - line;
    else
      return;
    aSuccess = true;
    return;
  }
  TGlyphContainer* source = nullptr;
  double k = 1;
  // Takes the first element as the source, which has to be a component, and keeps its horizontal
  // scale for the bearings below.
  if (aFunction == "base") {
    TOutlineComponent* component = nullptr;
    if (own.Elements().Count() == 0 || !own.Elements().ElementAsComponent(0, component))
      return;
    source = dynamic_cast<TGlyphContainer*>(component->Component().GetGlyph());
    k = component->Component().xScale;
  } else if (!aParameters.empty()) {
    source = font.FindGlyph(aParameters[0]);
  } else {
    source = ownGlyph;
  }
  if (!source)
    return;
  // The source's own links are brought up to date first, so that the values read from it already
  // include their expressions.
  source->UpdateLinkedMetrics();
  // The instance has to outlive the uses of layer and src, which are references obtained through
  // it.
  std::unique_ptr<TLayerInstance> instance = source->Layers().InstanceNeededEx(*location);
  TGlyphLayerNew& layer = instance->Layer();
  TOutlineMetrics& src = layer.Metrics();
  const bool sameLayer = &layer == fParent;
  if (aFunction == "comp" || aFunction == "base") {
    if (aFunction == "comp" && aParameters.empty())
      return;
    int32_t member = 0;
    if (aFunction == "comp") {
      // If the glyph occurs several times, right and bottom bearings refer to its last component
      // and the other metrics to the first. No occurrence means failure.
      const bool last = aDestination == edRSB || aDestination == edBSB;
      member = -1;
      int32_t index = 0;
      for (TCompositeMember* m : own.Elements().OutlineComponents()) {
        if (m->GetGlyph() == source && (member < 0 || last))
          member = index;
        ++index;
      }
      if (member < 0)
        return;
    }
    const double angle = font.ItalicAngle(*location);
    // The component's box is skewed by the italic angle so that it can be compared with the
    // outline's reverse-slanted box.
    const TDoubleRect s = own.GetSkewedBoundingBox(member, angle);
    const TDoubleRect rev = own.BoundingBoxRevSlanted();
    const TDoubleRect ink = own.BoundingBoxInk();
    switch (aDestination) {
    // Finds the composite's bearing that leaves the component with the source's own. With the
    // outline's edge at 10, the component's at 30 and a source bearing of 50, the result is 10 -
    // 30 + 50 = 30. A negative scale mirrors the component, so the source's opposite bearing is
    // used with the sign removed.
    case edLSB: aValue = rev.Left - s.Left + (k >= 0 ? k * src.ValueLSBSlanted() : -k * src.ValueRSBSlanted()); break;
    case edRSB: aValue = s.Right - rev.Right + (k >= 0 ? k * src.ValueRSBSlanted() : -k * src.ValueLSBSlanted()); break;
    case edAW: aValue = src.ValueAW(); break;
    case edAH: aValue = src.ValueAH(); break;
    case edTSB: aValue = src.ValueTSB() - ink.Bottom + s.Bottom; break;
    case edBSB: aValue = src.ValueBSB() + ink.Top - s.Top; break;
    }
    aSuccess = true;
    return;
  }
  // A metric that refers to itself on the same layer would be defined by its own result, so it
  // fails; the same metric at another location is allowed.
  for (int m = 0; m < 6; ++m)
    if (aFunction == kMetricNames[m] && sameLayer && m == aDestination)
      return;
  const TDoubleRect ink = layer.Outline().BoundingBoxInk();
  if (aFunction == "lsb")
    aValue = src.ValueLSBSlanted();
  else if (aFunction == "rsb")
    aValue = src.ValueRSBSlanted();
  else if (aFunction == "aw")
    aValue = src.ValueAW();
  else if (aFunction == "tsb")
    aValue = src.ValueTSB();
  else if (aFunction == "bsb")
    aValue = src.ValueBSB();
  else if (aFunction == "ah")
    aValue = src.ValueAH();
  else if (aFunction == "bl")
    aValue = ink.Left;
  else if (aFunction == "br")
    aValue = ink.Right;
  else if (aFunction == "bw")
    aValue = DoubleRectWidth(ink);
  else if (aFunction == "bt")
    aValue = ink.Bottom;
  else if (aFunction == "bb")
    aValue = ink.Top;
  else if (aFunction == "bh")
    aValue = DoubleRectHeight(ink);
  else
    return;
  aSuccess = true;
}

// --- Streams -------------------------------------------------------------------------------------

void TOutlineMetrics::SaveExpressionBlock(TStream& aStream) const {
  for (const std::string& e : fExpressions)
    WriteUnicodeString(aStream, e);
  for (TExpressionTarget t : fTargets)
    WriteByte(aStream, uint8_t(t));
}

// Reads everything into temporaries first, so a read that throws leaves the present expressions
// and targets intact. Target bytes above etValue are taken as etValue.
void TOutlineMetrics::LoadExpressionBlock(TStream& aStream) {
  std::array<std::string, 6> expressions;
  for (std::string& e : expressions)
    e = ReadUnicodeString(aStream);
  std::array<TExpressionTarget, 6> targets{};
  for (TExpressionTarget& t : targets)
    t = TExpressionTarget(std::min<uint8_t>(ReadByte(aStream), etValue));
  fExpressions = std::move(expressions);
  fTargets = targets;
}

// The field order and single precision have to agree with LoadFromStreamRC14.
void TOutlineMetrics::SaveToStreamRC14(TStream& aStream) const {
  WriteSingle(aStream, float(fHorizontalOffset));
  WriteSingle(aStream, float(fAdvanceWidth));
  WriteSingle(aStream, float(fVerticalOffset));
  WriteSingle(aStream, float(fAdvanceHeight));
  SaveExpressionBlock(aStream);
}

void TOutlineMetrics::LoadFromStreamRC14(TStream& aStream, int32_t aVersion) {
  // The stored offset becomes a move of the outline present at this moment. The other numbers are
  // assigned directly, with negative advances raised to 0.
  ApplyHorizontalOffset(ReadSingle(aStream));
  fAdvanceWidth = std::max(0.0f, ReadSingle(aStream));
  fVerticalOffset = ReadSingle(aStream);
  fAdvanceHeight = std::max(0.0f, ReadSingle(aStream));
  // Older versions carry no expression block; reading one there would consume the data that
  // follows.
  if (aVersion > 5)
    LoadExpressionBlock(aStream);
}

// Writes the derived bearings, not the offsets, so a reader can rebuild the layout against its own
// outline. The order is that of TExpressionDestination.
void TOutlineMetrics::SaveToUniversalStream(TStream& aStream) {
  for (double v : {ValueLSB(), ValueRSB(), ValueAW(), ValueTSB(), ValueBSB(), ValueAH()})
    WriteDouble(aStream, v);
  SaveExpressionBlock(aStream);
}

void TOutlineMetrics::LoadFromUniversalStream(TStream& aStream, double aScale, TGlyphPropertyFlags aGlyphPropertyFlags,
                                              TMetricsPropertyFlags aMetricsPropertyFlags) {
  std::array<int32_t, 6> v{};
  for (int32_t& value : v)
    value = int32_t(RoundToInt(ReadDouble(aStream) * aScale));
  // The block has to be read even if expressions are not wanted, to leave the stream at its end.
  // The old texts and targets are then put back, and remain in force while the setters below
  // report their changes.
  const std::array<std::string, 6> oldExpressions = fExpressions;
  const std::array<TExpressionTarget, 6> oldTargets = fTargets;
  LoadExpressionBlock(aStream);
  const std::array<std::string, 6> expressions = fExpressions;
  const std::array<TExpressionTarget, 6> targets = fTargets;
  fExpressions = oldExpressions;
  fTargets = oldTargets;
  if (aGlyphPropertyFlags.Contains(gpMetrics)) {
    const TMetricsPropertyFlags& f = aMetricsPropertyFlags;
    // Advance and left bearing together go through InitMetrics, because SetLSBValueRC14 would
    // alter the advance by the distance moved.
    if (f.Contains(mpAW) && f.Contains(mpLSB))
      InitMetrics(v[edLSB], v[edAW], false);
    else if (f.Contains(mpAW))
      InitAW(v[edAW]);
    else if (f.Contains(mpLSB))
      SetLSBValueRC14(v[edLSB]);
    // The order decides conflicts: a right bearing recomputes the advance set above, and likewise
    // a bottom bearing has the last word on the advance height.
    if (f.Contains(mpRSB))
      SetRSBValueRC14(v[edRSB]);
    if (f.Contains(mpAH))
      InitAH(v[edAH]);
    if (f.Contains(mpTSB))
      SetTSBValueRC14(v[edTSB]);
    if (f.Contains(mpBSB))
      SetBSBValueRC14(v[edBSB]);
    // Imported numbers turn their metrics into plain values, so that an existing expression does
    // not overwrite them at the next update.
    const TMetricsPropertyFlag order[6] = {mpLSB, mpRSB, mpAW, mpTSB, mpBSB, mpAH};
    for (int m = 0; m < 6; ++m)
      if (f.Contains(order[m]))
        fTargets[size_t(m)] = etValue;
  }
  // Comes last so that imported targets replace the plain ones just set.
  if (aGlyphPropertyFlags.Contains(gpExpressions)) {
    fExpressions = expressions;
    fTargets = targets;
  }
}

} // namespace qv::fontengine
