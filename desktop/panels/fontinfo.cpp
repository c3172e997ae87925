/*
 * Shows the properties of up to five fonts side by side in a tree and tints the rows where they
 * agree or differ. A fixed row table becomes section and property nodes, which the model exposes
 * as tree rows; cell texts are computed on demand from the summary each slot holds. Summaries
 * arrive as a copy of the selected font or as replies to a slot's own requests, and both paths end
 * in new column visibility, captions and comparison. Pinned slots keep their font while the
 * selection moves on. A load state keeps widths and folds that come from the settings from being
 * saved again.
 */
#include "desktop/panels/fontinfo.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/client/requests.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/panels/fontidsmime.h"
#include "protocol/tanglewood/changenotifier.h"
#include "foundation/utils/format.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qv::desktop {

namespace {

// snprintf cuts the result at 127 characters, so this serves short texts; the arguments must match
// the conversions in the format.
std::string Format(const char* aFormat, auto... aArgs) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, aFormat, aArgs...);
  return buffer;
}

std::string Decimal(std::int64_t aValue) { return std::to_string(aValue); }

// A size of the 96-dpi design at a scale percentage, rounded.
int ScaledBy(int aValue, int aPercent, int aHundred) {
  // 19 at 150 of 100 gives 28.5, and lround takes halves away from zero, so the result is 29.
  return static_cast<int>(std::lround(static_cast<double>(aValue) * aPercent / aHundred));
}

std::string Thousands(std::uint64_t aValue) {
  std::string digits = std::to_string(aValue);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: for 1234567 at i = 1 (6
    // left) and i = 4 (3 left), giving 1,234,567. The test for i > 0 keeps 123 from starting with
    // one.
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text += ',';
    text += digits[i];
  }
  return text;
}

// The separator stands between the lines and not after the last, the form that LoadCollapse splits
// again; an empty list gives an empty text.
std::string JoinLines(const std::vector<std::string>& aLines) {
  std::string text;
  for (std::size_t i = 0; i < aLines.size(); ++i)
    text += (i > 0 ? "\r\n" : "") + aLines[i];
  return text;
}

TPanoseBytes PanoseBytes(const TPanose& aPanose) {
  TPanoseBytes bytes{};
  // The digits are taken as they lie in memory, so that they can be picked by position. TPanose
  // must therefore keep its members as single bytes in PANOSE order and be at least as long as the
  // array.
  std::memcpy(bytes.data(), &aPanose, bytes.size());
  return bytes;
}

// Compare decides whether ReCompare may mark the row, and Field tells FieldText which value to
// produce. The texts are also keys: FindNode matches them untranslated, and translation happens
// only for display.
struct TRowDef {
  const char* Section;
  const char* Caption;
  TSummaryField Field;
  bool Compare;
};

// BuildRows opens a section whenever the section name differs from the previous entry's, so the
// entries of one section must stand together; a stray one would open a second section of the same
// name. The names are also what the settings store for folded sections, so a renamed section loses
// its stored fold.
const TRowDef kRows[] = {
    {"General", "Full Font Name", sfFullFontName, true},
    {"General", "Family", sfFamily, true},
    {"General", "Style", sfStyle, true},
    {"General", "Type", sfType, true},
    {"General", "Foundry", sfFoundry, true},
    {"General", "Classification", sfClassification, true},
    {"Properties", "Installed", sfInstalled, true},
    {"Properties", "Loaded", sfLoaded, true},
    {"Properties", "Version", sfVersion, true},
    {"Properties", "Created", sfCreated, true},
    {"Properties", "Modified", sfModified, true},
    {"Properties", "File Size", sfFileSize, true},
    {"Metrics", "Regular", sfRegular, true},
    {"Metrics", "Italic", sfItalic, true},
    {"Metrics", "Weight", sfWeight, true},
    {"Metrics", "Width", sfWidth, true},
    {"Metrics", "Monospaced", sfMonospaced, true},
    {"Metrics", "Symbol", sfSymbol, true},
    {"Metrics", "Kerning", sfKerning, true},
    {"Metrics", "Embedding", sfEmbedding, true},
    {"Metrics", "Glyphs", sfGlyphs, true},
    {"Metrics", "Characters", sfCharacters, true},
    {"Metrics", "Contents and Layout", sfContentsLayoutVersion, true},
    {"Metrics", "Units per Em", sfUnitsPerEm, true},
    {"Metrics", "Cap Height", sfCapHeight, true},
    {"Metrics", "x-height", sfxHeight, true},
    {"Metrics", "Typo Ascender", sfTypoAscender, true},
    {"Metrics", "Typo Descender", sfTypoDescender, true},
    {"Metrics", "Typo Line Gap", sfTypoLineGap, true},
    {"PANOSE", "Family kind", sfPanose1, true},
    {"PANOSE", "Serif Style", sfPanose2, true},
    {"PANOSE", "Weight", sfPanose3, true},
    {"PANOSE", "Proportion", sfPanose4, true},
    {"PANOSE", "Contrast", sfPanose5, true},
    {"PANOSE", "Stroke Variation", sfPanose6, true},
    {"PANOSE", "Arm Style", sfPanose7, true},
    {"PANOSE", "Letterform", sfPanose8, true},
    {"PANOSE", "Midline", sfPanose9, true},
    {"PANOSE", "X-height", sfPanose10, true},
    {"OpenType Features", "Features", sfFeatures, true},
    {"Resources", "Files", sfResources, false},
    {"Categorization", "Rating", sfRating, false},
    {"Categorization", "Note", sfNote, false},
    {"Categorization", "Tags", sfTags, false},
    {"Categorization", "Groups", sfGroups, false},
    {"Naming", "Copyright", sfExtCopyright, false},
    {"Naming", "Trademark", sfExtTrademark, false},
    {"Naming", "Description", sfExtDescription, false},
    {"Naming", "Manufacturer", sfExtManufacturer, false},
    {"Naming", "Designer", sfExtDesigner, false},
    {"Naming", "License", sfExtLicense, false},
    {"Naming", "Vendor URL", sfExtURLVendor, false},
    {"Naming", "Designer URL", sfExtURLDesigner, false},
    {"Naming", "License URL", sfExtURLLicense, false},
    {"Naming", "Sample Text", sfSampleText, false},
};

// Produces the text of one cell. Display, comparison and clipboard all go through it, so two fonts
// agree in a row exactly when these texts are equal. The summary is not const because the tags
// case stores the names it has looked up.
std::string FieldText(TFontSummary& aSummary, TSummaryField aField, const TGlyphwardenTagManager* aTags) {
  static const TFontInformation kNoInfo;
  // A summary without font information reads from an empty default record, so the cases below need
  // no null check. Rating, comment, file size and the installed and loaded states come from the
  // summary's status in either case.
  const TFontInformation& info = aSummary.FontInfo() != nullptr ? *aSummary.FontInfo() : kNoInfo;
  const TFontStatus& status = aSummary.FontStatus();
  const TFontExtendedNaming& naming = info.fExtendedNaming;
  switch (aField) {
  case sfNone:
    return {};
  case sfFullFontName:
    return info.fFullFontName;
  case sfFamily:
    return info.fFamilyPref;
  case sfStyle:
    return info.fSubFamilyPref;
  case sfType:
    return InfoTypeText(info.fFontType, info.fVariation);
  case sfFoundry:
    return info.fFoundryStr;
  case sfClassification:
    return ClassificationText(info.fClassification);
  case sfInstalled:
    return status.Installed ? "Yes" : "No";
  case sfLoaded:
    return status.Loaded ? "Yes" : "No";
  case sfVersion:
    return InfoVersionText(static_cast<std::int32_t>(info.fVersion));
  case sfCreated:
    return FormatOperatorDateTime(static_cast<std::uint32_t>(info.fCreated), false);
  case sfModified:
    return FormatOperatorDateTime(info.fModified, false);
  case sfFileSize:
    return InfoFileSizeText(status.FileSize);
  case sfRegular:
    return InfoFlagText(info.fRegular);
  case sfItalic:
    return InfoItalicText(info.fItalic, info.fItalicAngle);
  case sfWeight:
    return InfoWeightText(info.fWeight);
  case sfWidth:
    return InfoWidthText(info.fWidth);
  case sfMonospaced:
    return InfoFlagText(info.fMonospaced);
  case sfSymbol:
    return InfoFlagText(info.fSymbol);
  case sfKerning:
    return KerningText(info.fKerning);
  case sfEmbedding:
    return InfoEmbeddingText(info.fEmbedding);
  case sfGlyphs:
    return Decimal(info.fGlyphCount);
  case sfCharacters:
    return Decimal(info.fCharCount);
  case sfContentsLayoutVersion:
    return Decimal(info.fOS2Version);
  case sfUnitsPerEm:
    return Decimal(info.fUnitsPerEM);
  case sfCapHeight:
    return Decimal(info.fCapHeight);
  case sfxHeight:
    return Decimal(info.fxheight);
  case sfTypoAscender:
    return Decimal(info.fTypoAscender);
  case sfTypoDescender:
    return Decimal(info.fTypoDescender);
  case sfTypoLineGap:
    return Decimal(info.fTypoLineGap);
  case sfExtCopyright:
    return naming.Copyright;
  case sfExtTrademark:
    return naming.Trademark;
  case sfExtDescription:
    return naming.Description;
  case sfExtManufacturer:
    return naming.Manufacturer;
  case sfExtDesigner:
    return naming.Designer;
  case sfExtLicense:
    return naming.License;
  case sfExtURLVendor:
    return naming.URLVendor;
  case sfExtURLDesigner:
    return naming.URLDesigner;
  case sfExtURLLicense:
    return naming.URLLicense;
  case sfSampleText:
    return info.fSampleText;
  case sfFeatures:
    return FeatureListText(info.fFeatures);
  case sfResources:
    return aSummary.Resources().ToString();
  case sfGroups:
    return aSummary.Groups().ToString();
  case sfRating:
    return Decimal(status.Rating);
  case sfNote:
    return status.Comment;
  case sfTags:
    // The ids become names once; later requests show the stored names.
    if (!aSummary.HasTags && aTags != nullptr) {
      // Without a tag manager this is skipped and HasTags stays false, so a later call that has
      // one can still turn the ids into names.
      aSummary.TagsDirty = aTags->IdsToStrings(aSummary.TagString, aSummary.TagIds);
      aSummary.HasTags = true;
    }
    return aSummary.TagString;
  default:
    // The ten PANOSE fields are treated as one run of consecutive enumerators, so sfPanose3 asks
    // for digit 3. A field known neither here nor above gives an empty text.
    if (aField >= sfPanose1 && aField <= sfPanose10)
      return PanoseDigitName(PanoseBytes(info.fPanose), aField - sfPanose1 + 1);
    return {};
  }
}

} // namespace

std::string InfoTypeText(int aFontType, char aVariation) {
  static const char* const kTypes[] = {"TrueType",      "OpenType TT",           "OpenType CFF",
                                       "OpenType Collection", "Type 1", "OpenType Collection TT",
                                       "OpenType Collection CFF"};
  // Types 1 to 7 index the table from zero, so 3 gives OpenType CFF, and other numbers give
  // Unknown. The suffix for variable fonts is added in either case.
  std::string text = aFontType >= 1 && aFontType <= 7 ? kTypes[aFontType - 1] : "Unknown";
  if (aVariation == 'Y')
    text += " (VAR)";
  return text;
}

// The flag is a character with a third state: whatever is neither Y nor N shows as a dash.
std::string InfoFlagText(char aFlag) { return aFlag == 'Y' ? "Yes" : aFlag == 'N' ? "No" : "-"; }

std::string InfoItalicText(char aItalic, int aItalicAngle) {
  std::string text = InfoFlagText(aItalic);
  // The angle is held in thousandths of a degree, so -12500 shows as -12.50 degrees. It appears
  // for an italic font even when it is zero, and for other fonts only when it is not.
  if (aItalic == 'Y' || aItalicAngle != 0)
    text += Format(" (%.2f degrees)", aItalicAngle / 1000.0);
  return text;
}

// Names the range the weight falls in, and adds the number unless it is one of the listed exact
// values: 400 gives Normal, 430 gives Normal (430).
std::string InfoWeightText(int aWeight) {
  static const std::pair<int, const char*> kRanges[] = {
      {149, "Thin"},   {249, "Extra-light"}, {324, "Light"},      {374, "Semi-light"},
      {449, "Normal"}, {549, "Medium"},      {649, "Semi-bold"},  {749, "Bold"},
      {849, "Extra-bold"}, {924, "Black"},   {974, "Extra-black"}, {1000, "Super-bold"}};
  if (aWeight < 1 || aWeight > 1000)
    return Format("Invalid value (%d)", aWeight);
  // The numbers are inclusive upper ends in ascending order, so the first one not below the weight
  // decides: 324 is still Light, 325 is already Semi-light. The check above guarantees a match,
  // because the last range ends at 1000; a new range must be inserted in order.
  const char* name = "";
  for (const auto& [last, rangeName] : kRanges)
    if (aWeight <= last) {
      name = rangeName;
      break;
    }
  for (int exact : {100, 200, 300, 350, 400, 500, 600, 700, 800, 900, 950, 1000})
    if (aWeight == exact)
      return name;
  return Format("%s (%d)", name, aWeight);
}

std::string InfoWidthText(int aWidth) {
  static const char* const kWidths[] = {"Ultra-condensed", "Extra-condensed", "Condensed",
                                        "Semi-condensed",  "Medium",          "Semi-expanded",
                                        "Expanded",        "Extra-expanded",  "Ultra-expanded"};
  if (aWidth >= 1 && aWidth <= 9)
    return kWidths[aWidth - 1];
  // -1 is the one number outside 1 to 9 that counts as unknown rather than invalid.
  if (aWidth == -1)
    return "-- Unknown";
  return Format("Invalid value (%d)", aWidth);
}

// The licence bits are tested from the most permissive down, so with several set the mildest gives
// the name: 0x000C is Editable. The two higher bits only add to it, and 0x0104 gives "Print and
// preview, No subsetting". Negative values must be sorted out first, since -1 has all these bits
// set.
std::string InfoEmbeddingText(int aEmbedding) {
  if (aEmbedding < 0)
    return "--";
  std::string text;
  if ((aEmbedding & 0x000E) == 0)
    text = "Installable";
  else if (aEmbedding & 0x0008)
    text = "Editable";
  else if (aEmbedding & 0x0004)
    text = "Print and preview";
  else
    text = "Restricted license";
  if (aEmbedding & 0x0100)
    text += ", No subsetting";
  if (aEmbedding & 0x0200)
    text += ", Bitmap only";
  return text;
}

// 2015 shows as 2.015; a negative number shows as dashes.
std::string InfoVersionText(std::int64_t aThousandths) {
  return aThousandths < 0 ? "--" : Format("%.3f", static_cast<double>(aThousandths) / 1000.0);
}

std::string InfoFileSizeText(std::int64_t aBytes) {
  // Negative sizes become zero before the conversion to unsigned, which would otherwise turn -1
  // into an enormous size.
  const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(aBytes, 0));
  return FormatBytes("%.*f %sB", 2, busBinaryLetters, bytes) + " (" + Thousands(bytes) + " bytes) ";
}

// Names the PANOSE digits after the first, whose meaning depends on the family kind in the first.
// Each branch returns nine entries, one for each field from sfPanose2 to sfPanose10, and Caption
// picks them by position. Kinds without a branch, 0 included, give nine times Undefined.
std::vector<std::string> PanoseNames(int aFamilyKind) {
  switch (aFamilyKind) {
  case 2:
    return {"Serif Style", "Weight", "Proportion", "Contrast", "Stroke Variation", "Arm Style", "Letterform",
            "Midline", "X-height"};
  case 3:
    return {"Tool kind", "Weight", "Spacing", "Aspect Ratio", "Contrast", "Topology", "Form", "Finials",
            "X-Ascent"};
  case 4:
    return {"Class", "Weight", "Aspect", "Contrast", "Serif Variant", "Treatment", "Lining", "Topology",
            "Range of Characters"};
  case 5:
    return {"Kind",
            "Weight",
            "Spacing",
            "Aspect ratio & contrast",
            "Aspect ratio of char 94",
            "Aspect ratio of char 119",
            "Aspect ratio of char 157",
            "Aspect ratio of char 163",
            "Aspect ratio of char 211"};
  default:
    return std::vector<std::string>(9, "Undefined");
  }
}

// ---- TComparisonItem ----

TComparisonItem::TComparisonItem(TSummaryRequester aRequester,
                                 std::function<void(TSummaryGeneratorReadyCallback)> aAbort)
    : fRequester(std::move(aRequester)), fAbort(std::move(aAbort)) {}

TComparisonItem::~TComparisonItem() {
  // No reply may reach a freed slot.
  if (fAbort) {
    // Both callbacks are withdrawn because SetFontId uses one or the other. They are bound to this
    // object's address, so an item must stay at its place in memory for as long as a request is
    // out.
    fAbort(TSummaryGeneratorReadyCallback::Of<&TComparisonItem::SummaryReady>(this));
    fAbort(TSummaryGeneratorReadyCallback::Of<&TComparisonItem::SummaryRefreshed>(this));
  }
}

// Takes ownership and puts a finished summary in place without any request; null leaves the slot
// without a font, with id -1. OnChange is not called, so the caller has to update columns and
// comparison itself.
void TComparisonItem::SetSummary(std::unique_ptr<TFontSummary> aSummary) {
  fSummary = std::move(aSummary);
  fFontId = fSummary ? fSummary->FontId() : -1;
}

// Asks for a font; the answer comes through SummaryReady or SummaryRefreshed, and until then the
// slot keeps the summary it has. A new id asks for the full blocks, while the id already set asks
// only for the refresh blocks, which is how a slot is brought up to date. -1 empties the slot
// without a request and drops a queued one.
void TComparisonItem::SetFontId(std::int32_t aValue) {
  if (aValue == -1) {
    ClearSummary();
    fDoRequest = false;
    fFontId = -1;
    DoChange();
    return;
  }
  // A slot has one request out at a time. Meanwhile only the newest id is remembered: asking for
  // 5, 6 and 7 in quick succession loads 5 and then 7. fLastId counts only while fDoRequest is
  // set.
  if (InFlight()) {
    fLastId = static_cast<std::uint32_t>(aValue);
    fDoRequest = true;
    return;
  }
  if (!fRequester)
    return;
  if (aValue != fFontId) {
    // From here on fFontId names the font asked for, although fSummary may still hold the previous
    // one until the reply comes.
    fFontId = aValue;
    fRequestId = static_cast<std::uint32_t>(
        fRequester(static_cast<std::uint32_t>(aValue), TSummaryBlocks(kFullBlocks),
                   TSummaryGeneratorReadyCallback::Of<&TComparisonItem::SummaryReady>(this)));
  } else {
    fRequestId = static_cast<std::uint32_t>(
        fRequester(static_cast<std::uint32_t>(aValue), TSummaryBlocks(kRefreshBlocks),
                   TSummaryGeneratorReadyCallback::Of<&TComparisonItem::SummaryRefreshed>(this)));
  }
}

void TComparisonItem::DoChange() {
  if (OnChange)
    OnChange();
}

void TComparisonItem::ClearSummary() { fSummary.reset(); }

void TComparisonItem::StartQueued() {
  if (fDoRequest) {
    // The flag falls before the call, because SetFontId may queue again and raise it anew.
    fDoRequest = false;
    SetFontId(static_cast<std::int32_t>(fLastId));
  }
}

// Takes the reply to a full request. A reply with a lower id than the last one answered is
// outdated and dropped, which relies on request ids that grow. aKeepData becomes true only when
// the summary has been moved out of the reply into this slot. The queued request starts last,
// after OnChange has shown this result.
void TComparisonItem::SummaryReady(TSummaryGeneratorReadyParams& aParms, bool& aKeepData) {
  aKeepData = false;
  if (aParms.RequestId() < fCurrRequestId)
    return;
  fCurrRequestId = aParms.RequestId();
  ClearSummary();
  // An empty reply answers the request and leaves the slot without summary.
  if (!aParms.Summaries().empty() && aParms.Summaries().front()) {
    fSummary = std::move(aParms.Summaries().front());
    aKeepData = true;
  }
  DoChange();
  StartQueued();
}

// Merges the reply to a refresh request into the summary the slot already holds and leaves its
// other data alone. The parts are copied, so the reply keeps its summary and aKeepData stays
// false.
void TComparisonItem::SummaryRefreshed(TSummaryGeneratorReadyParams& aParms, bool& aKeepData) {
  aKeepData = false;
  if (aParms.RequestId() < fCurrRequestId)
    return;
  // Taken or not (the font was replaced meanwhile), the reply answers the
  // request, so the slot asks for what was queued meanwhile.
  fCurrRequestId = aParms.RequestId();
  auto& summaries = aParms.Summaries();
  if (fSummary && !summaries.empty() && summaries.front() && summaries.front()->FontId() == fFontId) {
    const TFontSummary& reply = *summaries.front();
    // Only blocks the reply says it carries are copied; copying one it lacks would wipe what is
    // shown.
    if (reply.Blocks().Contains(sbGroupInfo))
      fSummary->Groups() = reply.Groups();
    // The four tag fields go together, since the string can be used only with the flag that tells
    // whether it was already made from the ids.
    if (reply.Blocks().Contains(sbTagInfo)) {
      fSummary->TagString = reply.TagString;
      fSummary->TagIds = reply.TagIds;
      fSummary->HasTags = reply.HasTags;
      fSummary->TagsDirty = reply.TagsDirty;
    }
    DoChange();
  }
  StartQueued();
}

// ---- the tree's model ----

// Sections are the top rows, their property rows below them; column 0 the
// caption, columns 1 to 5 the slots' values.
class TFontInfoFrame::TInfoModel : public QAbstractItemModel {
public:
  // Reads the nodes once, so BuildRows must have run before. The first node has to be a section,
  // or there would be no child list to add to. fSections and fChildren run in parallel and hold
  // node numbers, so texts and states are still read from the frame.
  explicit TInfoModel(TFontInfoFrame& aFrame) : QAbstractItemModel(&aFrame), fFrame(aFrame) {
    for (int i = 0; i < aFrame.NodeCount(); ++i)
      if (aFrame.Node(i).NodeType == TSummaryNode::ntSection) {
        fSections.push_back(i);
        fChildren.emplace_back();
      } else {
        fChildren.back().push_back(i);
      }
  }

  // Gives the node number, or -1 for an invalid index. The internal id tells the level: 0 is a
  // section, anything else is the row of the parent section plus one. Version has row 2 and id 2,
  // which makes it child 2 of section 1 and so node 10.
  int NodeOf(const QModelIndex& aIndex) const {
    if (!aIndex.isValid())
      return -1;
    const auto section = static_cast<std::size_t>(aIndex.internalId());
    if (section == 0)
      return fSections.at(static_cast<std::size_t>(aIndex.row()));
    return fChildren.at(section - 1).at(static_cast<std::size_t>(aIndex.row()));
  }
  // The reverse of NodeOf, found by searching the sections and their rows; an unknown node gives
  // an invalid index.
  QModelIndex IndexOfNode(int aNode, int aColumn) const {
    for (std::size_t s = 0; s < fSections.size(); ++s) {
      if (fSections[s] == aNode)
        return createIndex(static_cast<int>(s), aColumn, quintptr{0});
      for (std::size_t r = 0; r < fChildren[s].size(); ++r)
        if (fChildren[s][r] == aNode)
          return createIndex(static_cast<int>(r), aColumn, quintptr{s + 1});
    }
    return {};
  }
  // Announces every cell and header text as changed, which also makes the view measure the rows
  // again. One dataChanged range must lie under a single parent, so the rows of each section are
  // reported separately and the sections themselves in a call of their own.
  void Changed() {
    for (std::size_t s = 0; s < fSections.size(); ++s) {
      const QModelIndex parent = createIndex(static_cast<int>(s), 0, quintptr{0});
      emit dataChanged(index(0, 0, parent), index(static_cast<int>(fChildren[s].size()) - 1, kSlots, parent));
    }
    emit dataChanged(index(0, 0), index(static_cast<int>(fSections.size()) - 1, kSlots));
    emit headerDataChanged(Qt::Horizontal, 0, kSlots);
  }

  QModelIndex index(int aRow, int aColumn, const QModelIndex& aParent = {}) const override {
    if (aColumn < 0 || aColumn > kSlots || aRow < 0)
      return {};
    if (!aParent.isValid())
      return aRow < static_cast<int>(fSections.size()) ? createIndex(aRow, aColumn, quintptr{0}) : QModelIndex();
    // The tree is two levels deep, so a property row has no children.
    if (aParent.internalId() != 0)
      return {};
    const auto section = static_cast<std::size_t>(aParent.row());
    if (aRow >= static_cast<int>(fChildren.at(section).size()))
      return {};
    // The id carries the parent's row plus one. That leaves 0 free to mark sections and lets
    // parent() answer without a search.
    return createIndex(aRow, aColumn, quintptr{section + 1});
  }
  QModelIndex parent(const QModelIndex& aIndex) const override {
    if (!aIndex.isValid() || aIndex.internalId() == 0)
      return {};
    return createIndex(static_cast<int>(aIndex.internalId() - 1), 0, quintptr{0});
  }
  int rowCount(const QModelIndex& aParent = {}) const override {
    if (!aParent.isValid())
      return static_cast<int>(fSections.size());
    // Children hang under column 0 only, which matches the index parent() returns.
    if (aParent.internalId() != 0 || aParent.column() != 0)
      return 0;
    return static_cast<int>(fChildren.at(static_cast<std::size_t>(aParent.row())).size());
  }
  int columnCount(const QModelIndex& = {}) const override { return kSlots + 1; }
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override {
    return aIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled : Qt::ItemIsDropEnabled;
  }

  // Nothing is cached here: captions, values and tints are fetched from the frame on each request,
  // so a call of Changed is enough to bring new ones to the screen.
  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    const int node = NodeOf(aIndex);
    if (node < 0)
      return {};
    const TSummaryNode& n = fFrame.Node(node);
    switch (aRole) {
    case Qt::DisplayRole:
      if (aIndex.column() == 0)
        return QString::fromStdString(fFrame.Caption(n));
      if (n.NodeType != TSummaryNode::ntProperty)
        return {};
      // Column 1 shows slot 0. Line ends are changed for the view only; CopyToClipboard uses the
      // text of GetFieldText as it is.
      return QString::fromStdString(fFrame.GetFieldText(aIndex.column() - 1, n.Field))
          .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    case Qt::FontRole:
      if (n.NodeType == TSummaryNode::ntSection && aIndex.column() == 0) {
        QFont font = fFrame.font();
        font.setBold(true);
        return font;
      }
      return {};
    case Qt::BackgroundRole: {
      const QColor color = fFrame.RowColor(node);
      // Sections and rows left out of the comparison have no valid colour and so keep the normal
      // background.
      return color.isValid() ? QVariant(color) : QVariant();
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignTop);
    default:
      return {};
    }
  }
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override {
    if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole)
      return {};
    if (aSection == 0)
      return QString::fromStdString(fFrame.fPropertyCaption);
    return QString::fromStdString(fFrame.ColumnCaption(aSection));
  }
  QStringList mimeTypes() const override { return {QString::fromLatin1(kFontIdsMimeType)}; }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }

private:
  TFontInfoFrame& fFrame;
  std::vector<int> fSections;
  std::vector<std::vector<int>> fChildren;
};

// The header of the tree: a pin glyph at the right end of value columns 1
// to 4; a left click on it, or a middle click anywhere on the column's
// header, pins or unpins the column.
class TFontInfoFrame::TPinHeader : public QHeaderView {
public:
  TPinHeader(TFontInfoFrame& aFrame, QWidget* aParent) : QHeaderView(Qt::Horizontal, aParent), fFrame(aFrame) {
    setMouseTracking(true);
    setSectionsMovable(false);
    // A width the user drags is stored once the drag ends; one the panel
    // sets itself is not.
    connect(this, &QHeaderView::sectionResized, this, [this] {
      if (fButtonDown)
        fTracked = true;
    });
    connect(this, &QHeaderView::sectionMoved, this, [this] { fFrame.ColumnsTracked(); });
  }

  QRect GlyphRect(int aColumn) const {
    const int x = sectionViewportPosition(aColumn);
    const int icon = fFrame.fIconSize;
    QRect r(x, 0, sectionSize(aColumn), height());
    r.adjust(kTreeMargin + 2, (height() - icon) / 2, -(kTreeMargin + 2), -(height() - icon) / 2);
    // right() is the last pixel inside the rectangle, hence the + 1: with right 99 and an icon of
    // 16 the left edge becomes 84, and 84 to 99 are 16 pixels.
    r.setLeft(r.right() - icon + 1);
    return r;
  }

protected:
  void paintSection(QPainter* aPainter, const QRect& aRect, int aColumn) const override {
    // Whatever the base class changes on the painter is undone before the glyph is drawn.
    aPainter->save();
    QHeaderView::paintSection(aPainter, aRect, aColumn);
    aPainter->restore();
    if (aColumn < 1 || aColumn > 4 || !fFrame.ColumnVisible(aColumn) || !fFrame.fContext.Icon)
      return;
    const TComparisonItem* slot = fFrame.Slot(aColumn);
    const QRect glyph = GlyphRect(aColumn);
    // Two runs of three images, 110 to 112 for an unpinned column and 113 to 115 for a pinned one,
    // each in the order normal, under the mouse, pressed. The pressed image needs the mouse over
    // the glyph as well.
    int image = slot->Locked() ? 113 : 110;
    if (fHot == aColumn)
      image += fPressed ? 2 : 1;
    fFrame.fContext.Icon(image, fFrame.fScalePercent).paint(aPainter, glyph);
  }
  void mouseMoveEvent(QMouseEvent* aEvent) override {
    const int column = logicalIndexAt(aEvent->position().toPoint());
    const int hot = column >= 1 && column <= 4 && GlyphRect(column).contains(aEvent->position().toPoint()) ? column : -1;
    // The header is repainted only when the pointer enters or leaves a glyph, not on each move.
    if (hot != fHot) {
      fHot = hot;
      viewport()->update();
    }
    QHeaderView::mouseMoveEvent(aEvent);
  }
  void mousePressEvent(QMouseEvent* aEvent) override {
    fPressed = true;
    // fPressed only chooses the image; fButtonDown is what marks a width change as the user's.
    fButtonDown = true;
    viewport()->update();
    QHeaderView::mousePressEvent(aEvent);
  }
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override {
    // A double click on a divider fits the column to its texts.
    fButtonDown = true;
    // The fitting happens inside this call, so the flag must be up by now; the release that
    // follows then stores the new width.
    QHeaderView::mouseDoubleClickEvent(aEvent);
  }
  void mouseReleaseEvent(QMouseEvent* aEvent) override {
    // Both flags fall before the base class handles the release, so a width change from here on no
    // longer counts as dragged.
    fPressed = false;
    fButtonDown = false;
    const QPoint at = aEvent->position().toPoint();
    const int column = logicalIndexAt(at);
    QHeaderView::mouseReleaseEvent(aEvent);
    // The end of a width change stores the columns and stops here, so letting go of the divider
    // over a glyph does not toggle the pin as well.
    if (std::exchange(fTracked, false)) {
      fFrame.ColumnsTracked();
      viewport()->update();
      return;
    }
    if (column >= 1 && column <= 4 && fFrame.ColumnVisible(column) &&
        ((aEvent->button() == Qt::LeftButton && GlyphRect(column).contains(at)) ||
         aEvent->button() == Qt::MiddleButton))
      fFrame.TogglePin(column);
    viewport()->update();
  }

private:
  TFontInfoFrame& fFrame;
  int fHot = -1;
  bool fPressed = false;
  bool fButtonDown = false;
  bool fTracked = false;
};

// The tree: takes fonts dragged from the font list.
class TFontInfoFrame::TInfoTree : public QTreeView {
public:
  TInfoTree(TFontInfoFrame& aFrame, QWidget* aParent) : QTreeView(aParent), fFrame(aFrame) {}

protected:
  void dragEnterEvent(QDragEnterEvent* aEvent) override {
    if (Accepts(aEvent->mimeData()))
      aEvent->acceptProposedAction();
    else
      aEvent->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* aEvent) override {
    if (Accepts(aEvent->mimeData())) {
      // The drag is shown as a move, whichever action the source proposes.
      aEvent->setDropAction(Qt::MoveAction);
      aEvent->accept();
    } else {
      aEvent->ignore();
    }
  }
  void dropEvent(QDropEvent* aEvent) override {
    if (!Accepts(aEvent->mimeData())) {
      aEvent->ignore();
      return;
    }
    const TCardinalList ids = FontIdsFromMimeData(*aEvent->mimeData());
    // The drop is accepted but reported with no action, so a source that removes moved items is
    // not told of a move.
    aEvent->setDropAction(Qt::IgnoreAction);
    aEvent->accept();
    // Past the last column columnAt gives -1, which DropFonts turns into the last visible column.
    fFrame.DropFonts(std::vector<std::uint32_t>(ids.begin(), ids.end()), columnAt(aEvent->position().toPoint().x()));
  }

private:
  // The right type alone is not enough: data too short for a single id is refused while it is
  // still being dragged.
  static bool Accepts(const QMimeData* aData) {
    return aData != nullptr && aData->hasFormat(QString::fromLatin1(kFontIdsMimeType)) &&
           !FontIdsFromMimeData(*aData).empty();
  }
  TFontInfoFrame& fFrame;
};

// The rating row's value cells show stars.
class TFontInfoFrame::TRatingDelegate : public QStyledItemDelegate {
public:
  TRatingDelegate(TFontInfoFrame& aFrame, QObject* aParent) : QStyledItemDelegate(aParent), fFrame(aFrame) {}

  // Captions stand on one line, cut with an ellipsis; only values wrap.
  void initStyleOption(QStyleOptionViewItem* aOption, const QModelIndex& aIndex) const override {
    QStyledItemDelegate::initStyleOption(aOption, aIndex);
    if (aIndex.column() == 0)
      aOption->features &= ~QStyleOptionViewItem::WrapText;
  }

  // Rows are at least the default height (at the panel's scale); a section
  // row keeps it.
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(aOption, aIndex);
    const int least = ScaledBy(kDefaultRowHeight, fFrame.fScalePercent, 100);
    const int node = fFrame.fModel->NodeOf(aIndex);
    if (node >= 0 && fFrame.Node(node).NodeType == TSummaryNode::ntSection)
      size.setHeight(least);
    else
      size.setHeight(std::max(size.height(), least));
    return size;
  }

  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    const int node = fFrame.fModel->NodeOf(aIndex);
    // Column 0 has no slot, so the caption of the rating row is drawn the normal way, like the
    // cells of other rows.
    const TComparisonItem* slot = fFrame.Slot(aIndex.column());
    if (!fFrame.fContext.DrawRating || node < 0 || slot == nullptr || fFrame.Node(node).Field != sfRating) {
      QStyledItemDelegate::paint(aPainter, aOption, aIndex);
      return;
    }
    QStyleOptionViewItem option = aOption;
    initStyleOption(&option, aIndex);
    // With the text gone the style draws only the background and the selection, and the stars go
    // on top. A slot without a summary gets no stars.
    option.text.clear();
    const QWidget* widget = aOption.widget;
    (widget != nullptr ? widget->style() : QApplication::style())
        ->drawControl(QStyle::CE_ItemViewItem, &option, aPainter, widget);
    if (slot->Summary() != nullptr)
      fFrame.fContext.DrawRating(*aPainter, static_cast<int>(slot->Summary()->FontStatus().Rating),
                                 (aOption.state & QStyle::State_Selected) != 0, aOption.rect, fFrame.fScalePercent);
  }

private:
  TFontInfoFrame& fFrame;
};

// ---- TFontInfoFrame ----

TFontInfoFrame::TFontInfoFrame(TFontInfoFrameContext aContext, QWidget* aParent)
    : QFrame(aParent), fContext(std::move(aContext)) {
  // Functions given in the context win; the services fill in only those left empty. The lambdas
  // hold plain pointers, so the services must outlive their last use, and the destructor still
  // writes the folded sections through WriteString.
  if (!fContext.Requester && fContext.Summaries != nullptr)
    fContext.Requester = [generator = fContext.Summaries](std::uint32_t aFontId, TSummaryBlocks aBlocks,
                                                          TSummaryGeneratorReadyCallback aCallBack) {
      return generator->RequestSummary(aFontId, aBlocks, aCallBack);
    };
  if (fContext.Settings != nullptr && !fContext.ReadString)
    fContext.ReadString = [settings = fContext.Settings](std::string_view aSection, std::string_view aName,
                                                         std::string& aValue) {
      return settings->ReadStringEx(aSection, aName, aValue);
    };
  if (fContext.Settings != nullptr && !fContext.WriteString)
    fContext.WriteString = [settings = fContext.Settings](std::string_view aSection, std::string_view aName,
                                                          std::string_view aValue) {
      settings->WriteString(aSection, aName, aValue);
    };
  fPropertyCaption = fContext.Translate ? fContext.Translate("Property") : "Property";
  std::function<void(TSummaryGeneratorReadyCallback)> abort;
  if (fContext.Summaries != nullptr)
    abort = [generator = fContext.Summaries](TSummaryGeneratorReadyCallback aCallBack) {
      generator->AbortRequests(aCallBack);
    };
  for (auto& item : fItems) {
    item = std::make_unique<TComparisonItem>(fContext.Requester, abort);
    item->OnChange = [this] { SlotChanged(); };
  }
  BuildRows();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  vdtInformation = new TInfoTree(*this, this);
  vdtInformation->setObjectName(QStringLiteral("vdtInformation"));
  vdtInformation->setFrameShape(QFrame::NoFrame);
  fHeader = new TPinHeader(*this, vdtInformation);
  vdtInformation->setHeader(fHeader);
  fModel = new TInfoModel(*this);
  vdtInformation->setModel(fModel);
  vdtInformation->setItemDelegate(new TRatingDelegate(*this, vdtInformation));
  vdtInformation->setUniformRowHeights(false);
  vdtInformation->setWordWrap(true);
  vdtInformation->setAllColumnsShowFocus(true);
  vdtInformation->setSelectionBehavior(QAbstractItemView::SelectRows);
  vdtInformation->setSelectionMode(QAbstractItemView::SingleSelection);
  vdtInformation->setAcceptDrops(true);
  vdtInformation->viewport()->setAcceptDrops(true);
  vdtInformation->setDropIndicatorShown(false);
  vdtInformation->setDragDropMode(QAbstractItemView::DropOnly);
  vdtInformation->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* copy = new QAction(QStringLiteral("&Copy to Clipboard"), vdtInformation);
  copy->setObjectName(QStringLiteral("acCopyToClipboard"));
  copy->setToolTip(QStringLiteral("Copy text to the clipboard"));
  connect(copy, &QAction::triggered, this, [this] { CopyToClipboard(); });
  vdtInformation->addAction(copy);
  fHeader->setMinimumHeight(20);
  // The header has sections only once the model is set, so widths cannot be given any earlier.
  fHeader->resizeSection(0, 160);
  for (int column = 1; column <= kSlots; ++column)
    fHeader->resizeSection(column, 200);
  layout->addWidget(vdtInformation);
  // Expanding comes before the two signals below are connected, so building the tree stores
  // nothing.
  vdtInformation->expandAll();
  ApplyColumns();
  // The stored list follows every collapse and expansion the user makes, so
  // that loading it again (any change of the settings does) never folds a
  // section the user opened since.
  connect(vdtInformation, &QTreeView::collapsed, this, [this] {
    if (fSettingsState == ssIdle)
      SaveCollapse();
  });
  connect(vdtInformation, &QTreeView::expanded, this, [this] {
    if (fSettingsState == ssIdle)
      SaveCollapse();
  });

  // The panel registers last, when slots, tree and model exist, since the callbacks use all of
  // them.
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->RegisterSelectedSummaryReadyEvent(
        TOnSelectedSummaryReady::Of<&TFontInfoFrame::SelectedSummaryReady>(this));
  if (fContext.ChangeNotifier != nullptr) {
    fContext.ChangeNotifier->AddUserDataChangeNotifier(
        TUserDataChangedEvent::Of<&TFontInfoFrame::UserDataChanged>(this));
    fContext.ChangeNotifier->AddGroupChangeNotifier(TGroupChangedEvent::Of<&TFontInfoFrame::GroupChanged>(this));
  }
  if (fContext.TagManager != nullptr)
    fContext.TagManager->AddChangeNotifier(
        TTagManagerChangedEventHandler::Of<&TFontInfoFrame::TagListChanged>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->RegisterNotifier(TOnSettingsChange::Of<&TFontInfoFrame::LoadSettings>(this));
  // Through Detach the panel can let go of its services before its destructor runs.
  TGlobalRequestManager::Instance().Add(TGlobalRequestManager::TNotifyEvent::Of<&TFontInfoFrame::Detach>(this));
}

// Runs from Detach or from the destructor, whichever comes first, and fDetached makes the second
// call do nothing. The event of the selected font is given up only in the destructor, so
// SelectedFont must live as long as the panel.
void TFontInfoFrame::RemoveHandlers() {
  if (std::exchange(fDetached, true))
    return;
  if (fContext.ChangeNotifier != nullptr) {
    fContext.ChangeNotifier->RemoveUserDataChangeNotifier(
        TUserDataChangedEvent::Of<&TFontInfoFrame::UserDataChanged>(this));
    fContext.ChangeNotifier->RemoveGroupChangeNotifier(TGroupChangedEvent::Of<&TFontInfoFrame::GroupChanged>(this));
  }
  if (fContext.TagManager != nullptr)
    fContext.TagManager->RemoveChangeNotifier(
        TTagManagerChangedEventHandler::Of<&TFontInfoFrame::TagListChanged>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->UnRegisterNotifier(TOnSettingsChange::Of<&TFontInfoFrame::LoadSettings>(this));
}

void TFontInfoFrame::Detach(TGlobalRequestManager*) { RemoveHandlers(); }

void TFontInfoFrame::GroupChanged(std::uint32_t, std::uint32_t) { Refresh(); }

void TFontInfoFrame::TagListChanged(TGlyphwardenTagManager*) { Refresh(); }

// Applies change notices straight to the loaded summaries; only a change of groups needs a new
// request. Each notice is held against each visible column, because one font can stand in several.
// The comparison runs once at the end, and only if a notice concerned a font shown here.
void TFontInfoFrame::UserDataChanged(const TChangeNotificationList& aChanges) {
  bool matched = false;
  for (int column = 1; column <= kSlots; ++column) {
    TComparisonItem* slot = Slot(column);
    TFontSummary* summary = slot->Summary();
    if (!ColumnVisible(column) || summary == nullptr)
      continue;
    for (std::size_t i = 0; i < aChanges.Count(); ++i) {
      const TChangeNotification& change = aChanges.Items(i);
      if (change.FontId() != summary->FontId())
        continue;
      matched = true;
      TFontStatus& status = summary->FontStatus();
      switch (change.Field()) {
      case nfInstalled:
        status.Installed = change.Installed();
        break;
      case nfLoaded:
        status.Loaded = change.Loaded();
        break;
      case nfInstalledLoaded:
        status.Installed = change.Installed();
        status.Loaded = change.Loaded();
        break;
      case nfFoundry:
        if (summary->FontInfo() != nullptr)
          summary->FontInfo()->fFoundryStr = change.Foundry();
        break;
      case nfRating:
        status.Rating = static_cast<std::uint32_t>(change.Rating());
        break;
      case nfGrouped:
        // The id is the one already set, so SetFontId asks only for the refresh blocks, and the
        // new groups appear with the reply.
        slot->SetFontId(slot->FontId());
        break;
      case nfTags:
        summary->TagString = change.Tags();
        summary->HasTags = false;
        break;
      case nfComment:
        status.Comment = change.Comment();
        break;
      default:
        break;
      }
      // A re-request may have replaced the summary.
      summary = slot->Summary();
      if (summary == nullptr)
        break;
    }
  }
  if (matched)
    ReCompare();
}

TFontInfoFrame::~TFontInfoFrame() {
  // The handlers go first, so that no notice arrives while the panel is being taken apart. The
  // folded sections are saved next, while there is still a tree to ask.
  TGlobalRequestManager::Instance().Remove(TGlobalRequestManager::TNotifyEvent::Of<&TFontInfoFrame::Detach>(this));
  RemoveHandlers();
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->UnRegisterSelectedSummaryReadyEvent(
        TOnSelectedSummaryReady::Of<&TFontInfoFrame::SelectedSummaryReady>(this));
  SaveCollapse();
  // Closing the tree reports no collapses.
  fSettingsState = ssLoad;
  // The slots are destroyed only after this body; without the callback they can no longer call
  // into the frame.
  for (auto& item : fItems)
    item->OnChange = nullptr;
  // The tree reads the rows while it goes; it goes before them.
  delete std::exchange(vdtInformation, nullptr);
  delete std::exchange(fModel, nullptr);
}

// Flattens the table into fNodes, each section followed by its rows. fSectionOf runs in parallel
// and gives each node the number of its section, a section its own. General is node 0 with rows 1
// to 6, and Properties is node 7. The model keeps these numbers, so nodes must not be added or
// moved once it exists.
void TFontInfoFrame::BuildRows() {
  std::string section;
  int sectionNode = -1;
  for (const TRowDef& row : kRows) {
    if (section != row.Section) {
      section = row.Section;
      sectionNode = static_cast<int>(fNodes.size());
      fNodes.push_back({TSummaryNode::ntSection, sfNone, section, TSummaryNode::ntIgnore});
      fSectionOf.push_back(sectionNode);
    }
    fNodes.push_back({TSummaryNode::ntProperty, row.Field, row.Caption, row.Compare ? TSummaryNode::ntCompare : TSummaryNode::ntIgnore});
    fSectionOf.push_back(sectionNode);
  }
}

void TFontInfoFrame::SelectedSummaryReady(const TFontSummary* aSummary) { SetSelectedSummary(aSummary); }

void TFontInfoFrame::Loaded() {
  LoadSettings();
  ReinitDPIAwareness();
}

// Runs at start and again on each notice from the settings. While ssLoad is set, the widths and
// folds applied here are not written back, and a nested call returns at once. ssIdle at the end
// lets the user's own changes be stored.
void TFontInfoFrame::LoadSettings() {
  if (fSettingsState == ssLoad)
    return;
  fSettingsState = ssLoad;
  if (fContext.Settings != nullptr)
    TLayoutManager::LoadColumns(*fContext.Settings, vdtInformation, "fontinfo", cfWidth);
  LoadCollapse();
  fSettingsState = ssIdle;
  // Other widths wrap the texts to other heights.
  if (fModel != nullptr)
    fModel->Changed();
}

void TFontInfoFrame::SaveColumns() {
  if (fContext.Settings != nullptr && fSettingsState == ssIdle)
    TLayoutManager::SaveColumns(*fContext.Settings, vdtInformation, "fontinfo", cfWidth);
}

void TFontInfoFrame::ColumnsTracked() {
  SaveColumns();
  if (fModel != nullptr)
    fModel->Changed();
}

void TFontInfoFrame::ReinitDPIAwareness() {
  if (vdtInformation == nullptr)
    return;
  // 96 dpi counts as 100 percent: 96 logical dpi at a pixel ratio of 1.5 make 144 and so 150,
  // which raises the header's 20 pixels to at least 30. The lower bound keeps the scale from
  // reaching zero.
  const double ppi = logicalDpiX() * devicePixelRatioF();
  const int scale = std::max(1, static_cast<int>(std::lround(ppi * 100.0 / 96.0)));
  if (fContext.ScaleFont) {
    QFont scaled = font();
    fContext.ScaleFont(*this, scaled);
    // The font is set only when it differs, because a new font can lead to a resize and so back to
    // this method.
    if (scaled != font())
      setFont(scaled);
  }
  // Each resize and show event comes through here; with an unchanged scale it ends before the
  // model has all rows measured again.
  if (scale == fScalePercent && fIconSize == ScaledBy(kIconSize, scale, 100))
    return;
  fScalePercent = scale;
  fIconSize = ScaledBy(kIconSize, scale, 100);
  fHeader->setMinimumHeight(std::max(ScaledBy(20, scale, 100), fIconSize + 2));
  fHeader->viewport()->update();
  fModel->Changed();
}

void TFontInfoFrame::resizeEvent(QResizeEvent* aEvent) {
  QFrame::resizeEvent(aEvent);
  ReinitDPIAwareness();
}

void TFontInfoFrame::showEvent(QShowEvent* aEvent) {
  QFrame::showEvent(aEvent);
  ReinitDPIAwareness();
}

void TFontInfoFrame::StyleChanged() {
  QEvent changed(QEvent::StyleChange);
  // sendEvent reaches only the object it names, so the tree and the header each need their own
  // call.
  QCoreApplication::sendEvent(this, &changed);
  QCoreApplication::sendEvent(vdtInformation, &changed);
  QCoreApplication::sendEvent(fHeader, &changed);
  // The tints depend on the style's window colour.
  fModel->Changed();
  vdtInformation->viewport()->update();
}

// Row captions are translated each time they are asked for, so only the stored caption of the
// first column has to be fetched again.
void TFontInfoFrame::LanguageChange(const std::string&) {
  fPropertyCaption = fContext.Translate ? fContext.Translate("Property") : "Property";
  fModel->Changed();
  vdtInformation->viewport()->update();
}

// Shows the selected font in the first column that is not pinned: with 1 and 2 pinned it goes into
// 3. The search stops at the last column, which neither TogglePin nor DropFonts pins, so a pinned
// font is not replaced. Null empties that column and hides it.
void TFontInfoFrame::SetSelectedSummary(const TFontSummary* aSummary) {
  std::unique_ptr<TFontSummary> copy;
  if (aSummary != nullptr) {
    // All columns share the captions of the PANOSE rows, which follow the family kind of the font
    // selected last. A font without information counts as kind 0 and gets Undefined.
    fPanoseNames = PanoseNames(aSummary->FontInfo() != nullptr ? aSummary->FontInfo()->fPanose.FamilyType : 0);
    // A private copy: the caller keeps its own.
    copy = std::make_unique<TFontSummary>();
    copy->Assign(*aSummary);
  } else {
    fPanoseNames.clear();
  }
  int column = 1;
  while (column < kSlots && Slot(column)->Locked())
    ++column;
  Slot(column)->SetSummary(std::move(copy));
  // SetSummary reports no change, so everything is brought up to date here. Visibility comes
  // first, since captions are written only for visible columns and the comparison ends at the last
  // visible one.
  fVisible[static_cast<std::size_t>(column - 1)] = Slot(column)->Summary() != nullptr;
  ApplyColumns();
  UpdateColumnCaptions();
  ReCompare();
}

// Each visible slot asks for its own id again, which leads to the smaller refresh request.
void TFontInfoFrame::Refresh() {
  for (int column = 1; column <= kSlots; ++column)
    if (ColumnVisible(column))
      Slot(column)->SetFontId(Slot(column)->FontId());
}

// Columns count from 1, because column 0 holds the captions, while the array counts from 0. A
// column outside the slots gives null, which is how the delegate tells caption cells from values.
TComparisonItem* TFontInfoFrame::Slot(int aColumn) const {
  return aColumn >= 1 && aColumn <= kSlots ? fItems[static_cast<std::size_t>(aColumn - 1)].get() : nullptr;
}

bool TFontInfoFrame::ColumnVisible(int aColumn) const {
  return aColumn >= 1 && aColumn <= kSlots && fVisible[static_cast<std::size_t>(aColumn - 1)];
}

// 0 means that no column is visible, so loops that run up to this number do nothing.
int TFontInfoFrame::LastVisibleColumn() const {
  for (int column = kSlots; column >= 1; --column)
    if (ColumnVisible(column))
      return column;
  return 0;
}

std::string TFontInfoFrame::ColumnCaption(int aColumn) const {
  return aColumn >= 1 && aColumn <= kSlots ? fCaptions[static_cast<std::size_t>(aColumn - 1)] : std::string();
}

void TFontInfoFrame::ApplyColumns() {
  if (vdtInformation == nullptr)
    return;
  for (int column = 1; column <= kSlots; ++column)
    vdtInformation->setColumnHidden(column, !ColumnVisible(column));
}

void TFontInfoFrame::SlotChanged() {
  // A slot that asked for a font shows its column, one emptied hides it.
  for (int column = 1; column <= kSlots; ++column)
    fVisible[static_cast<std::size_t>(column - 1)] = Slot(column)->Visible() || Slot(column)->Summary() != nullptr;
  ApplyColumns();
  UpdateColumnCaptions();
  ReCompare();
}

void TFontInfoFrame::UpdateColumnCaptions() {
  for (int column = 1; column <= kSlots; ++column) {
    // A hidden column keeps its old caption, which is written anew once the column shows again.
    if (!ColumnVisible(column))
      continue;
    const TFontSummary* summary = Slot(column)->Summary();
    fCaptions[static_cast<std::size_t>(column - 1)] =
        summary != nullptr && summary->FontInfo() != nullptr ? summary->FontInfo()->fFullFontName
                                                             : std::string(" ! NIL ! ");
  }
  if (fModel != nullptr)
    emit fModel->headerDataChanged(Qt::Horizontal, 0, kSlots);
}

// aSlot counts from 0, unlike the argument of Slot: column 3 is slot 2. A slot without a summary
// gives an empty text, so a column still waiting for its reply counts as different wherever the
// first font has a text.
std::string TFontInfoFrame::GetFieldText(int aSlot, TSummaryField aField) const {
  if (aSlot < 0 || aSlot >= kSlots)
    return {};
  TFontSummary* summary = fItems[static_cast<std::size_t>(aSlot)]->Summary();
  if (summary == nullptr)
    return {};
  return FieldText(*summary, aField, fContext.TagManager);
}

std::string TFontInfoFrame::Caption(const TSummaryNode& aNode) const {
  std::string caption = aNode.Value;
  if (aNode.Field >= sfPanose2 && aNode.Field <= sfPanose10) {
    // sfPanose2 takes entry 0 of the names. While the list is empty, as after an empty selection,
    // the caption from the row table stands.
    const auto entry = static_cast<std::size_t>(aNode.Field - sfPanose2);
    if (entry < fPanoseNames.size())
      caption = fPanoseNames[entry];
  }
  return fContext.Translate ? fContext.Translate(caption) : caption;
}

// Marks a row equal when the columns up to the last visible one match the first, and different at
// the first mismatch; ntLargerThan says no more than that, as no order is worked out. Rows that
// BuildRows set to ntIgnore are never touched. With fewer than two columns the state returns to
// ntCompare, which has no tint.
void TFontInfoFrame::ReCompare() {
  const int last = LastVisibleColumn();
  for (TSummaryNode& node : fNodes) {
    if (node.NodeType != TSummaryNode::ntProperty || node.Compare == TSummaryNode::ntIgnore)
      continue;
    if (last <= 1) {
      node.Compare = TSummaryNode::ntCompare;
      continue;
    }
    node.Compare = TSummaryNode::ntEqual;
    const std::string first = GetFieldText(0, node.Field);
    // With three columns last is 3, so slots 1 and 2 are held against slot 0.
    for (int slot = 1; slot < last; ++slot)
      if (GetFieldText(slot, node.Field) != first) {
        node.Compare = TSummaryNode::ntLargerThan;
        break;
      }
  }
  if (fModel != nullptr)
    fModel->Changed();
}

QColor TFontInfoFrame::RowColor(int aNode) const {
  const TSummaryNode::TCompareState state = Node(aNode).Compare;
  if (state != TSummaryNode::ntEqual && state != TSummaryNode::ntLargerThan && state != TSummaryNode::ntLesserThan)
    return {};
  const QColor window = palette().color(QPalette::Window);
  // The weights add up to 256, so the result is a brightness from 0 to 255. A window colour of 240
  // in each channel gives 240 and the pale tints, one of 50 gives 50 and the strong ones.
  const bool dark = (61 * window.red() + 174 * window.green() + 21 * window.blue()) / 256 < 161;
  if (state == TSummaryNode::ntEqual)
    return dark ? QColor(0, 128, 0) : QColor(192, 220, 192);
  return dark ? QColor(128, 0, 128) : QColor(255, 204, 204);
}

void TFontInfoFrame::CopyToClipboard() {
  const QModelIndexList rows = vdtInformation->selectionModel()->selectedRows();
  std::string text;
  if (!rows.isEmpty()) {
    const TSummaryNode& node = Node(fModel->NodeOf(rows.front()));
    // The tree allows one selected row, so the first is the only one. The values follow the column
    // order, for example Normal | Bold for the weights of two fonts.
    for (int slot = 0; slot < LastVisibleColumn(); ++slot) {
      if (slot > 0)
        text += " | ";
      if (node.NodeType == TSummaryNode::ntProperty)
        text += GetFieldText(slot, node.Field);
    }
  }
  if (text.empty())
    QApplication::clipboard()->clear();
  else
    QApplication::clipboard()->setText(QString::fromStdString(text));
}

void TFontInfoFrame::TogglePin(int aColumn) {
  TComparisonItem* slot = Slot(aColumn);
  if (slot == nullptr || aColumn > 4)
    return;
  if (slot->Locked()) {
    slot->SetLocked(false);
    // With more columns showing, unpinning gives the column up: of A, B and C with B unpinned, A
    // and C remain and C moves to column 2. When column 1 is the last visible one it is only
    // unlocked and keeps its font until the next selection.
    if (LastVisibleColumn() > 1) {
      // The column empties and moves behind the others.
      slot->SetSummary(nullptr);
      const auto from = static_cast<std::size_t>(aColumn - 1);
      // Only the owning pointers move. The items stay where they are in memory, so request
      // callbacks bound to their addresses remain valid. Visibility and captions shift along, to
      // stay with their item.
      std::unique_ptr<TComparisonItem> item = std::move(fItems[from]);
      for (std::size_t i = from; i + 1 < fItems.size(); ++i) {
        fItems[i] = std::move(fItems[i + 1]);
        fVisible[i] = fVisible[i + 1];
        fCaptions[i] = fCaptions[i + 1];
      }
      // The emptied item is kept as the hidden last slot, so each column always has an item behind
      // it.
      fItems.back() = std::move(item);
      fVisible.back() = false;
      ApplyColumns();
    }
  } else {
    slot->SetLocked(true);
  }
  // The comparison follows the shift, because another font may now stand in the first column,
  // against which the others are held.
  ReCompare();
  UpdateColumnCaptions();
}

// Fills columns from the drop position to the right, one font in each: of three ids dropped on
// column 4 the first two go into 4 and 5, and the third is left out. A position outside the value
// columns means the last visible one, or column 1 when none shows.
void TFontInfoFrame::DropFonts(const std::vector<std::uint32_t>& aFontIds, int aColumn) {
  int column = aColumn;
  if (column <= 0 || column > kSlots)
    column = LastVisibleColumn();
  column = std::max(column, 1);
  // As many fonts as there are columns.
  for (std::size_t i = 0; i < aFontIds.size() && i < static_cast<std::size_t>(kSlots) && column <= kSlots; ++i) {
    // The column shows as soon as its font is asked for; when the slot reports a change,
    // SlotChanged works out the visibility again.
    fVisible[static_cast<std::size_t>(column - 1)] = true;
    Slot(column)->SetFontId(static_cast<std::int32_t>(aFontIds[i]));
    // A dropped font is pinned, so that the next selection does not replace it. The last column
    // stays unpinned, because SetSelectedSummary needs a place for the selected font.
    if (column < kSlots)
      Slot(column)->SetLocked(true);
    ++column;
  }
  ApplyColumns();
  UpdateColumnCaptions();
  ReCompare();
}

// Compares the untranslated texts of the row table and gives -1 when nothing fits. Some captions
// occur twice: Weight stands under Metrics and under PANOSE, and without a section the first one
// is found. A section counts as belonging to itself.
int TFontInfoFrame::FindNode(std::string_view aCaption, std::string_view aSection) const {
  for (int i = 0; i < NodeCount(); ++i)
    if (fNodes[static_cast<std::size_t>(i)].Value == aCaption &&
        (aSection.empty() || fNodes[static_cast<std::size_t>(fSectionOf[static_cast<std::size_t>(i)])].Value == aSection))
      return i;
  return -1;
}

QModelIndex TFontInfoFrame::IndexOf(int aNode, int aColumn) const { return fModel->IndexOfNode(aNode, aColumn); }

void TFontInfoFrame::SetExpanded(int aNode, bool aExpanded) { vdtInformation->setExpanded(IndexOf(aNode, 0), aExpanded); }

bool TFontInfoFrame::IsExpanded(int aNode) const { return vdtInformation->isExpanded(IndexOf(aNode, 0)); }

QRect TFontInfoFrame::GlyphRect(int aColumn) const { return fHeader->GlyphRect(aColumn); }

// Stores the table's section names and not the translated captions, so the list still fits after a
// change of language. Only folded sections are listed; with all of them open the text is empty.
void TFontInfoFrame::SaveCollapse() {
  if (!fContext.WriteString)
    return;
  std::vector<std::string> collapsed;
  for (int i = 0; i < NodeCount(); ++i)
    if (Node(i).NodeType == TSummaryNode::ntSection && !IsExpanded(i))
      collapsed.push_back(Node(i).Value);
  fContext.WriteString("fontinfo", "sections.collapsed", JoinLines(collapsed));
}

void TFontInfoFrame::LoadCollapse() {
  std::string text;
  if (!fContext.ReadString || !fContext.ReadString("fontinfo", "sections.collapsed", text))
    return;
  std::vector<std::string> lines;
  // The last line has no separator after it and is taken whole before the loop ends. An empty text
  // gives a single empty line, which matches no section.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      break;
    start = end + 2;
  }
  // ssLoad keeps the folds below from being stored one by one while the list is only partly
  // applied. LoadSettings comes here with ssLoad already set, so the former state is put back at
  // the end and not simply ssIdle.
  const TSettingsState state = std::exchange(fSettingsState, ssLoad);
  vdtInformation->setUpdatesEnabled(false);
  // Sections are only folded here, never opened: one that is missing from the list stays as it is.
  for (int i = 0; i < NodeCount(); ++i)
    if (Node(i).NodeType == TSummaryNode::ntSection && std::find(lines.begin(), lines.end(), Node(i).Value) != lines.end())
      SetExpanded(i, false);
  vdtInformation->setUpdatesEnabled(true);
  fSettingsState = state;
}

} // namespace qv::desktop
