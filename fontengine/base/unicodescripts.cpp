/*
 * Packs four-character script tags into 32-bit values and back, maps Unicode script names to tags
 * by scanning fixed tables, answers questions about script direction, and loads two code point
 * lists from semicolon-separated text. Both lists follow one path: a load replaces the entries and
 * clears a sorted flag, the first lookup sorts them, and later lookups run a binary search. Since
 * that sort happens inside const lookups, the process-wide lists are sorted while they are being
 * created, so that callers only ever read them.
 */
#include "fontengine/base/unicodescripts.h"

#include "fontengine/base/textlines.h"
#include "fontengine/base/unicoderesources.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <vector>

namespace qv::fontengine {

namespace {

// One row of the script table, which is scanned from the top both by name and by tag, so row order
// decides between rows that share a tag. The array length must equal the number of rows: a spare
// element would hold null pointers, and the scans build string views from them.
struct TScriptRow {
  const char* Name;
  // Four characters with the padding spaces written out, as in "yi  ", because ScriptTagFromName
  // compares this text directly with the version-2 pairs.
  const char* Tag;
};

// Names without spaces or underscores; two rows may share a tag.
constexpr std::array<TScriptRow, 174> kScripts = {{
    {"Adlam", "adlm"}, {"Ahom", "ahom"}, {"AnatolianHieroglyphs", "hluw"}, {"Arabic", "arab"},
    {"Armenian", "armn"}, {"Avestan", "avst"}, {"Balinese", "bali"}, {"Bamum", "bamu"}, {"BassaVah", "bass"},
    {"Batak", "batk"}, {"Bengali", "beng"}, {"BengaliV2", "bng2"}, {"Bhaiksuki", "bhks"}, {"Bopomofo", "bopo"},
    {"Brahmi", "brah"}, {"Braille", "brai"}, {"Buginese", "bugi"}, {"Buhid", "buhd"},
    {"ByzantineMusic", "byzm"}, {"CanadianSyllabics", "cans"}, {"Carian", "cari"},
    {"CaucasianAlbanian", "aghb"}, {"Chakma", "cakm"}, {"Cham", "cham"}, {"Cherokee", "cher"},
    {"Chorasmian", "chrs"}, {"CJKIdeographic", "hani"}, {"Coptic", "copt"}, {"CypriotSyllabary", "cprt"},
    {"CyproMinoan", "cpmn"}, {"Cyrillic", "cyrl"}, {"Default", "DFLT"}, {"Deseret", "dsrt"},
    {"Devanagari", "deva"}, {"DevanagariV2", "dev2"}, {"DivesAkuru", "diak"}, {"Dogra", "dogr"},
    {"Duployan", "dupl"}, {"EgyptianHieroglyphs", "egyp"}, {"Elbasan", "elba"}, {"Elymaic", "elym"},
    {"Ethiopic", "ethi"}, {"Georgian", "geor"}, {"Glagolitic", "glag"}, {"Gothic", "goth"},
    {"Grantha", "gran"}, {"Greek", "grek"}, {"Gujarati", "gujr"}, {"GujaratiV2", "gjr2"},
    {"GunjalaGondi", "gong"}, {"Gurmukhi", "guru"}, {"GurmukhiV2", "gur2"}, {"Hangul", "hang"},
    {"HangulJamo", "jamo"}, {"HanifiRohingya", "rohg"}, {"Hanunoo", "hano"}, {"Hatran", "hatr"},
    {"Hebrew", "hebr"}, {"Hiragana", "kana"}, {"ImperialAramaic", "armi"}, {"InscriptionalPahlavi", "phli"},
    {"InscriptionalParthian", "prti"}, {"Javanese", "java"}, {"Kaithi", "kthi"}, {"Kannada", "knda"},
    {"KannadaV2", "knd2"}, {"Katakana", "kana"}, {"KayahLi", "kali"}, {"Kharosthi", "khar"},
    {"KhitanSmallScript", "kits"}, {"Khmer", "khmr"}, {"Khojki", "khoj"}, {"Khudawadi", "sind"},
    {"Lao", "lao "}, {"Latin", "latn"}, {"Lepcha", "lepc"}, {"Limbu", "limb"}, {"LinearA", "lina"},
    {"LinearB", "linb"}, {"Lisu", "lisu"}, {"Lycian", "lyci"}, {"Lydian", "lydi"}, {"Mahajani", "mahj"},
    {"Makasar", "maka"}, {"Malayalam", "mlym"}, {"MalayalamV2", "mlm2"}, {"MandaicMandaean", "mand"},
    {"Manichaean", "mani"}, {"Marchen", "marc"}, {"MasaramGondi", "gonm"},
    {"MathematicalAlphanumericSymbols", "math"}, {"Medefaidrin", "medf"}, {"MeiteiMayek", "mtei"},
    {"MendeKikakui", "mend"}, {"MeroiticCursive", "merc"}, {"MeroiticHieroglyphs", "mero"}, {"Miao", "plrd"},
    {"Modi", "modi"}, {"Mongolian", "mong"}, {"Mro", "mroo"}, {"Multani", "mult"}, {"MusicalSymbols", "musc"},
    {"Myanmar", "mymr"}, {"MyanmarV2", "mym2"}, {"Nabataean", "nbat"}, {"Nandinagari", "nand"},
    {"Newa", "newa"}, {"NewTaiLue", "talu"}, {"NKo", "nko "}, {"Nushu", "nshu"},
    {"NyiakengPuachueHmong", "hmnp"}, {"Odia", "orya"}, {"OdiaV2", "ory2"}, {"Ogham", "ogam"},
    {"OlChiki", "olck"}, {"OldItalic", "ital"}, {"OldHungarian", "hung"}, {"OldNorthArabian", "narb"},
    {"OldPermic", "perm"}, {"OldPersianCuneiform", "xpeo"}, {"OldSogdian", "sogo"},
    {"OldSouthArabian", "sarb"}, {"OldTurkicOrkhonRunic", "orkh"}, {"OldUyghur", "ougr"}, {"Osage", "osge"},
    {"Osmanya", "osma"}, {"PahawhHmong", "hmng"}, {"Palmyrene", "palm"}, {"PauCinHau", "pauc"},
    {"PhagsPa", "phag"}, {"Phoenician", "phnx"}, {"PsalterPahlavi", "phlp"}, {"Rejang", "rjng"},
    {"Runic", "runr"}, {"Samaritan", "samr"}, {"Saurashtra", "saur"}, {"Sharada", "shrd"}, {"Shavian", "shaw"},
    {"Siddham", "sidd"}, {"SignWriting", "sgnw"}, {"Sinhala", "sinh"}, {"Sogdian", "sogd"},
    {"SoraSompeng", "sora"}, {"Soyombo", "soyo"}, {"SumeroAkkadianCuneiform", "xsux"}, {"Sundanese", "sund"},
    {"SylotiNagri", "sylo"}, {"Syriac", "syrc"}, {"Tagalog", "tglg"}, {"Tagbanwa", "tagb"}, {"TaiLe", "tale"},
    {"TaiTham", "lana"}, {"TaiViet", "tavt"}, {"Takri", "takr"}, {"Tamil", "taml"}, {"TamilV2", "tml2"},
    {"Tangsa", "tnsa"}, {"Tangut", "tang"}, {"Telugu", "telu"}, {"TeluguV2", "tel2"}, {"Thaana", "thaa"},
    {"Thai", "thai"}, {"Tibetan", "tibt"}, {"Tifinagh", "tfng"}, {"Tirhuta", "tirh"}, {"Toto", "toto"},
    {"UgariticCuneiform", "ugar"}, {"Vai", "vai "}, {"Vithkuqi", "vith"}, {"Wancho", "wcho"},
    {"WarangCiti", "wara"}, {"Yezidi", "yezi"}, {"Yi", "yi  "}, {"ZanabazarSquare", "zanb"},
}};

// Each text needs its full four characters, since IsRightToLeftScript indexes all four while
// packing. A new tag also means a larger array size, a new case label and a new count in the
// assertion there. A tag that is not listed counts as not right to left.
constexpr std::array<const char*, 8> kRightToLeftTags = {"arab", "hebr", "syrc", "thaa", "nko ", "mand", "samr", "adlm"};

// The Indic scripts whose version-2 shaping the engine uses.
constexpr std::array<std::array<const char*, 2>, 10> kVersion2Tags = {{{"beng", "bng2"},
                                                                       {"deva", "dev2"},
                                                                       {"gujr", "gjr2"},
                                                                       {"guru", "gur2"},
                                                                       {"knda", "knd2"},
                                                                       {"mlym", "mlm2"},
                                                                       {"mymr", "mym2"},
                                                                       {"orya", "ory2"},
                                                                       {"taml", "tml2"},
                                                                       {"telu", "tel2"}}};

bool SameTextIgnoringCase(std::string_view a, std::string_view b) { return AsciiUpper(a) == AsciiUpper(b); }

// The code point lists sort once, on their first lookup, and are then
// searched by halves for the first entry of a code point.
template <class T>
void SortOnce(std::vector<T>& aEntries, bool& aSorted, uint32_t T::*aKey) {
  // Every load has to reset this flag. If it stayed set, new entries would remain in file order
  // and the binary search would miss some of them.
  if (aSorted)
    return;
  // The stable sort keeps entries with the same code point in load order, so a lookup finds the
  // one that was read first.
  std::stable_sort(aEntries.begin(), aEntries.end(), [aKey](const T& a, const T& b) { return a.*aKey < b.*aKey; });
  aSorted = true;
}

template <class T>
const T* FindSorted(std::vector<T>& aEntries, bool& aSorted, uint32_t T::*aKey, uint32_t aCodePoint) {
  // The binary search is valid only on sorted entries, so the sort comes first. The pointer
  // returned below refers into the vector and holds only until the next load.
  SortOnce(aEntries, aSorted, aKey);
  auto it = std::lower_bound(aEntries.begin(), aEntries.end(), aCodePoint,
                             [aKey](const T& e, uint32_t cp) { return e.*aKey < cp; });
  // The search stops at the first key not below the wanted one, which need not be equal: with keys
  // 0x28, 0x29 and 0x3C, looking for 0x2A stops at 0x3C and gives null. An empty list or a code
  // point above the last key ends at end(), which must be tested before it is dereferenced.
  return it != aEntries.end() && (*it).*aKey == aCodePoint ? &*it : nullptr;
}

} // namespace

// --- Script tags -------------------------------------------------------------------------------

TScriptTag ScriptTagFromText(std::string_view aText) {
  // The first character goes into the lowest byte: "yi" is padded to "yi  " and becomes
  // 0x20206979. Text after the fourth character is ignored, and case is kept, so "DFLT" and "dflt"
  // are different tags. The cast to uint8_t keeps a character above 0x7F from sign-extending into
  // the other bytes.
  TScriptTag tag = 0;
  for (size_t i = 0; i < 4; ++i)
    tag |= TScriptTag{static_cast<uint8_t>(i < aText.size() ? aText[i] : ' ')} << (8 * i);
  return tag;
}

// The inverse of ScriptTagFromText. The result has four characters for every value, padding
// included, so a tag of 0 gives four NUL characters and not an empty string.
std::string ScriptTagToText(TScriptTag aTag) {
  std::string text(4, ' ');
  for (size_t i = 0; i < 4; ++i)
    text[i] = static_cast<char>((aTag >> (8 * i)) & 0xFF);
  return text;
}

std::string ScriptTagToDisplayText(TScriptTag aTag) { return std::string(Trim(ScriptTagToText(aTag))); }

std::string GetScriptName(TScriptTag aTag) {
  // The scan stops at the first match, so "kana", shared by two rows, gives "Hiragana" and not
  // "Katakana".
  for (const TScriptRow& row : kScripts)
    if (ScriptTagFromText(row.Tag) == aTag)
      return row.Name;
  return "Unknown";
}

// False for 0 and for the special values 1, 2 and 4, since every tag in the table has four nonzero
// bytes.
bool IsKnownScriptTag(TScriptTag aTag) {
  return std::any_of(kScripts.begin(), kScripts.end(),
                     [aTag](const TScriptRow& row) { return ScriptTagFromText(row.Tag) == aTag; });
}

bool IsKnownScript(TScriptTag aTag) { return IsKnownScriptTag(aTag); }

// Tries the script table first, then the special names and the aliases, and gives 0 when nothing
// matches. Only the table comparison ignores case and underscores; the later ones need the exact
// spelling.
TScriptTag ScriptTagFromName(std::string_view aName) {
  std::string compact(aName);
  // Table names have no underscores, so "Old_Italic" is looked up as "OldItalic" and gives "ital".
  std::erase(compact, '_');
  for (const TScriptRow& row : kScripts) {
    if (!SameTextIgnoringCase(compact, row.Name))
      continue;
    // A script with version-2 shaping gets the newer tag in place of the one in its row: "Bengali"
    // finds "beng" and returns "bng2". "BengaliV2" already has "bng2" in its row and passes
    // through unchanged.
    for (const auto& pair : kVersion2Tags)
      if (std::string_view(row.Tag) == pair[0])
        return ScriptTagFromText(pair[1]);
    return ScriptTagFromText(row.Tag);
  }
  static constexpr std::array<std::array<const char*, 2>, 9> kOtherNames = {{{"Oriya", "orya"},
                                                                              {"Han", "hani"},
                                                                              {"Ugaritic", "ugar"},
                                                                              {"Cypriot", "cprt"},
                                                                              {"Old_Persian", "xpeo"},
                                                                              {"Kharoshthi", "khar"},
                                                                              {"Meetei_Mayek", "mtei"},
                                                                              {"Old_Turkic", "orkh"},
                                                                              {"Mandaic", "mand"}}};
  // Compared with aName as it was passed, not with the compacted copy, which is why the aliases
  // above keep their underscores.
  if (aName == "Common")
    return kScriptCommon;
  if (aName == "Inherited")
    return kScriptInherited;
  for (const auto& pair : kOtherNames)
    if (aName == pair[0])
      return ScriptTagFromText(pair[1]);
  if (aName == "Canadian_Aboriginal" || aName == "Cuneiform")
    return kScriptSpecial;
  return 0;
}

bool IsRightToLeftScript(TScriptTag aTag) {
  // Asked for every character of a run: the tags are made at compile time.
  static constexpr std::array<TScriptTag, kRightToLeftTags.size()> kTags = [] {
    // Starts at zero because the bytes are OR-ed in. The packing repeats that of
    // ScriptTagFromText, which is not constexpr and so cannot be called here; the two must keep
    // the same byte order or no tag would match.
    std::array<TScriptTag, kRightToLeftTags.size()> made{};
    for (size_t k = 0; k < made.size(); ++k)
      for (size_t i = 0; i < 4; ++i)
        made[k] |= TScriptTag{static_cast<uint8_t>(kRightToLeftTags[k][i])} << (8 * i);
    return made;
  }();
  // Ties the list to the case labels below: a tag added to the list alone fails to compile here
  // instead of being left out of the switch.
  static_assert(kTags.size() == 8);
  switch (aTag) {
  case kTags[0]:
  case kTags[1]:
  case kTags[2]:
  case kTags[3]:
  case kTags[4]:
  case kTags[5]:
  case kTags[6]:
  case kTags[7]:
    return true;
  default:
    return false;
  }
}

// The mixed value 8 is not accepted here.
bool IsValidTextDirection(int32_t d) { return d >= 0 && d <= 2; }

int32_t CombineTextDirections(int32_t d1, int32_t d2) {
  if (d1 == 0)
    return d2;
  if (d2 == 0)
    return d1;
  if (d1 == 2)
    return d2;
  if (d2 == 2)
    return d1;
  if (d1 == 1)
    return d2;
  if (d2 == 1)
    return d1;
  return d1 != d2 ? 8 : d1;
}

// Directions other than 0 and 1 accept every script. A tag unknown to the right-to-left list
// matches direction 0.
bool ScriptMatchesDirection(TScriptTag aTag, int32_t d) {
  if (d == 0)
    return !IsRightToLeftScript(aTag);
  if (d == 1)
    return IsRightToLeftScript(aTag);
  return true;
}

// --- Characters ------------------------------------------------------------------------------------

std::string CharacterToDisplayText(bool aIsSymbol, int64_t aCode) {
  // Symbol codes lie 0xF000 above their ASCII characters, so 0xF041 shows as "A". A symbol code
  // outside the range gives an empty string, even when it is negative, because this test comes
  // before the one for negative codes.
  if (aIsSymbol)
    return aCode >= 0xF020 && aCode <= 0xF07E ? std::string(1, static_cast<char>(aCode - 0xF000)) : std::string();
  if (aCode < 0)
    return " ";
  // The range is checked on the 64-bit value before it is narrowed; otherwise 0x100000041 would
  // lose its upper bits and show as "A" instead of the replacement character.
  return Utf32ToUtf8(std::u32string(1, aCode > 0x10FFFF ? kReplacementChar : static_cast<char32_t>(aCode)));
}

bool IsControlCharacter(int64_t aCodePoint, const TUnicodeBlocks& aBlocks, const TUnicodeNames& aNames) {
  const TUnicodeBlock* block = aBlocks.GetUnicodeBlock(aCodePoint);
  if (!block)
    return true;
  if (block->HasKnownUnicodeNames) {
    const TUnicodeMapping* m = aNames.GetUnicodeCodePointInfo(aCodePoint);
    // A code point that lies in a block with known names but has no entry of its own counts as a
    // control character.
    return !m || m->IsControl();
  }
  // A LastChar of 0 or less sets no limit, so nothing in such a block is a control character. With
  // a LastChar of 0x4DB5, 0x4DB6 is one and 0x4DB5 is not.
  return block->LastChar > 0 && block->LastChar < aCodePoint;
}

// --- Mirroring pairs ----------------------------------------------------------------------------------

void TUnicodeOMPL::LoadFromStream(TStream& aStream) {
  // Cleared before the stream is read, so a read that throws leaves an empty list and not the old
  // pairs.
  fPairs.clear();
  fSortedByCodepoint = false;
  const std::string text = ReadStreamText(aStream);
  ForEachLine(text, [this](std::string_view aLine) {
    std::string_view rest = aLine;
    const std::string_view code = Trim(NextField(rest, ';'));
    // Cuts off the trailing comment; without a '#' the whole rest of the line is taken. "0028;
    // 0029 # LEFT PARENTHESIS" gives the pair 0x28, 0x29.
    const std::string_view mirror = Trim(rest.substr(0, rest.find('#')));
    int32_t c = 0, m = 0;
    if (!code.empty() && TryParseHex(code, c) && TryParseHex(mirror, m))
      fPairs.push_back({static_cast<uint32_t>(c), static_cast<uint32_t>(m)});
  });
}

void TUnicodeOMPL::LoadFromFile(const std::string& aFileName) {
  // Opened before the list is touched, so an exception from opening leaves the pairs loaded
  // earlier in place.
  TFileStream file(aFileName, fmOpenRead);
  LoadFromStream(file);
}

// Const because the list and its flag are mutable. Call it before several threads share a list,
// since otherwise their first lookups would sort the same vector at once.
void TUnicodeOMPL::SortByCodepoint() const { SortOnce(fPairs, fSortedByCodepoint, &TOMPLPair::UnicodeValue); }

bool TUnicodeOMPL::Exists(uint32_t aCodePoint, uint32_t& aMirror) const {
  const TOMPLPair* pair = FindSorted(fPairs, fSortedByCodepoint, &TOMPLPair::UnicodeValue, aCodePoint);
  // aMirror keeps the caller's value when the code point has no pair.
  if (pair)
    aMirror = pair->Mirror;
  return pair != nullptr;
}

// --- Arabic joining types ----------------------------------------------------------------------------------

void TUnicodeArabicShapingEntries::LoadFromStream(TStream& aStream) {
  fEntries.clear();
  fSortedByCodepoint = false;
  const std::string text = ReadStreamText(aStream);
  ForEachLine(text, [this](std::string_view aLine) {
    std::string_view rest = aLine;
    const std::string_view code = Trim(NextField(rest, ';'));
    int32_t cp = 0;
    // The test for an empty field must come first, because front() on an empty view is undefined.
    if (code.empty() || code.front() == '#' || !TryParseHex(code, cp))
      return;
    // Skips the name field. In "0628; BEH; D; BEH" the code is 0x0628, the type is D for dual
    // joining, and the last field is not read.
    NextField(rest, ';');
    const std::string_view type = Trim(NextField(rest, ';'));
    TOpenTypeJoiningTypes t = OTJTUndefined;
    if (type == "R")
      t = OTJTRightJoining;
    else if (type == "L")
      t = OTJTLeftJoining;
    else if (type == "D")
      t = OTJTDualJoining;
    else if (type == "C")
      t = OTJTJoinCausing;
    else if (type == "U")
      t = OTJTNonJoining;
    else if (type == "T")
      t = OTJTTransparent;
    // An unrecognised type letter is still stored, as OTJTUndefined. It adds to Count(), but a
    // lookup cannot tell it from a character that is not listed.
    fEntries.push_back({static_cast<uint32_t>(cp), t});
  });
}

void TUnicodeArabicShapingEntries::LoadFromFile(const std::string& aFileName) {
  std::error_code ec;
  // The error_code overload reports failure by returning false instead of throwing. A directory
  // also ends up here as a missing file, and entries from an earlier load are dropped.
  if (!std::filesystem::is_regular_file(aFileName, ec)) {
    fEntries.clear();
    fSortedByCodepoint = false;
    return;
  }
  TFileStream file(aFileName, fmOpenRead);
  LoadFromStream(file);
}

void TUnicodeArabicShapingEntries::SortByCodepoint() const {
  SortOnce(fEntries, fSortedByCodepoint, &TQVUnicodeArabicShapingEntry::CodePoint);
}

TOpenTypeJoiningTypes TUnicodeArabicShapingEntries::GetArabicShapingEntry(uint32_t aCodePoint) const {
  const TQVUnicodeArabicShapingEntry* entry =
      FindSorted(fEntries, fSortedByCodepoint, &TQVUnicodeArabicShapingEntry::CodePoint, aCodePoint);
  return entry ? entry->JoiningType : OTJTUndefined;
}

const TUnicodeOMPL& UnicodeOMPL() {
  // Initialisation of a local static runs once even when several threads arrive together, and the
  // sort is part of it. Without that sort, the first Exists calls from different threads could
  // race to reorder the shared vector.
  static const auto list = MakeUnicodeTable<TUnicodeOMPL>("ompl.txt", [](auto& l) { l.SortByCodepoint(); });
  return *list;
}

const TUnicodeArabicShapingEntries& UnicodeArabicShapingEntries() {
  // Sorted during initialisation for the same reason as the mirroring list. The returned reference
  // stays valid across calls because the static keeps hold of the table.
  static const auto list =
      MakeUnicodeTable<TUnicodeArabicShapingEntries>("ArabicShaping.txt", [](auto& l) { l.SortByCodepoint(); });
  return *list;
}

} // namespace qv::fontengine
