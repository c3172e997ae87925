/*
 * Keeps localised names in flat vectors that are searched from the front and stay in insertion
 * order until a sort is asked for. Lookups return the first match, and the Force methods overwrite
 * that match or append. Entries live behind unique_ptr, so a returned pointer survives growth and
 * sorting but not the removal of its entry. The stream form is a count followed by the entries,
 * and loading replaces the old contents.
 */
#include "fontengine/base/namelists.h"

#include "fontengine/base/streams.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

// Replaces every occurrence of aFrom, compared without regard to case.
std::string ReplaceAllNoCase(const std::string& aText, std::string_view aFrom, std::string_view aTo) {
  // Folds only A to Z, byte for byte, so the lowered copy is as long as the original and a
  // position found in it is valid in aText.
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  const std::string text = lower(aText), from = lower(std::string(aFrom));
  std::string out;
  size_t pos = 0;
  // Searches the lowered copy but copies from aText, so the text between hits keeps its case. With
  // "a<X>b" and "<x>" the hit is at 1, "a" and aTo are appended, and pos moves to 4 for the
  // closing "b". aFrom must not be empty, as pos would then stop advancing.
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(aText, pos, hit - pos).append(aTo);
  return out.append(aText, pos);
}

} // namespace

// --- TSingleNameList ------------------------------------------------------------

TSingleName& TSingleNameList::Items(int32_t i) { return OwnedItemAt(fItems, i); }
const TSingleName& TSingleNameList::Items(int32_t i) const { return OwnedItemAt(fItems, i); }

// Appends without looking for an entry of the same language; ForceName is the variant that looks
// first. The list owns the returned object.
TSingleName* TSingleNameList::AddName(int32_t aLanguage, std::string_view aValue) {
  fItems.push_back(std::make_unique<TSingleName>(TSingleName{aLanguage, std::string(aValue)}));
  return fItems.back().get();
}

TSingleName* TSingleNameList::FindName(int32_t aLanguage) const {
  for (const auto& n : fItems)
    if (n->Language == aLanguage)
      return n.get();
  return nullptr;
}

TSingleName* TSingleNameList::ForceName(int32_t aLanguage, std::string_view aValue) {
  if (TSingleName* n = FindName(aLanguage)) {
    n->Value = aValue;
    return n;
  }
  return AddName(aLanguage, aValue);
}

std::string TSingleNameList::NameByLanguage(int32_t aLanguage) const {
  const TSingleName* n = FindName(aLanguage);
  return n ? n->Value : std::string();
}

int32_t TSingleNameList::NonDefaultCount() const {
  return static_cast<int32_t>(std::count_if(fItems.begin(), fItems.end(), [](auto& n) { return !n->IsDefault(); }));
}

void TSingleNameList::DeleteName(int32_t aLanguage) {
  std::erase_if(fItems, [&](auto& n) { return n->Language == aLanguage; });
}

void TSingleNameList::ClearEmpty() {
  std::erase_if(fItems, [](auto& n) { return n->Value.empty(); });
}

void TSingleNameList::ClearNonDefault() {
  std::erase_if(fItems, [](auto& n) { return !n->IsDefault(); });
}

void TSingleNameList::CollectLanguages(TIntegerList& aLanguages) const {
  for (const auto& n : fItems)
    aLanguages.AddUnique(n->Language);
}

// The self check is needed because Clear would empty the source before the copy.
void TSingleNameList::Assign(const TSingleNameList& aSource) {
  if (&aSource == this)
    return;
  Clear();
  for (const auto& n : aSource.fItems)
    AddName(n->Language, n->Value);
}

// Stable, so entries that share a language keep their relative order; Same can therefore tell
// apart two lists that hold such entries in a different order.
void TSingleNameList::SortByLanguage() {
  std::stable_sort(fItems.begin(), fItems.end(), [](auto& a, auto& b) { return a->Language < b->Language; });
}

bool TSingleNameList::Same(TSingleNameList& aOther) {
  SortByLanguage();
  aOther.SortByLanguage();
  if (Count() != aOther.Count())
    return false;
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i]->Language != aOther.fItems[i]->Language || fItems[i]->Value != aOther.fItems[i]->Value)
      return false;
  return true;
}

void TSingleNameList::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& n : fItems) {
    WriteInt32(aStream, n->Language);
    WriteUnicodeString(aStream, n->Value);
  }
}

void TSingleNameList::LoadFromStream(TStream& aStream, bool aFromRC14Alfa) {
  Clear();
  const int32_t n = ReadInt32(aStream);
  // An entry takes at least 8 bytes, 4 for the language and 4 for the string, or 12 with the extra
  // alpha value, so a count the remaining data cannot hold is refused before the loop.
  CheckStreamItems(aStream, n, aFromRC14Alfa ? 12 : 8);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t language = ReadInt32(aStream);
    if (aFromRC14Alfa)
      ReadInt32(aStream);  // a value the early alpha files kept and nothing reads
    AddName(language, ReadUnicodeString(aStream));
  }
}

// --- TNameInfoList -------------------------------------------------------------------

TNameInfo& TNameInfoList::Items(int32_t i) { return OwnedItemAt(fItems, i); }
const TNameInfo& TNameInfoList::Items(int32_t i) const { return OwnedItemAt(fItems, i); }

TNameInfo* TNameInfoList::FindByLangName(int32_t aLanguageID, int32_t aNameID) const {
  for (const auto& n : fItems)
    if (n->LanguageID == aLanguageID && n->NameID == aNameID)
      return n.get();
  return nullptr;
}

// Unlike TSingleNameList::AddName this replaces the text of an existing pair, so adding does not
// create a second entry for the same language and name ID.
TNameInfo* TNameInfoList::AddName(int32_t aLanguageID, int32_t aNameID, std::string_view aContent) {
  TNameInfo* n = FindByLangName(aLanguageID, aNameID);
  if (!n) {
    fItems.push_back(std::make_unique<TNameInfo>());
    n = fItems.back().get();
  }
  n->LanguageID = aLanguageID;
  n->NameID = aNameID;
  n->NameString = aContent;
  return n;
}

TNameInfo* TNameInfoList::ForceName(int32_t aLanguageID, int32_t aNameID, std::string_view aContent) {
  if (TNameInfo* n = FindByLangName(aLanguageID, aNameID)) {
    n->NameString = aContent;
    return n;
  }
  return AddName(aLanguageID, aNameID, aContent);
}

std::string TNameInfoList::DefaultName(int32_t aNameID) const {
  const TNameInfo* n = FindByLangName(kDefaultLanguage, aNameID);
  return n ? n->NameString : std::string();
}

void TNameInfoList::SetDefaultName(int32_t aNameID, std::string_view aContent) {
  ForceName(kDefaultLanguage, aNameID, aContent);
}

void TNameInfoList::AddNonDefault(const TSingleNameList& aSingleNameList, int32_t aNameID) {
  for (int32_t i = 0; i < aSingleNameList.Count(); ++i) {
    const TSingleName& n = aSingleNameList.Items(i);
    if (!n.IsDefault())
      ForceName(n.Language, aNameID, n.Value);
  }
}

void TNameInfoList::DeleteByLanguageName(int32_t aLanguageID, int32_t aNameID) {
  std::erase_if(fItems, [&](auto& n) { return n->LanguageID == aLanguageID && n->NameID == aNameID; });
}

// Copying goes through AddName, so if a loaded source holds a pair twice, the copy has it once, at
// the first position with the last text.
void TNameInfoList::Assign(const TNameInfoList& aSource) {
  if (&aSource == this)
    return;
  Clear();
  for (const auto& n : aSource.fItems)
    AddName(n->LanguageID, n->NameID, n->NameString);
}

void TNameInfoList::SortByNameId() {
  std::stable_sort(fItems.begin(), fItems.end(), [](auto& a, auto& b) {
    return a->NameID != b->NameID ? a->NameID < b->NameID : a->LanguageID < b->LanguageID;
  });
}

// The order of the two family steps matters: the plain tag has to become the localized one before
// the not-localized tag takes over the plain spelling. Reversed, both would end up localized. For
// the same reason a second run over converted text would change it again.
void TNameInfoList::UpdateTagsToV5() {
  for (auto& n : fItems) {
    std::string t = n->NameString;
    t = ReplaceAllNoCase(t, "<Font Family>", "<Font Family Localized>");
    t = ReplaceAllNoCase(t, "<Font Family Not Localized>", "<Font Family>");
    t = ReplaceAllNoCase(t, "<Font Subfamily>", "<Localized>");
    t = ReplaceAllNoCase(t, "<Font Subfamily Not Localized>", "<Font Subfamily>");
    n->NameString = t;
  }
}

void TNameInfoList::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& n : fItems) {
    WriteInt32(aStream, n->LanguageID);
    WriteInt32(aStream, n->NameID);
    WriteUnicodeString(aStream, n->NameString);
  }
}

// Appends the records directly, so pairs repeated in the stream stay separate entries. The list is
// cleared first, and a read error part way leaves the entries read so far.
void TNameInfoList::LoadFromStream(TStream& aStream) {
  Clear();
  const int32_t n = ReadInt32(aStream);
  CheckStreamItems(aStream, n, 12);
  for (int32_t i = 0; i < n; ++i) {
    auto info = std::make_unique<TNameInfo>();
    info->LanguageID = ReadInt32(aStream);
    info->NameID = ReadInt32(aStream);
    info->NameString = ReadUnicodeString(aStream);
    fItems.push_back(std::move(info));
  }
}

} // namespace qv::fontengine
