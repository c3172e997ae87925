/*
 * Turns the bytes of a plain-text language file into items that can be looked up by key, and
 * gathers such files into a sorted language list. Bytes are cut into lines, a line is parsed into
 * a key and an unescaped text, and the key is split into an item and a property before the text is
 * stored. TTranslation owns its items and keeps a hash map of raw pointers to them, so the two
 * must be replaced together. TTranslations loads a folder in a fixed order: files, fallback
 * English, sorting, progress, and last the "auto" entry in front.
 */
#include "foundation/ncl/translation.h"

#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv {

namespace {

struct TPluralFamily {
  const char* Name;
  int Forms;
};

// Indexed directly by the value of a TPluralForms, and PluralFormsFromName casts the index back,
// so the rows must stay in the order of the enumeration. A new family needs its row here and a
// case in PluralFormIndex.
constexpr TPluralFamily kFamilies[] = {
    {"form1", 1}, {"form2a", 2}, {"form2b", 2}, {"form3a", 3}, {"form3b", 3}, {"form3c", 3},
    {"form3d", 3}, {"form3e", 3}, {"form3f", 3}, {"form3g", 3}, {"form4", 4}, {"form6", 6},
};

// substr shortens the range to the text's own length, so a text shorter than the prefix compares
// unequal instead of reading past its end.
bool StartsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.substr(0, aPrefix.size()) == aPrefix;
}

// Length of the UTF-8 sequence a lead byte starts (1 for stray bytes).
size_t SequenceLength(unsigned char aLead) {
  if (aLead >= 0xF0)
    return 4;
  if (aLead >= 0xE0)
    return 3;
  if (aLead >= 0xC0)
    return 2;
  return 1;
}

// Undoes the escapes of an entry's text. The result is never longer than the input, as even "\n"
// turns two characters into two bytes, so one reserve is enough. Raw control characters are
// dropped, while UTF-8 bytes from 0x80 up pass because the test is made on an unsigned value.
std::string Unescape(std::string_view aRaw) {
  std::string text;
  text.reserve(aRaw.size());
  for (size_t i = 0; i < aRaw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(aRaw[i]);
    if (c == '\\') {
      // A lone backslash at the very end has nothing to escape and is dropped.
      if (++i >= aRaw.size())
        break;
      switch (aRaw[i]) {
      case 'n': text += "\r\n"; break;
      case 't': text += '\t'; break;
      case '\\': text += '\\'; break;
      case '"': text += '"'; break;
      default:
        // An unknown escape gives nothing: skip the whole character, so a
        // multi-byte one leaves no stray continuation bytes behind.
        i += std::min(SequenceLength(static_cast<unsigned char>(aRaw[i])), aRaw.size() - i) - 1;
        break;
      }
    } else if (c >= 32) {
      text += static_cast<char>(c);
    }
  }
  return text;
}

} // namespace

int PluralFormIndex(TPluralForms aForms, int64_t aCount) {
  // The remainders below are meant for counts from zero up; a negative count has no form, and the
  // caller must handle -1 before using it as an index.
  if (aCount < 0)
    return -1;
  const int64_t n = aCount;
  const int64_t n10 = n % 10;
  const int64_t n100 = n % 100;
  switch (aForms) {
  case TPluralForms::Form1: return 0;
  case TPluralForms::Form2a: return n == 1 ? 0 : 1;
  case TPluralForms::Form2b: return n <= 1 ? 0 : 1;
  // 1, 21 and 101 give 0; 11 and 10 give 1, as any other count but zero does; only 0 itself gives
  // 2.
  case TPluralForms::Form3a: return n10 == 1 && n100 != 11 ? 0 : n != 0 ? 1 : 2;
  case TPluralForms::Form3b: return n == 1 ? 0 : n == 2 ? 1 : 2;
  // The test is on the last two digits: 0, 19, 101 and 119 give 1, while 20, 100 and 120 give 2.
  // Only exactly 1 gives 0.
  case TPluralForms::Form3c: return n == 1 ? 0 : (n == 0 || (n100 >= 1 && n100 <= 19)) ? 1 : 2;
  // The teens are kept out of the middle form: 25 has n10 = 5 and n100 = 25 and gives 1, but 15
  // gives 2, and so does 10 because its n10 is 0.
  case TPluralForms::Form3d: return n10 == 1 && n100 != 11 ? 0 : n10 >= 2 && (n100 < 10 || n100 >= 20) ? 1 : 2;
  case TPluralForms::Form3e:
    // 21 gives 0 and 22 gives 1, but 11 and 12 give 2, since their last two digits lie in the
    // range from 10 to 19. 111 and 112 follow them, having n100 = 11 and 12.
    return n10 == 1 && n100 != 11 ? 0 : n10 >= 2 && n10 <= 4 && (n100 < 10 || n100 >= 20) ? 1 : 2;
  case TPluralForms::Form3f: return n == 1 ? 0 : n >= 2 && n <= 4 ? 1 : 2;
  // Differs from Form3e in the first test, which takes only exactly 1: here 21 fails it, has n10 =
  // 1, and ends up with 2, while 22 still gives 1.
  case TPluralForms::Form3g: return n == 1 ? 0 : n10 >= 2 && n10 <= 4 && (n100 < 10 || n100 >= 20) ? 1 : 2;
  case TPluralForms::Form4: return n100 == 1 ? 0 : n100 == 2 ? 1 : n100 == 3 || n100 == 4 ? 2 : 3;
  case TPluralForms::Form6:
    // The first three forms are for exactly 0, 1 and 2, the rest look at the last two digits: 103
    // gives 3, 111 gives 4, and 100 and 102 give 5. ExportPendingTranslations prints this same
    // rule for translators, so the two must change together.
    return n == 0 ? 0 : n == 1 ? 1 : n == 2 ? 2 : n100 >= 3 && n100 <= 10 ? 3 : n100 >= 11 ? 4 : 5;
  }
  return 0;
}

int PluralFormCount(TPluralForms aForms) { return kFamilies[static_cast<size_t>(aForms)].Forms; }

std::string PluralFormsName(TPluralForms aForms) { return kFamilies[static_cast<size_t>(aForms)].Name; }

TPluralForms PluralFormsFromName(std::string_view aName) {
  for (size_t i = 0; i < std::size(kFamilies); ++i)
    if (aName == kFamilies[i].Name)
      return static_cast<TPluralForms>(i);
  // Form2a is also the default of a TTranslation and the family that writers leave out of their
  // files, so a missing or unknown name ends up in the same place.
  return TPluralForms::Form2a;
}

// --- items --------------------------------------------------------------------

void TDetailedTranslationItem::AddText(std::string aText) {
  fText = std::move(aText);
  fAvailableProperties.Include(TItemPropertyType::Text);
}

void TDetailedTranslationItem::AddTextPrompt(std::string aText) {
  fTextPrompt = std::move(aText);
  fAvailableProperties.Include(TItemPropertyType::TextPrompt);
}

void TDetailedTranslationItem::AddHint(std::string aHint) {
  fHint = std::move(aHint);
  fAvailableProperties.Include(TItemPropertyType::Hint);
}

void TDetailedTranslationItem::AddItem(std::string aText) {
  fItems.push_back(std::move(aText));
  fAvailableProperties.Include(TItemPropertyType::Items);
}

void TDetailedTranslationItem::AddColumn(std::string aText) {
  fColumns.push_back(std::move(aText));
  fAvailableProperties.Include(TItemPropertyType::Columns);
}

void TDetailedTranslationItem::Clear() {
  fAvailableProperties = {};
  fText.clear();
  fTextPrompt.clear();
  fHint.clear();
  fItems.clear();
  fColumns.clear();
}

// Clear runs before the copying, so aSource must be a different item. Absent texts become "[]" as
// well; fAvailableProperties is copied unchanged and still tells which of them really exist.
void TDetailedTranslationItem::AssignWithBrackets(const TDetailedTranslationItem& aSource) {
  auto bracket = [](const std::string& aText) { return "[" + aText + "]"; };
  Clear();
  fElement = aSource.fElement;
  fAvailableProperties = aSource.fAvailableProperties;
  fText = bracket(aSource.fText);
  fTextPrompt = bracket(aSource.fTextPrompt);
  fHint = bracket(aSource.fHint);
  for (const std::string& item : aSource.fItems)
    fItems.push_back(bracket(item));
  for (const std::string& column : aSource.fColumns)
    fColumns.push_back(bracket(column));
}

// --- grammar ------------------------------------------------------------------

std::string_view TrimText(std::string_view aText) {
  size_t begin = 0;
  size_t end = aText.size();
  // The comparison is unsigned so that the bytes of multi-byte UTF-8 characters, which are 0x80
  // and above, are not taken for blanks. A text of blanks only comes out empty.
  while (begin < end && static_cast<unsigned char>(aText[begin]) <= ' ')
    ++begin;
  while (end > begin && static_cast<unsigned char>(aText[end - 1]) <= ' ')
    --end;
  return aText.substr(begin, end - begin);
}

bool IsCommentLine(std::string_view aTrimmedLine) {
  return !aTrimmedLine.empty() && (aTrimmedLine[0] == ';' || aTrimmedLine[0] == '#' ||
                                   StartsWith(aTrimmedLine, "/*") || StartsWith(aTrimmedLine, "//"));
}

// "Save As" with the prefix "Snippets." gives "Snippets.Save.As". An "=" has to go because
// ParseTranslationLine ends the key at the first one.
std::string SnippetKey(std::string_view aPrefix, std::string_view aName) {
  std::string key(aPrefix);
  for (char c : aName)
    key += (c == ' ' || c == '=') ? '.' : c;
  return key;
}

bool LessOrdinal(std::string_view a, std::string_view b) {
  // UTF-8 bytes sort like code points; UTF-16 differs only where a character
  // above U+FFFF meets one of U+E000..U+FFFF, which is rare enough to convert for.
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < common && a[i] == b[i])
    ++i;
  if (i == common)
    return a.size() < b.size();
  // 0xEE is the lead byte of U+E000, the first character for which the two orders can disagree.
  // U+FF5E starts with 0xEF and U+1F600 with 0xF0, so bytes put U+FF5E first; in UTF-16 the second
  // starts with the surrogate 0xD83D and comes first.
  const auto high = [](std::string_view s, size_t at) { return static_cast<unsigned char>(s[at]) >= 0xEE; };
  if (!high(a, i) && !high(b, i))
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return Utf8ToUtf16(a) < Utf8ToUtf16(b);
}

bool ParseTranslationLine(std::string_view aLine, std::string& aKey, std::string& aText) {
  const std::string_view line = TrimText(aLine);
  if (line.empty() || IsCommentLine(line))
    return false;
  // The first "=" ends the key, so later ones belong to the text. A line that starts with "=" has
  // no key and is refused.
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0)
    return false;
  const std::string_view value = TrimText(line.substr(equals + 1));
  // At least the opening quote and the closing quote with its semicolon, so
  // the text between them never has a negative length.
  if (value.size() < 3 || value.front() != '"' || value[value.size() - 2] != '"' || value.back() != ';')
    return false;
  aKey = std::string(TrimText(line.substr(0, equals)));
  // The three characters taken off are the opening quote, the closing quote and the semicolon. For
  // an empty text the value is exactly those three and the length is 0.
  aText = Unescape(value.substr(1, value.size() - 3));
  return true;
}

void SplitTranslationKey(std::string_view aKey, std::string& aItemKey, std::string& aProperty) {
  // Set first, so that each early return below leaves the whole key as the item key and the
  // property empty. The outputs must not be the string that aKey views.
  aItemKey = std::string(aKey);
  aProperty.clear();
  const size_t dot = aKey.rfind('.');
  if (dot == std::string_view::npos)
    return;
  // Only the last segment can be a property: "Main.Button.Hint" splits into "Main.Button" and
  // "Hint", while "Main.Button" stays whole. Snippet names may contain dots of their own, so
  // "Snippets.Edit.Text" is never split, and a number snippet gives up only a "Forms[" segment.
  const std::string_view segment = TrimText(aKey.substr(dot + 1));
  bool property;
  if (StartsWith(aKey, "NumberSnippets."))
    property = StartsWith(segment, "Forms[");
  else if (StartsWith(aKey, "Snippets."))
    property = false;
  else
    property = segment == "Text" || segment == "TextPrompt" || segment == "Hint" || StartsWith(segment, "Items[") ||
               StartsWith(segment, "Columns[");
  if (!property)
    return;
  aItemKey = std::string(TrimText(aKey.substr(0, dot)));
  aProperty = std::string(segment);
}

std::vector<std::string> DecodeTranslationLines(std::string_view aBytes, const std::string& aFileName) {
  std::string text;
  const auto bom = [&](std::string_view aMark) { return StartsWith(aBytes, aMark); };
  if (bom("\xFF\xFE") || bom("\xFE\xFF")) {
    const bool bigEndian = bom("\xFE\xFF");
    std::string units(aBytes.substr(2));
    // Code units are taken in pairs of bytes, so an odd count would leave the swap below without
    // its second byte.
    if (units.size() % 2 != 0)
      throw ETranslation(SafeFormat("Translation file %s is truncated: its UTF-16 text ends inside a character",
                                    {aFileName}));
    // Swapped in place, so a single little-endian conversion serves both byte orders.
    if (bigEndian)
      for (size_t i = 0; i < units.size(); i += 2)
        std::swap(units[i], units[i + 1]);
    text = Utf16LEToUtf8(units.data(), units.size() / 2);
  } else {
    if (bom("\xEF\xBB\xBF"))
      aBytes.remove_prefix(3);
    // Ill-formed UTF-8 becomes U+FFFD here, so every later text is valid.
    text = Utf16ToUtf8(Utf8ToUtf16(aBytes));
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n')
      continue;
    lines.emplace_back(text, start, i - start);
    // A CR with its LF is one break, but CR alone also ends a line. "a\r\nb\n" gives "a" and "b",
    // since the check after the loop adds no empty line for a final break.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  if (start < text.size())
    lines.emplace_back(text, start);
  return lines;
}

std::string EscapeTranslationText(std::string_view aText) {
  std::string out;
  out.reserve(aText.size() + 8);
  // Breaks are written between lines; the break that ends the last line is
  // not, as a list of lines has no line after it.
  size_t breaks = 0;
  for (size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < aText.size() && aText[i + 1] == '\n')
        ++i;
      // Only counted here: whether a break is written depends on whether more text follows.
      // "a\r\nb\r\n" becomes "a\nb" in escaped form, while two breaks at the end leave one.
      ++breaks;
      continue;
    }
    for (; breaks > 0; --breaks)
      out += "\\n";
    if (static_cast<unsigned char>(c) < 32)
      continue;
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  for (; breaks > 1; --breaks)
    out += "\\n";
  return out;
}

size_t TFnv1aUtf16Hash::operator()(const std::string& aKey) const noexcept {
  uint32_t hash = 0x811C9DC5u;
  // Hashing goes over UTF-16 units, low byte first, and the 32-bit product wraps round by design.
  // The value is widened to size_t only on return.
  for (char16_t unit : Utf8ToUtf16(aKey)) {
    hash = (hash ^ static_cast<uint8_t>(unit & 0xFF)) * 16777619u;
    hash = (hash ^ static_cast<uint8_t>(unit >> 8)) * 16777619u;
  }
  return hash;
}

// --- one file -----------------------------------------------------------------

void TTranslation::LoadFromFile(const std::string& aFileName) {
  std::ifstream in(aFileName, std::ios::binary);
  std::string bytes;
  if (in)
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof())
    RaiseError("Translation file %s cannot be read: %s", {aFileName, std::strerror(errno)});
  LoadFromBytes(bytes, aFileName);
}

void TTranslation::LoadFromBytes(std::string_view aBytes, const std::string& aFileName) {
  // Built aside and swapped in, so a refused file leaves this one as it was.
  TTranslation loaded;
  // Declared outside the loop and reused. Handing text over with std::move is fine, as
  // ParseTranslationLine assigns it anew before the next use.
  std::string key;
  std::string text;
  std::string itemKey;
  std::string property;
  for (const std::string& line : DecodeTranslationLines(aBytes, aFileName)) {
    if (!ParseTranslationLine(line, key, text))
      continue;
    // "_meta." lines describe the file and never become items, so they do not count towards the
    // progress. Unknown ones are skipped.
    if (StartsWith(key, "_meta.")) {
      if (key == "_meta.locale")
        loaded.fLocale = text;
      else if (key == "_meta.language")
        loaded.fDescription = text;
      else if (key == "_meta.pluralforms")
        loaded.fPluralForms = PluralFormsFromName(text);
      continue;
    }
    SplitTranslationKey(key, itemKey, property);
    // Several lines share one item: "Main.List", "Main.List.Hint" and "Main.List.Items[0]" all
    // land in "Main.List". Repeating a single property overwrites it, so the last line wins.
    TDetailedTranslationItem& item = loaded.ForceItem(itemKey);
    if (property.empty() || property == "Text")
      item.AddText(std::move(text));
    else if (property == "TextPrompt")
      item.AddTextPrompt(std::move(text));
    else if (property == "Hint")
      item.AddHint(std::move(text));
    else if (StartsWith(property, "Columns["))
      item.AddColumn(std::move(text));
    else
      item.AddItem(std::move(text));  // "Items[" and "Forms["
  }
  // The map holds pointers into the objects that fItems owns. Moving the vector of unique_ptr
  // leaves these objects where they are, so the pointers stay valid as long as both members move
  // together.
  fItems = std::move(loaded.fItems);
  fDataByName = std::move(loaded.fDataByName);
  fLocale = std::move(loaded.fLocale);
  fDescription = std::move(loaded.fDescription);
  fPluralForms = loaded.fPluralForms;
}

// The only place that adds items, which keeps fItems and fDataByName in step: one item for each
// key. Items live on the heap, so references stay valid while fItems grows.
TDetailedTranslationItem& TTranslation::ForceItem(const std::string& aKey) {
  auto found = fDataByName.find(aKey);
  if (found != fDataByName.end())
    return *found->second;
  fItems.push_back(std::make_unique<TDetailedTranslationItem>(aKey));
  fDataByName.emplace(aKey, fItems.back().get());
  return *fItems.back();
}

TDetailedTranslationItem* TTranslation::FindTranslation(const std::string& aElement) const {
  auto found = fDataByName.find(aElement);
  return found == fDataByName.end() ? nullptr : found->second;
}

// The specific key is tried first, then the shared one: base "Main" and source "OK" look for
// "Main.OK" and then "Globals.OK". Null means neither exists.
TDetailedTranslationItem* TTranslation::FindTranslation(const std::string& aBase, const std::string& aSource) const {
  if (!aBase.empty())
    if (TDetailedTranslationItem* item = FindTranslation(aBase + "." + aSource))
      return item;
  return FindTranslation("Globals." + aSource);
}

// Locale "fr" with the description "French" gives "French (fr)". The "auto" entry gets no suffix,
// as its description already names the language.
std::string TTranslation::Description() const {
  std::string description = fDescription.empty() ? fLocale : fDescription;
  if (fLocale != "auto")
    description += " (" + fLocale + ")";
  return description;
}

// --- the language list ----------------------------------------------------------

TTranslation* TTranslations::FindByCountry(const std::string& aLang) const {
  // Codes of one or two letters are plain languages and are left to FindByLanguage.
  if (aLang.size() < 3)
    return nullptr;
  for (const auto& translation : fList)
    if (translation->Lang() == aLang)
      return translation.get();
  return nullptr;
}

// Compares the part before the "-" with whole locales: "pt-BR" finds a translation declared as
// "pt", but not one declared as "pt-PT".
TTranslation* TTranslations::FindByLanguage(const std::string& aLang) const {
  const std::string language = LanguagePart(aLang);
  for (const auto& translation : fList)
    if (translation->Lang() == language)
      return translation.get();
  return nullptr;
}

void TTranslations::SortByDescription() {
  std::stable_sort(fList.begin(), fList.end(),
                   [](const auto& a, const auto& b) { return LessOrdinal(a->Description(), b->Description()); });
}

void TTranslations::CalcProgress() {
  const TTranslation* english = FindByLanguage("en");
  if (!english)
    return;
  const double total = static_cast<double>(english->Count());
  // 150 entries against 200 English ones give 0.75. The built-in English has no entries, so the
  // zero total is caught and counts as complete. Without an English translation the values stay as
  // they were.
  for (const auto& translation : fList)
    translation->SetProgress(total == 0 ? 1.0 : static_cast<double>(translation->Count()) / total);
}

void TTranslations::LoadFolder(const std::string& aPath, const std::string& aSystemLang,
                               std::vector<std::string>* aRefused) {
  namespace fs = std::filesystem;
  fList.clear();
  std::error_code ec;
  if (!aPath.empty() && fs::is_directory(aPath, ec)) {
    // Visited in file-name order, so which of two files with the same
    // regional code wins does not depend on the file system.
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(aPath, ec)) {
      const std::string name = entry.path().filename().string();
      // Regular files only: a device or pipe named "lang.x" could never be read to its end.
      if (StartsWith(name, "lang.") && entry.is_regular_file(ec))
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      auto translation = std::make_unique<TTranslation>();
      try {
        translation->LoadFromFile(file.string());
      } catch (const ETranslation& e) {
        if (aRefused)
          aRefused->push_back(e.Message());
        // One bad file does not stop the others from loading.
        continue;
      }
      if (translation->Lang().empty()) {
        if (aRefused)
          aRefused->push_back(SafeFormat("Translation file %s declares no locale", {file.string()}));
        continue;
      }
      // The first file in name order wins; a later one with the same code is left out without a
      // note in aRefused.
      if (translation->Lang().size() >= 3 && FindByCountry(translation->Lang()))
        continue;
      fList.push_back(std::move(translation));
    }
  }
  if (fList.empty())
    fList.push_back(std::make_unique<TTranslation>("en", "English"));
  // Sorting and progress come before the "auto" entry is inserted, so it stays at the front
  // whatever its description and takes no part in the progress.
  SortByDescription();
  CalcProgress();
  fList.insert(fList.begin(),
               std::make_unique<TTranslation>("auto", SafeFormat("System language (%s)", {aSystemLang})));
}

std::string LanguagePart(std::string_view aCode) { return std::string(aCode.substr(0, aCode.find('-'))); }

std::string GetUserDefaultLocaleName() {
  // The first variable that is set and not empty decides, even when it leads to "en"; the later
  // ones are then not looked at.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value)
      continue;
    std::string name(value);
    // Cuts off the encoding and the modifier: "fr_CA.UTF-8" becomes "fr_CA" and then "fr-CA".
    // "C.UTF-8" becomes "C", which is why the cut comes before the test.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
      return "en";
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
  }
  return "en";
}

} // namespace qv
