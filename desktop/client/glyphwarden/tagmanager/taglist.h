#pragma once
// The catalogue's tags as the program's windows show them: id, name, how
// many fonts carry the tag and a state of the list's own (a search mark, or
// how many selected fonts carry the tag). The tag manager client keeps the
// master list; every panel keeps a copy of its own, sorted for display.
// Entries are owned by the list and keep their identity across reloads
// (ForceEntry updates an entry in place). GUI thread only; not locked.
#include "foundation/lists/cardinallist.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

QV_DECLARE_EXCEPTION(ETagListException, Exception);

// For a tag search: not searched, fonts without the tag, fonts with it. For
// a selection of fonts: none, some, all of them carry the tag.
enum TTagState : std::uint8_t { tsNormal = 0, tsExcluded = 1, tsIncluded = 2 };
enum TSortDirection : std::uint8_t { sdAscending, sdDescending };

class TTagListEntry {
public:
  TTagListEntry(std::uint32_t aTagId, std::string aName, std::int32_t aCount)
      : TagId(aTagId), Name(std::move(aName)), Count(aCount) {}
  // A copy of id, name and count; state and delete mark start fresh.
  static std::unique_ptr<TTagListEntry> CreateFrom(const TTagListEntry& aSource) {
    return std::make_unique<TTagListEntry>(aSource.TagId, aSource.Name, aSource.Count);
  }
  void Assign(const TTagListEntry& aSource) {
    TagId = aSource.TagId;
    Name = aSource.Name;
    Count = aSource.Count;
  }

  std::uint32_t TagId;
  std::string Name;
  TTagState State = tsNormal;
  std::int32_t Count;  // -1: no count
  bool Delete = false;
};

// Names compared without regard to case for A-Z only, as the catalogue
// compares tag names.
int CompareTagNames(std::string_view a, std::string_view b);

class TTagList {
public:
  std::size_t Count() const { return fEntries.size(); }
  // In list order, whatever the direction.
  TTagListEntry& Items(std::size_t aIndex) const { return *fEntries[aIndex]; }
  // In display order: counted from the end while the list shows descending.
  // Raises "List index out of bounds (%d)" outside the list.
  TTagListEntry& GetItem(std::size_t aIndex) const;
  void Clear() { fEntries.clear(); }
  void Add(std::unique_ptr<TTagListEntry> aEntry) { fEntries.push_back(std::move(aEntry)); }
  bool Desc() const { return fDesc; }

  TTagListEntry* GetItemByTagId(std::uint32_t aTagId) const;
  // Without regard to case (A-Z only); none when nothing matches.
  TTagListEntry* FindByName(std::string_view aName) const;

  void MarkForDelete();
  // The entry with this id, updated, or a new one at the end; its delete
  // mark is cleared.
  TTagListEntry& ForceEntry(std::uint32_t aTagId, const std::string& aName, std::int32_t aCount);
  void DeleteMarkForDelete();

  // Copies (with their states) of the entries that have a state.
  void GetItemsWithState(TTagList& aTarget) const;
  bool HasStateItems() const;
  void ClearStates();
  // Every entry's state: aState when aOther has its id, tsNormal otherwise.
  void SetStates(const TTagList& aOther, TTagState aState);
  void StoreIdsWithState(TCardinalList& aIds, TTagState aState) const;
  // Remembers the search marks by id; RestoreStates puts them back on the
  // entries then present and forgets them.
  void StoreStates();
  void RestoreStates();

  // How many of the fonts (each a list of the tag ids it carries) carry each
  // entry's tag, in list order.
  std::vector<std::int32_t> CountCarriers(const std::vector<const TCardinalList*>& aFontTags) const;
  // Every entry's state from those fonts: tsIncluded all carry the tag,
  // tsExcluded some, tsNormal none (also with no fonts).
  void SetSelectionStates(const std::vector<const TCardinalList*>& aFontTags);

  // The names in list order joined by ", ".
  std::string GetTagString() const;
  // Included entries as the name, excluded ones as "*" + name, joined by
  // ", "; empty without states.
  std::string GetTagsStateString() const;
  // The names of the entries in exactly that state joined by ",".
  std::string GetTagsStateString(TTagState aState) const;
  // The names of the tags of aIds sorted by name, joined by ", ", into
  // aText; true when an id has no tag.
  bool GetStringFromTagIds(const TCardinalList& aIds, std::string& aText) const;

  // Column 0 by state, 1 by name, 2 by count (ascending; a descending list
  // shows through GetItem); any other column keeps the order.
  void Resort(int aColumn, TSortDirection aDirection);

  // Names and counts of the target's tags that this list knows; the others
  // get their delete mark.
  void UpdateItems(TTagList& aTarget) const;
  // Makes the target equal in content to this list, keeping the target's
  // entry objects of tags that still exist.
  void UpdateItemsFull(TTagList& aTarget) const;

private:
  std::vector<std::unique_ptr<TTagListEntry>> fEntries;
  bool fDesc = false;
  TCardinalList fIncluded;
  TCardinalList fExcluded;
};

} // namespace qv::desktop
