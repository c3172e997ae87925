#pragma once
// The catalogue's tags as the program's windows show them: id, name and how
// many fonts carry the tag. Entries are owned by the list and keep their
// identity across reloads (ForceEntry updates an entry in place), so a panel
// may hold on to an entry of a tag that still exists.
#include "foundation/lists/cardinallist.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

class TTagListEntry {
public:
  TTagListEntry(std::uint32_t aId, std::string aName, std::int32_t aCount)
      : Id(aId), Name(std::move(aName)), Count(aCount) {}
  static std::unique_ptr<TTagListEntry> CreateFrom(const TTagListEntry& aSource) {
    return std::make_unique<TTagListEntry>(aSource.Id, aSource.Name, aSource.Count);
  }

  std::uint32_t Id;
  std::string Name;
  std::int32_t Count;
  bool MarkedForDelete = false;
};

class TTagList {
public:
  std::size_t Count() const { return fEntries.size(); }
  TTagListEntry& Items(std::size_t aIndex) const { return *fEntries[aIndex]; }
  void Clear() { fEntries.clear(); }
  void Add(std::unique_ptr<TTagListEntry> aEntry) { fEntries.push_back(std::move(aEntry)); }

  TTagListEntry* FindById(std::uint32_t aId) const;
  // Without regard to case (Unicode case folding).
  TTagListEntry* FindByName(std::string_view aName) const;

  void MarkForDelete();
  // The entry with this id, updated, or a new one at the end; its delete
  // mark is cleared.
  TTagListEntry& ForceEntry(std::uint32_t aId, const std::string& aName, std::int32_t aCount);
  void DeleteMarkForDelete();

  // Names and counts of the target's tags that this list knows.
  void UpdateItems(TTagList& aTarget) const;
  // Makes the target equal in content to this list, keeping the target's
  // entry objects of tags that still exist.
  void UpdateItemsFull(TTagList& aTarget) const;
  // The names of the tags of aIds joined by ", " into aText; true when an
  // id has no tag.
  bool GetStringFromTagIds(const TCardinalList& aIds, std::string& aText) const;

private:
  std::vector<std::unique_ptr<TTagListEntry>> fEntries;
};

} // namespace qv::desktop
