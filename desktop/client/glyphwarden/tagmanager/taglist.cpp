/*
 * Stores tags in a vector of owned entries, found by linear search on id or name. A reload marks
 * every entry, lets ForceEntry update and unmark those that still exist, then deletes the ones
 * left marked, so surviving entries keep their address and state. Search marks and selection
 * results share the one State field, so setting either overwrites the other. Sorting reorders the
 * vector ascending, while a descending view is only a flag that GetItem applies.
 */
#include "desktop/client/glyphwarden/tagmanager/taglist.h"

#include <algorithm>
#include <unordered_map>

namespace qv::desktop {

namespace {

unsigned char Fold(char aChar) {
  // The unsigned cast makes bytes above 127 sort after ASCII; a signed char would put them first.
  const auto c = static_cast<unsigned char>(aChar);
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

std::string Join(const std::vector<const std::string*>& aNames, const char* aSeparator) {
  std::string text;
  for (const std::string* name : aNames) {
    if (!text.empty())
      text += aSeparator;
    text += *name;
  }
  return text;
}

} // namespace

int CompareTagNames(std::string_view a, std::string_view b) {
  // Only the common length is compared byte by byte. When that part is equal the shorter name
  // sorts first, so "art" comes before "Arts".
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

TTagListEntry& TTagList::GetItem(std::size_t aIndex) const {
  // The check must precede the subtraction below, which would wrap around for an index past the
  // end.
  if (aIndex >= fEntries.size())
    throw ETagListException("List index out of bounds (" + std::to_string(aIndex) + ")");
  // With five entries in a descending list, index 0 gives 5 - 1 - 0 = 4, the last stored entry.
  return *fEntries[fDesc ? fEntries.size() - 1 - aIndex : aIndex];
}

TTagListEntry* TTagList::GetItemByTagId(std::uint32_t aTagId) const {
  for (const auto& e : fEntries)
    if (e->TagId == aTagId)
      return e.get();
  return nullptr;
}

TTagListEntry* TTagList::FindByName(std::string_view aName) const {
  for (const auto& e : fEntries)
    if (CompareTagNames(e->Name, aName) == 0)
      return e.get();
  return nullptr;
}

void TTagList::MarkForDelete() {
  for (auto& e : fEntries)
    e->Delete = true;
}

TTagListEntry& TTagList::ForceEntry(std::uint32_t aTagId, const std::string& aName, std::int32_t aCount) {
  TTagListEntry* entry = GetItemByTagId(aTagId);
  if (entry == nullptr) {
    // New entries go to the end whatever the last sort was, so a sorted list needs another Resort
    // afterwards.
    fEntries.push_back(std::make_unique<TTagListEntry>(aTagId, aName, aCount));
    entry = fEntries.back().get();
  }
  entry->Name = aName;
  entry->Count = aCount;
  entry->Delete = false;
  return *entry;
}

void TTagList::DeleteMarkForDelete() {
  // This destroys the entry objects, so pointers obtained earlier to marked entries become
  // invalid.
  std::erase_if(fEntries, [](const auto& e) { return e->Delete; });
}

void TTagList::GetItemsWithState(TTagList& aTarget) const {
  for (const auto& e : fEntries)
    if (e->State != tsNormal) {
      auto copy = TTagListEntry::CreateFrom(*e);
      // CreateFrom leaves the state at tsNormal, so it has to be carried over separately.
      copy->State = e->State;
      aTarget.Add(std::move(copy));
    }
}

bool TTagList::HasStateItems() const {
  return std::any_of(fEntries.begin(), fEntries.end(), [](const auto& e) { return e->State != tsNormal; });
}

void TTagList::ClearStates() {
  for (auto& e : fEntries)
    e->State = tsNormal;
}

void TTagList::SetStates(const TTagList& aOther, TTagState aState) {
  // Entries whose id is not in aOther lose the state they had; calls do not accumulate.
  for (auto& e : fEntries)
    e->State = aOther.GetItemByTagId(e->TagId) != nullptr ? aState : tsNormal;
}

void TTagList::StoreIdsWithState(TCardinalList& aIds, TTagState aState) const {
  aIds.clear();
  for (const auto& e : fEntries)
    if (e->State == aState)
      aIds.Add(e->TagId);
}

void TTagList::StoreStates() {
  StoreIdsWithState(fIncluded, tsIncluded);
  StoreIdsWithState(fExcluded, tsExcluded);
}

void TTagList::RestoreStates() {
  for (auto& e : fEntries)
    e->State = fIncluded.IndexOf(e->TagId) >= 0   ? tsIncluded
               : fExcluded.IndexOf(e->TagId) >= 0 ? tsExcluded
                                                  : tsNormal;
  // The stored ids are used once. An id whose tag has gone is dropped here, and a second call
  // without StoreStates would reset every entry to tsNormal.
  fIncluded.clear();
  fExcluded.clear();
}

std::vector<std::int32_t> TTagList::CountCarriers(const std::vector<const TCardinalList*>& aFontTags) const {
  std::vector<std::int32_t> counts(fEntries.size(), 0);
  if (fEntries.empty())
    return counts;
  // Tag ids are the catalogue's row ids, close together: a table indexed by
  // the id answers each font's tags with one load. Ids spread too far for
  // one go through a hash map.
  std::uint32_t maxId = 0;
  for (const auto& e : fEntries)
    maxId = std::max(maxId, e->TagId);
  constexpr std::int32_t kNone = -1;
  // The table may have about 16 slots per entry plus 4096: with 100 entries, ids up to 5696 use
  // it. This bounds the memory that one very large id could demand.
  if (maxId <= 16 * fEntries.size() + 4096) {
    std::vector<std::int32_t> slot(static_cast<std::size_t>(maxId) + 1, kNone);
    // The first entry of an id counts, as GetItemByTagId finds it.
    for (std::size_t i = fEntries.size(); i-- > 0;)
      slot[fEntries[i]->TagId] = static_cast<std::int32_t>(i);
    // A null list adds to no count, yet SetSelectionStates still counts it as a font, so with one
    // present a tag carried by all the others shows as tsExcluded.
    for (const TCardinalList* tags : aFontTags)
      if (tags != nullptr)
        for (std::uint32_t id : *tags)
          if (id <= maxId && slot[id] != kNone)
            ++counts[static_cast<std::size_t>(slot[id])];
  } else {
    std::unordered_map<std::uint32_t, std::size_t> slot;
    slot.reserve(fEntries.size());
    for (std::size_t i = fEntries.size(); i-- > 0;)
      slot[fEntries[i]->TagId] = i;
    for (const TCardinalList* tags : aFontTags)
      if (tags != nullptr)
        for (std::uint32_t id : *tags)
          if (auto found = slot.find(id); found != slot.end())
            ++counts[found->second];
  }
  return counts;
}

void TTagList::SetSelectionStates(const std::vector<const TCardinalList*>& aFontTags) {
  const std::vector<std::int32_t> counts = CountCarriers(aFontTags);
  const auto fonts = static_cast<std::int32_t>(aFontTags.size());
  // For three fonts, a count of 3 gives tsIncluded, 1 or 2 gives tsExcluded and 0 gives tsNormal.
  // Zero is tested first because with no fonts 0 >= 0 would mark every tag as included.
  for (std::size_t i = 0; i < fEntries.size(); ++i)
    fEntries[i]->State = counts[i] == 0 ? tsNormal : counts[i] >= fonts ? tsIncluded : tsExcluded;
}

std::string TTagList::GetTagString() const {
  std::vector<const std::string*> names;
  for (const auto& e : fEntries)
    names.push_back(&e->Name);
  return Join(names, ", ");
}

std::string TTagList::GetTagsStateString() const {
  std::string text;
  for (const auto& e : fEntries) {
    if (e->State == tsNormal)
      continue;
    if (!text.empty())
      text += ", ";
    if (e->State == tsExcluded)
      text += '*';
    text += e->Name;
  }
  return text;
}

std::string TTagList::GetTagsStateString(TTagState aState) const {
  std::vector<const std::string*> names;
  for (const auto& e : fEntries)
    if (e->State == aState)
      names.push_back(&e->Name);
  return Join(names, ",");
}

bool TTagList::GetStringFromTagIds(const TCardinalList& aIds, std::string& aText) const {
  bool missing = false;
  std::vector<const std::string*> names;
  // Unknown ids are skipped without ending the loop, so aText still receives the names that were
  // found. An id listed twice puts its name in twice.
  for (std::uint32_t id : aIds) {
    const TTagListEntry* e = GetItemByTagId(id);
    if (e == nullptr)
      missing = true;
    else
      names.push_back(&e->Name);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string* a, const std::string* b) { return CompareTagNames(*a, *b) < 0; });
  aText = Join(names, ", ");
  return missing;
}

void TTagList::Resort(int aColumn, TSortDirection aDirection) {
  // The direction is stored even for a column that is not sorted, so such a call can still flip
  // the order GetItem shows.
  fDesc = aDirection == sdDescending;
  using E = std::unique_ptr<TTagListEntry>;
  switch (aColumn) {
  case 0:
    // Higher state values come first: tsIncluded, tsExcluded, then tsNormal, each group by name.
    std::stable_sort(fEntries.begin(), fEntries.end(), [](const E& a, const E& b) {
      if (a->State != b->State)
        return a->State > b->State;
      return CompareTagNames(a->Name, b->Name) < 0;
    });
    break;
  case 1:
    std::stable_sort(fEntries.begin(), fEntries.end(),
                     [](const E& a, const E& b) { return CompareTagNames(a->Name, b->Name) < 0; });
    break;
  case 2:
    // Counts 7, -1, 3 are stored as 3, 7, -1, so a descending view begins with the entries without
    // a count. Names run backwards on equal counts so that this view shows them from A to Z.
    std::stable_sort(fEntries.begin(), fEntries.end(), [](const E& a, const E& b) {
      const bool aNone = a->Count == -1, bNone = b->Count == -1;
      if (aNone != bNone)
        return bNone;  // without a count after all others
      if (aNone) {
        if (a->State != b->State)
          return a->State > b->State;
      } else if (a->Count != b->Count) {
        return a->Count < b->Count;
      }
      return CompareTagNames(a->Name, b->Name) > 0;  // Z before A
    });
    break;
  default: break;
  }
}

void TTagList::UpdateItems(TTagList& aTarget) const {
  for (auto& e : aTarget.fEntries)
    if (const TTagListEntry* known = GetItemByTagId(e->TagId)) {
      e->Name = known->Name;
      e->Count = known->Count;
    } else {
      // The entry is only marked; it stays in the target until DeleteMarkForDelete is called
      // there.
      e->Delete = true;
    }
}

void TTagList::UpdateItemsFull(TTagList& aTarget) const {
  aTarget.MarkForDelete();
  for (const auto& e : fEntries)
    aTarget.ForceEntry(e->TagId, e->Name, e->Count);
  aTarget.DeleteMarkForDelete();
}

} // namespace qv::desktop
