/*
 * Holds the registry of OpenType layout feature tags, answers questions about single tags, and
 * keeps ordered tag lists that convert to and from text. The registry is built once from three
 * literal tables and two generated series; name and deprecation lookups scan it, comparing tags
 * packed into 32-bit numbers. The default set is picked out of that registry and so follows its
 * order. LoadFromString and the numeric AddFeature share one validity check, while the AddFeature
 * that takes a tag record tests for duplicates alone.
 */
#include "fontengine/base/features.h"

#include "fontengine/base/lists.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

struct Row {
  const char* tag;
  const char* description;
};

// Rows before the character variants, between them and the stylistic sets,
// and after; the numbered rows are generated.
constexpr Row kHead[] = {
    {"aalt", "Access All Alternates"}, {"abvf", "Above-base Forms"}, {"abvm", "Above-base Mark Positioning"},
    {"abvs", "Above-base Substitutions"}, {"afrc", "Alternative Fractions"}, {"akhn", "Akhand"},
    {"blwf", "Below-base Forms"}, {"blwm", "Below-base Mark Positioning"}, {"blws", "Below-base Substitutions"},
    {"calt", "Contextual Alternates"}, {"case", "Case-Sensitive Forms"},
    {"ccmp", "Glyph Composition / Decomposition"}, {"cfar", "Conjunct Form After Ro"},
    {"chws", "Contextual Half-width Spacing"}, {"cjct", "Conjunct Forms"}, {"clig", "Contextual Ligatures"},
    {"cpct", "Centered CJK Punctuation"}, {"cpsp", "Capital Spacing"}, {"cswh", "Contextual Swash"},
    {"curs", "Cursive Positioning"},
};
constexpr Row kMiddle[] = {
    {"c2pc", "Petite Capitals From Capitals"}, {"c2sc", "Small Capitals From Capitals"}, {"dist", "Distances"},
    {"dlig", "Discretionary Ligatures"}, {"dnom", "Denominators"}, {"dtls", "Dotless Forms"},
    {"expt", "Expert Forms"}, {"falt", "Final Glyph on Line Alternates"}, {"fin2", "Terminal Forms #2"},
    {"fin3", "Terminal Forms #3"}, {"fina", "Terminal Forms"}, {"flac", "Flattened accent forms"},
    {"frac", "Fractions"}, {"fwid", "Full Widths"}, {"half", "Half Forms"}, {"haln", "Halant Forms"},
    {"halt", "Alternate Half Widths"}, {"hist", "Historical Forms"}, {"hkna", "Horizontal Kana Alternates"},
    {"hlig", "Historical Ligatures"}, {"hngl", "Hangul"},
    {"hojo", "Hojo Kanji Forms (JIS X 0212-1990 Kanji Forms)"}, {"hwid", "Half Widths"},
    {"init", "Initial Forms"}, {"isol", "Isolated Forms"}, {"ital", "Italics"},
    {"jalt", "Justification Alternates"}, {"jp78", "JIS78 Forms"}, {"jp83", "JIS83 Forms"},
    {"jp90", "JIS90 Forms"}, {"jp04", "JIS2004 Forms"}, {"kern", "Kerning"}, {"lfbd", "Left Bounds"},
    {"liga", "Standard Ligatures"}, {"ljmo", "Leading Jamo Forms"}, {"lnum", "Lining Figures"},
    {"locl", "Localized Forms"}, {"ltra", "Left-to-right alternates"}, {"ltrm", "Left-to-right mirrored forms"},
    {"mark", "Mark Positioning"}, {"med2", "Medial Forms #2"}, {"medi", "Medial Forms"},
    {"mgrk", "Mathematical Greek"}, {"mkmk", "Mark to Mark Positioning"},
    {"mset", "Mark Positioning via Substitution"}, {"nalt", "Alternate Annotation Forms"},
    {"nlck", "NLC Kanji Forms"}, {"nukt", "Nukta Forms"}, {"numr", "Numerators"}, {"onum", "Oldstyle Figures"},
    {"opbd", "Optical Bounds"}, {"ordn", "Ordinals"}, {"ornm", "Ornaments"},
    {"palt", "Proportional Alternate Widths"}, {"pcap", "Petite Capitals"}, {"pkna", "Proportional Kana"},
    {"pnum", "Proportional Figures"}, {"pref", "Pre-Base Forms"}, {"pres", "Pre-base Substitutions"},
    {"pstf", "Post-base Forms"}, {"psts", "Post-base Substitutions"}, {"pwid", "Proportional Widths"},
    {"qwid", "Quarter Widths"}, {"rand", "Randomize"}, {"rclt", "Required Contextual Alternates"},
    {"rkrf", "Rakar Forms"}, {"rlig", "Required Ligatures"}, {"rphf", "Reph Forms"}, {"rtbd", "Right Bounds"},
    {"rtla", "Right-to-left alternates"}, {"rtlm", "Right-to-left mirrored forms"},
    {"ruby", "Ruby Notation Forms"}, {"rvrn", "Required Variation Alternates"}, {"salt", "Stylistic Alternates"},
    {"sinf", "Scientific Inferiors"}, {"size", "Optical size"}, {"smcp", "Small Capitals"},
    {"smpl", "Simplified Forms"},
};
// Deprecated rows must stay together at the end, because BuildRegistry tells them by position; a
// new current feature goes before them.
constexpr Row kTail[] = {
    {"ssty", "Math script style alternates"}, {"stch", "Stretching Glyph Decomposition"}, {"subs", "Subscript"},
    {"sups", "Superscript"}, {"swsh", "Swash"}, {"titl", "Titling"}, {"tjmo", "Trailing Jamo Forms"},
    {"tnam", "Traditional Name Forms"}, {"tnum", "Tabular Figures"}, {"trad", "Traditional Forms"},
    {"twid", "Third Widths"}, {"unic", "Unicase"}, {"valt", "Alternate Vertical Metrics"},
    {"vatu", "Vattu Variants"}, {"vchw", "Vertical Contextual Half-width Spacing"}, {"vert", "Vertical Writing"},
    {"vhal", "Alternate Vertical Half Metrics"}, {"vjmo", "Vowel Jamo Forms"},
    {"vkna", "Vertical Kana Alternates"}, {"vkrn", "Vertical Kerning"},
    {"vpal", "Proportional Alternate Vertical Metrics"}, {"vrt2", "Vertical Alternates and Rotation"},
    {"vrtr", "Vertical Alternates for Rotation"}, {"zero", "Slashed Zero"},
    // Deprecated from here on.
    {"crcy", "Currency"}, {"dpng", "Diphthongs"}, {"jajp", "Japanese Forms"}, {"kokr", "Korean Forms"},
    {"vivn", "Vietnamese Forms"}, {"zhcn", "Simplified Chinese Forms"}, {"zhtw", "Traditional Chinese Forms"},
    {"trak", "Trak"}, {"vrot", "Vrot"},
};
// Must change with the deprecated rows in kTail: with 33 rows there and 9 here, indexes 24 to 32
// are flagged, crcy being the first.
constexpr int kDeprecatedRows = 9;

// The order here has no effect on DefaultFeatures, and a tag without a registry row would drop out
// without an error.
constexpr const char* kDefaultSet[] = {"abvf", "abvm", "abvs", "blwm", "blws", "calt", "ccmp", "clig",
                                       "cpsp", "curs", "fin2", "fin3", "fina", "haln", "init", "isol",
                                       "kern", "liga", "ljmo", "locl", "mark", "med2", "medi", "mkmk",
                                       "opbd", "palt", "pres", "psts", "rlig", "size", "tjmo", "vjmo"};

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Every run of letters and digits with its first letter capitalised, joined.
std::string ShortNameOf(std::string_view aTag, std::string_view aDescription) {
  // The general rule would carry the parenthesised part along, giving
  // HojoKanjiFormsJISX02121990KanjiForms, so this tag has a fixed name.
  if (aTag == "hojo")
    return "HojoKanjiForms";
  std::string out;
  bool start = true;
  // Only the first character of a run is raised; the others keep their case. "Glyph Composition /
  // Decomposition" gives GlyphCompositionDecomposition and "Terminal Forms #2" gives
  // TerminalForms2.
  for (char c : aDescription) {
    if (!IsAlnum(c)) {
      start = true;
      continue;
    }
    out += start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    start = false;
  }
  return out;
}

// The order of the five loops is the registry order: 20 head rows, cv01 to cv99, 78 middle rows,
// ss01 to ss20 and 33 tail rows make 250.
std::vector<TOpenTypeFeatureDesc> BuildRegistry() {
  std::vector<TOpenTypeFeatureDesc> rows;
  auto add = [&](std::string tag, std::string description, bool deprecated) {
    TOpenTypeFeatureDesc d;
    d.Deprecated = deprecated;
    // Taken before the description is moved away below; the other way round it would read a
    // moved-from string.
    d.ShortName = ShortNameOf(tag, description);
    d.Description = std::move(description);
    d.Feature = TOpenTypeFeatureTagRec::FromTag(tag);
    rows.push_back(std::move(d));
  };
  for (const Row& r : kHead)
    add(r.tag, r.description, false);
  for (int i = 1; i <= 99; ++i)
    add(Format("cv%.2d", {i}), Format("Character Variants %.2d", {i}), false);
  for (const Row& r : kMiddle)
    add(r.tag, r.description, false);
  // The tag is padded to two digits but the description is not: 3 gives ss03 with "Stylistic Set
  // 3", hence the short name StylisticSet3.
  for (int i = 1; i <= 20; ++i)
    add(Format("ss%.2d", {i}), Format("Stylistic Set %d", {i}), false);
  const int tail = static_cast<int>(std::size(kTail));
  for (int i = 0; i < tail; ++i)
    add(kTail[i].tag, kTail[i].description, i >= tail - kDeprecatedRows);
  return rows;
}

// Returns a pointer into the registry, which stays valid because that vector does not change once
// built; null means the tag has no row.
const TOpenTypeFeatureDesc* FindDesc(TOpenTypeFeatureTagRec aTag) {
  for (const auto& d : FeatureRegistry())
    if (d.Feature == aTag)
      return &d;
  return nullptr;
}

// Reads characters 2 and 3 without a length check, which holds because Tag returns four characters
// whatever the number. aNumber is written only on success.
bool TwoDigits(const std::string& aTag, int32_t& aNumber) {
  const char a = aTag[2], b = aTag[3];
  if (a < '0' || a > '9' || b < '0' || b > '9')
    return false;
  aNumber = (a - '0') * 10 + (b - '0');
  return true;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

} // namespace

// Packs from the last character down, so the first ends in the lowest byte: "kern" becomes
// 0x6E72656B. Short text is filled with spaces and characters past the fourth are ignored;
// validity is left to TryStrToFeatureTag.
TOpenTypeFeatureTagRec TOpenTypeFeatureTagRec::FromTag(std::string_view aTag) {
  uint32_t v = 0;
  // Each character goes through uint8_t, since a negative char would spread its sign bits over
  // those already packed.
  for (int i = 3; i >= 0; --i)
    v = v << 8 | (static_cast<size_t>(i) < aTag.size() ? static_cast<uint8_t>(aTag[i]) : uint8_t{' '});
  return {v};
}

// Inverse of FromTag: byte i becomes character i, padding and unprintable bytes included, so even
// 0 gives four characters.
std::string TOpenTypeFeatureTagRec::Tag() const {
  std::string t(4, ' ');
  for (int i = 0; i < 4; ++i)
    t[i] = static_cast<char>((Signature >> (8 * i)) & 0xFF);
  return t;
}

// Built on the first call; the language runs a local static's initialisation once even when
// threads race for it.
const std::vector<TOpenTypeFeatureDesc>& FeatureRegistry() {
  static const std::vector<TOpenTypeFeatureDesc> kRegistry = BuildRegistry();
  return kRegistry;
}

const std::vector<TOpenTypeFeatureTagRec>& DefaultFeatures() {
  static const std::vector<TOpenTypeFeatureTagRec> kDefaults = [] {
    std::vector<TOpenTypeFeatureTagRec> tags;
    // Walking the registry on the outside is what gives the result registry order.
    for (const auto& d : FeatureRegistry())
      for (const char* t : kDefaultSet)
        if (d.Feature == TOpenTypeFeatureTagRec::FromTag(t))
          tags.push_back(d.Feature);
    return tags;
  }();
  return kDefaults;
}

// Accepts one to four printable ASCII characters that are not all blank. Shorter text passes
// because FromTag pads it, so "cv1" is the tag "cv1 " and not cv01.
bool IsValidFeatureTagText(std::string_view aText) {
  if (aText.size() > 4 || Trim(aText).empty())
    return false;
  return std::all_of(aText.begin(), aText.end(), [](char c) { return c >= 32 && c <= 126; });
}

// On failure aTag keeps its earlier value, so look at the result before using it.
bool TryStrToFeatureTag(std::string_view aText, TOpenTypeFeatureTagRec& aTag) {
  if (!IsValidFeatureTagText(aText))
    return false;
  aTag = TOpenTypeFeatureTagRec::FromTag(aText);
  return true;
}

bool StrToFeatureTagAlt(std::string_view aText, TOpenTypeFeatureTagRec& aTag) {
  return TryStrToFeatureTag(aText, aTag);
}

std::string FeatureTagToString(TOpenTypeFeatureTagRec aTag) { return aTag.Tag(); }

std::string FeatureTagToWideString(TOpenTypeFeatureTagRec aTag) { return std::string(Trim(aTag.Tag())); }

// The two digits after ss or cv are not checked against a range, so ss45 counts as a stylistic set
// though the registry stops at ss20.
TFeatureParamGroup GetFeatureParamGroup(TOpenTypeFeatureTagRec aTag) {
  const std::string t = aTag.Tag();
  int32_t n = 0;
  if (t == "size")
    return fpgOpticalSize;
  if (t.starts_with("ss") && TwoDigits(t, n))
    return fpgStylisticSet;
  if (t.starts_with("cv") && TwoDigits(t, n))
    return fpgCharacterVariants;
  return fpgUndefined;
}

// Looks at the last two characters and not at the prefix: cv12 gives 12, kern gives -1, and jp78
// gives 78 although its group is fpgUndefined. Use GetFeatureParamGroup to learn what the number
// belongs to.
int32_t GetFeatureParamNumber(TOpenTypeFeatureTagRec aTag) {
  const std::string t = aTag.Tag();
  int32_t n = 0;
  return TwoDigits(t, n) ? n : -1;
}

std::string GetFeatureName(TOpenTypeFeatureTagRec aTag) {
  if (const TOpenTypeFeatureDesc* d = FindDesc(aTag))
    return d->Deprecated ? d->Description + " (Deprecated)" : d->Description;
  // Each byte is taken as the code point of the same value and encoded as UTF-8 at the end.
  // Control bytes and 127 to 160 become underscores; padding spaces stay, so the tag "ab" gives
  // "Unknown_ab" followed by two spaces.
  std::u16string name = u"Unknown_";
  for (char c : aTag.Tag()) {
    const auto b = static_cast<uint8_t>(c);
    name += (b < 32 || (b >= 127 && b <= 160)) ? u'_' : static_cast<char16_t>(b);
  }
  return Utf16ToUtf8(name);
}

// Unlike GetFeatureName, the unknown form trims the padding, and a deprecated row gets a suffix
// without spaces, as in Currency_Deprecated.
std::string GetFeatureShortName(TOpenTypeFeatureTagRec aTag) {
  if (const TOpenTypeFeatureDesc* d = FindDesc(aTag))
    return d->Deprecated ? d->ShortName + "_Deprecated" : d->ShortName;
  return "Unknown_" + FeatureTagToWideString(aTag);
}

bool IsFeatureDeprecated(TOpenTypeFeatureTagRec aTag) {
  const TOpenTypeFeatureDesc* d = FindDesc(aTag);
  return d && d->Deprecated;
}

bool IsKnownFeature(TOpenTypeFeatureTagRec aTag) { return FindDesc(aTag) != nullptr; }

bool IsDefaultFeature(TOpenTypeFeatureTagRec aTag) {
  const auto& d = DefaultFeatures();
  return std::find(d.begin(), d.end(), aTag) != d.end();
}

// --- TOpenTypeFeatureTagRecList -----------------------------------------------------

TOpenTypeFeatureTagRec TOpenTypeFeatureTagRecList::Items(int32_t i) const {
  // Checked while i is still signed; cast to size_t first, -1 would become a huge index.
  if (i < 0 || i >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fTags[static_cast<size_t>(i)];
}

int32_t TOpenTypeFeatureTagRecList::IndexOf(TOpenTypeFeatureTagRec aTag) const {
  const auto it = std::find(fTags.begin(), fTags.end(), aTag);
  return it == fTags.end() ? -1 : static_cast<int32_t>(it - fTags.begin());
}

bool TOpenTypeFeatureTagRecList::AddFeature(TOpenTypeFeatureTagRec aTag) {
  if (IndexOf(aTag) >= 0)
    return false;
  fTags.push_back(aTag);
  return true;
}

// Unpacks the number into characters and checks them, so 0 turns into four NUL characters and is
// refused. False covers both a bad tag and one already present.
bool TOpenTypeFeatureTagRecList::AddFeature(uint32_t aFeature) {
  TOpenTypeFeatureTagRec tag;
  if (!TryStrToFeatureTag(TOpenTypeFeatureTagRec{aFeature}.Tag(), tag))
    return false;
  return AddFeature(tag);
}

// Adds to the present content without clearing it. Passing the number instead of the record picks
// the checked overload.
void TOpenTypeFeatureTagRecList::AddAllKnownFeatures() {
  for (const auto& d : FeatureRegistry())
    AddFeature(d.Feature.Feature());
}

void TOpenTypeFeatureTagRecList::AddDefaultFeatures() {
  for (const auto& t : DefaultFeatures())
    AddFeature(t.Feature());
}

// Puts in palt along with kern; removing kern later leaves palt in the list.
void TOpenTypeFeatureTagRecList::AddKernFeature() {
  AddFeature(TOpenTypeFeatureTagRec::FromTag("kern").Feature());
  AddFeature(TOpenTypeFeatureTagRec::FromTag("palt").Feature());
}

// Erases the first match and moves later items down one index, so a loop by index must not step
// forward after a removal.
bool TOpenTypeFeatureTagRecList::RemoveFeature(TOpenTypeFeatureTagRec aTag) {
  const int32_t i = IndexOf(aTag);
  if (i < 0)
    return false;
  fTags.erase(fTags.begin() + i);
  return true;
}

void TOpenTypeFeatureTagRecList::Assign(const TOpenTypeFeatureTagRecList& aSource) { fTags = aSource.fTags; }

void TOpenTypeFeatureTagRecList::DoInclude(const TOpenTypeFeatureTagRecList& aSource) {
  for (const auto& t : aSource.fTags)
    AddFeature(t);
}

// The source must be another list, since RemoveFeature erases from this one while the loop walks
// the source.
void TOpenTypeFeatureTagRecList::DoExclude(const TOpenTypeFeatureTagRecList& aSource) {
  for (const auto& t : aSource.fTags)
    RemoveFeature(t);
}

// Replaces the list. Parts that fail the check are skipped without notice, and push_back bypasses
// the duplicate test, so a tag repeated in the text stays repeated.
void TOpenTypeFeatureTagRecList::LoadFromString(std::string_view aText) {
  Clear();
  for (const std::string& part : SplitDelimitedText(aText, ',')) {
    TOpenTypeFeatureTagRec tag;
    if (TryStrToFeatureTag(part, tag))
      fTags.push_back(tag);
  }
}

std::string TOpenTypeFeatureTagRecList::SaveToString() const {
  std::vector<std::string> parts;
  for (const auto& t : fTags)
    parts.push_back(t.Tag());
  return JoinDelimitedText(parts, ',');
}

// Ignores ASCII case, and the stable sort leaves tags that differ only in case, such as KERN and
// kern, in their earlier order. Digits come before letters, so c2pc precedes calt.
void TOpenTypeFeatureTagRecList::SortByTag() {
  std::stable_sort(fTags.begin(), fTags.end(), [](const auto& a, const auto& b) {
    return LowerAscii(a.Tag()) < LowerAscii(b.Tag());
  });
}

} // namespace qv::fontengine
