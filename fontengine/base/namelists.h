/*
 * Declares owning containers for translated names, with lookup, replacement, bulk copying and a
 * stream form. The references and raw pointers they hand out die when the entry is deleted or the
 * list is cleared. A name can be absent or present but empty, and the string getters return an
 * empty string in both cases, so use the Find or Exists calls where the difference matters.
 */
#pragma once
// Localisable names as (language, text) pairs: TSingleNameList holds the
// names of one name ID, TNameInfoList names of several IDs. Language 1033
// (English, United States) is the default language.
#include "fontengine/base/lists.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

inline constexpr int32_t kDefaultLanguage = 1033;

struct TSingleName {
  int32_t Language = 0;
  std::string Value;
  bool IsDefault() const { return Language == kDefaultLanguage; }
};

class TSingleNameList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TSingleName& Items(int32_t i);
  const TSingleName& Items(int32_t i) const;
  void Clear() { fItems.clear(); }

  TSingleName* AddName(int32_t aLanguage, std::string_view aValue);
  TSingleName* FindName(int32_t aLanguage) const;
  TSingleName* ForceName(int32_t aLanguage, std::string_view aValue);
  TSingleName* ForceName(std::string_view aValue) { return ForceName(kDefaultLanguage, aValue); }
  std::string NameByLanguage(int32_t aLanguage) const;
  std::string DefaultName() const { return NameByLanguage(kDefaultLanguage); }
  void SetDefaultName(std::string_view aValue) { ForceName(kDefaultLanguage, aValue); }
  // True for a default entry with empty text as well, which DefaultName cannot tell from a missing
  // one.
  bool ContainsDefault() const { return FindName(kDefaultLanguage) != nullptr; }
  // Counts entries, not distinct languages.
  int32_t NonDefaultCount() const;
  void DeleteName(int32_t aLanguage);
  void ClearEmpty();
  void ClearNonDefault();
  // Does not clear aLanguages, so the languages of several lists can be gathered into one.
  void CollectLanguages(TIntegerList& aLanguages) const;
  void Assign(const TSingleNameList& aSource);
  // Sorts both lists by language (they stay sorted), then compares entry by entry.
  bool Same(TSingleNameList& aOther);
  void SaveToStream(TStream& aStream) const;
  // aFromRC14Alfa must match the data: that layout has one more integer in each entry, and a wrong
  // choice shifts the reads that follow.
  void LoadFromStream(TStream& aStream, bool aFromRC14Alfa = false);

private:
  void SortByLanguage();
  // Held by pointer so that an entry keeps its address when the vector grows or is sorted.
  std::vector<std::unique_ptr<TSingleName>> fItems;
};

struct TNameInfo {
  int32_t LanguageID = 0;
  int32_t NameID = 0;
  std::string NameString;
};

class TNameInfoList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TNameInfo& Items(int32_t i);
  const TNameInfo& Items(int32_t i) const;
  void Clear() { fItems.clear(); }

  TNameInfo* FindByLangName(int32_t aLanguageID, int32_t aNameID) const;
  bool Exists(int32_t aLanguageID, int32_t aNameID) const { return FindByLangName(aLanguageID, aNameID); }
  TNameInfo* AddName(int32_t aLanguageID, int32_t aNameID, std::string_view aContent);
  TNameInfo* ForceName(int32_t aLanguageID, int32_t aNameID, std::string_view aContent);
  std::string DefaultName(int32_t aNameID) const;
  void SetDefaultName(int32_t aNameID, std::string_view aContent);
  void AddNonDefault(const TSingleNameList& aSingleNameList, int32_t aNameID);
  void DeleteByLanguageName(int32_t aLanguageID, int32_t aNameID);
  void Assign(const TNameInfoList& aSource);
  void SortByNameId();
  void UpdateTagsToV5();
  void SaveToStream(TStream& aStream) const;
  void LoadFromStream(TStream& aStream);

private:
  std::vector<std::unique_ptr<TNameInfo>> fItems;
};

} // namespace qv::fontengine
