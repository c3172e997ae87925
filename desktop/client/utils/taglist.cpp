/*
 * Keeps tags in a vector of owned entries, finds them by linear scan and brings another list in
 * line with this one. A full update marks all of the target's entries, lets ForceEntry unmark
 * those still present and erases the rest.
 */
#include "desktop/client/utils/taglist.h"

#include <QString>

#include <algorithm>

namespace qv::desktop {

TTagListEntry* TTagList::FindById(std::uint32_t aId) const {
  for (const auto& e : fEntries)
    if (e->Id == aId)
      return e.get();
  return nullptr;
}

TTagListEntry* TTagList::FindByName(std::string_view aName) const {
  const QString name = QString::fromUtf8(aName.data(), static_cast<qsizetype>(aName.size()));
  for (const auto& e : fEntries)
    if (QString::fromStdString(e->Name).compare(name, Qt::CaseInsensitive) == 0)
      return e.get();
  return nullptr;
}

void TTagList::MarkForDelete() {
  for (auto& e : fEntries)
    e->MarkedForDelete = true;
}

TTagListEntry& TTagList::ForceEntry(std::uint32_t aId, const std::string& aName, std::int32_t aCount) {
  TTagListEntry* entry = FindById(aId);
  if (entry == nullptr) {
    // The vector holds pointers, so its growth moves no entry and references handed out earlier
    // stay valid.
    fEntries.push_back(std::make_unique<TTagListEntry>(aId, aName, aCount));
    entry = fEntries.back().get();
  }
  entry->Name = aName;
  entry->Count = aCount;
  entry->MarkedForDelete = false;
  return *entry;
}

void TTagList::DeleteMarkForDelete() {
  std::erase_if(fEntries, [](const auto& e) { return e->MarkedForDelete; });
}

void TTagList::UpdateItems(TTagList& aTarget) const {
  for (auto& e : aTarget.fEntries)
    if (const TTagListEntry* known = FindById(e->Id)) {
      e->Name = known->Name;
      e->Count = known->Count;
    }
}

// With tags 1 and 2 in the target and 2 and 3 here, entry 2 is updated in place, 3 is appended and
// 1 is freed.
void TTagList::UpdateItemsFull(TTagList& aTarget) const {
  aTarget.MarkForDelete();
  for (const auto& e : fEntries)
    aTarget.ForceEntry(e->Id, e->Name, e->Count);
  aTarget.DeleteMarkForDelete();
}

bool TTagList::GetStringFromTagIds(const TCardinalList& aIds, std::string& aText) const {
  bool missing = false;
  aText.clear();
  for (std::uint32_t id : aIds) {
    const TTagListEntry* e = FindById(id);
    if (e == nullptr) {
      // Unknown ids are skipped and the other names still joined.
      missing = true;
      continue;
    }
    if (!aText.empty())
      aText += ", ";
    aText += e->Name;
  }
  return missing;
}

} // namespace qv::desktop
