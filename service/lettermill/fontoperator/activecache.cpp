/*
 * Keeps an in-memory list of installed and loaded fonts, read through a temporary view on a
 * connection of its own. Update replaces the list from the catalogue; Add and Del then let a
 * running job record its own changes, so that later checks in the same job see them.
 */
#include "service/lettermill/fontoperator/activecache.h"

#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/threading/mrewsync.h"

namespace qv {

TFontOperatorActiveCache::TFontOperatorActiveCache(TMREWSynchronizer& aSynchroniser)
    : fDBSync(aSynchroniser.NewClient("fontoperator.activecache")),
      fDBConn(TMainDBMgr::NewConnection("FontOperator.ActiveCache")) {
  if (!TMainDBMgr::CreateTemporaryView("install_cache", *fDBConn))
    RaiseError("Failed to prepare view \"install_cache\": %s", {fDBConn->GetLastError()});
}

TFontOperatorActiveCache::~TFontOperatorActiveCache() {
  if (fDBConn)
    fDBConn->Disconnect();
}

void TFontOperatorActiveCache::Update() {
  LogText("+ Cache refreshing");
  // Cleared before the query, so a failed refresh leaves an empty list and not the old one.
  fList.clear();
  auto rs = fDBConn->NewResultSet();
  {
    // The section covers the query alone; the rows are turned into items after it has ended.
    TMREWSSection section(*fDBSync, TMREWSAction::acRead, 40, 20);
    if (!fDBConn->Query(std::string_view("SELECT * FROM __temp__install_cache"), rs.get()))
      RaiseError("Query failed %s", {fDBConn->GetLastError()});
  }
  TDBRow* row = nullptr;
  while (rs->FetchRow(row)) {
    TActiveCacheItem item;
    item.FontId = static_cast<int32_t>(RowInt(*row, 0));
    item.FontType = static_cast<uint32_t>(RowInt(*row, 1));
    if (RowText(*row, 2) == "Y")
      item.Status |= asInstalled;
    if (RowText(*row, 3) == "Y")
      item.Status |= asLoaded;
    item.Resource = row->FieldByIndex(4)->IsNull() ? -1 : static_cast<int32_t>(RowInt(*row, 4));
    item.UpName = RowText(*row, 5);
    const TDBField* version = row->FieldByIndex(6);
    // The version can come back as a float or an integer, so the conversion follows the type of
    // the value.
    item.Version = version->DataType() == ddtFloat ? static_cast<uint32_t>(version->AsFloat())
                                                   : static_cast<uint32_t>(RowInt(*row, 6));
    fList.push_back(std::move(item));
  }
  LogText("- Cache refreshing");
}

const TActiveCacheItem* TFontOperatorActiveCache::InCache(int32_t aFontId) const {
  for (const TActiveCacheItem& item : fList)
    if (item.FontId == aFontId)
      return &item;
  return nullptr;
}

const TActiveCacheItem* TFontOperatorActiveCache::InCache(const std::string& aFontName) const {
  const std::string up = TDBResPathSQL::AsciiUpper(aFontName);
  for (const TActiveCacheItem& item : fList)
    if (item.UpName == up)
      return &item;
  return nullptr;
}

void TFontOperatorActiveCache::Add(int32_t aFontId, uint32_t aFontType, uint32_t aVersion,
                                   const std::string& aFontName, uint8_t aStatus) {
  // Appended at the end: InCache returns the first match, so an older entry with the same id or
  // name still wins.
  fList.push_back({aFontId, aFontType, aStatus, -1, TDBResPathSQL::AsciiUpper(aFontName), aVersion});
}

void TFontOperatorActiveCache::Del(int32_t aFontId) {
  // Removes the first match; a second entry for the id, such as one put there by Add, stays.
  for (auto it = fList.begin(); it != fList.end(); ++it)
    if (it->FontId == aFontId) {
      fList.erase(it);
      return;
    }
}

} // namespace qv
