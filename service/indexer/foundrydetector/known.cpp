/*
 * Keeps the known vendor tags in memory and finds them by a number packed from the tag's four
 * bytes. LoadFromDatabase replaces the whole list, and the lookups then scan it without touching
 * the database.
 */
#include "service/indexer/foundrydetector/known.h"

#include "service/db.h"
#include "protocol/tanglewood/fontinformation.h"
#include "service/indexer/foundrydetector/rules.h"

namespace qv {

uint32_t VendorSignature(const TFontFoundry& aFoundry) {
  uint32_t signature = 0;
  // Starting from the last byte leaves the first one lowest: "ABCD" gives 0x44434241. The cast
  // stops bytes from 0x80 up from sign-extending over the others.
  for (int i = 3; i >= 0; --i)
    signature = signature << 8 | static_cast<uint8_t>(aFoundry.Tag[i]);
  return signature;
}

void TKnownFoundryList::LoadFromDatabase(TDBConnection& aConn) {
  // Emptied before the query runs, so a failed load leaves no entries, and pointers handed out by
  // GetFoundry are invalid from here on.
  fItems.clear();
  std::unique_ptr<TDBQuery> query = aConn.NewQuery();
  if (!query->Prepare(std::string_view("SELECT foundry_id, signature, process FROM foundries_known ORDER BY id")))
    TRuleList::RaiseError("Failed to prepare query: %s", {aConn.GetLastError()});
  std::unique_ptr<TDBResultSet> rows = aConn.NewResultSet();
  if (!query->Execute(rows.get()))
    TRuleList::RaiseError("Failed to execute query: %s", {aConn.GetLastError()});
  TDBRow* row = nullptr;
  while (rows->FetchRow(row)) {
    TKnownFoundryEntry entry;
    entry.FoundryId = row->FieldByIndex(0)->IsNull() ? 1 : static_cast<int32_t>(row->FieldByIndex(0)->AsInt64());
    entry.Signature = static_cast<uint32_t>(row->FieldByIndex(1)->AsInt64());
    entry.Process = !row->FieldByIndex(2)->IsNull() && row->FieldByIndex(2)->AsWideString() == "Y";
    fItems.push_back(entry);
  }
}

const TKnownFoundryEntry* TKnownFoundryList::GetFoundry(uint32_t aSignature) const {
  // Entries are in id order, so of two rows with one signature the lower id answers.
  for (const TKnownFoundryEntry& entry : fItems)
    if (entry.Signature == aSignature)
      return &entry;
  return nullptr;
}

int32_t TKnownFoundryList::FoundryIdOf(uint32_t aSignature) const {
  const TKnownFoundryEntry* entry = GetFoundry(aSignature);
  return entry ? entry->FoundryId : 1;
}

int32_t TKnownFoundryList::FoundryIdOf(const TFontFoundry& aFoundry) const {
  return FoundryIdOf(VendorSignature(aFoundry));
}

} // namespace qv
