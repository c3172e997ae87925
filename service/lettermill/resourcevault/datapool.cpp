/*
 * Gives one worker slot its own access to the vault: an index connection with prepared statements
 * and a read handle on each container added to it. For a read, GetEntryInfo turns a vault id into
 * container numbers and offsets. For a store, InsertFile runs once per file, then InsertEntry ties
 * those rows together under a new vault id. The methods take no lock and begin no transaction;
 * both are left to the caller.
 */
#include "service/lettermill/resourcevault/datapool.h"

#include "foundation/rtl/stream.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr.h"
#include "service/zip.h"

namespace qv {

// The handle denies nothing to other openers, so it can stay open while the container is appended
// to.
TVaultWorkerDataFile::TVaultWorkerDataFile(TVaultDataFile& aDataFile)
    : fDataFile(&aDataFile), fShadow(std::make_unique<TFileStream>(aDataFile.FileName(), fmOpenRead | fmShareDenyNone)) {}

TVaultWorkerDataFile::~TVaultWorkerDataFile() = default;

TVaultWorkerData::TVaultWorkerData(int32_t aIndex)
    : fIndex(aIndex), fDBConn(TVaultDBMgr::NewConnection("vault_worker_data(%d)", {aIndex})) {
  fSelFileInfo = fDBConn->NewQuery();
  fInsFileInfo = fDBConn->NewQuery();
  fInsEntryInfo = fDBConn->NewQuery();
  fResultSet = fDBConn->NewResultSet();
  // An entry's files are the numfiles rows from startindex on, so their ids must be consecutive:
  // startindex 7 with numfiles 2 selects rows 7 and 8. Values are bound by position, so the Bind
  // calls must keep the order of the parameters here.
  const std::pair<TDBQuery*, const char*> statements[] = {
      {fSelFileInfo.get(),
       "SELECT T1.numfiles, T2.datafile_id - 1, T2.file_offset, T2.file_size, T2.available FROM entries AS T1, "
       "files AS T2 WHERE T1.id = :vaultid AND T2.id >= T1.startindex AND T2.id < T1.startindex + T1.numfiles "
       "ORDER BY T2.id"},
      {fInsFileInfo.get(),
       "INSERT INTO files (datafile_id, header_offset, file_offset, available, internal_name, original_name, "
       "file_size, file_hash) VALUES (:datafile_id, :header_offset, :file_offset, :available, :internal_name, "
       ":original_name, :file_size, :file_hash)"},
      {fInsEntryInfo.get(), "INSERT INTO entries (numfiles, startindex) VALUES (:numfiles, :startindex)"},
  };
  for (const auto& [query, sql] : statements)
    if (!query->Prepare(std::string_view(sql)))
      RaiseError("Failed to prepare query: %s", {fDBConn->GetLastError()});
}

TVaultWorkerData::~TVaultWorkerData() {
  // Queries and result set go before the connection they were made on, since SQLite does not fully
  // close a connection with statements left on it.
  fDataFiles.clear();
  fResultSet.reset();
  fSelFileInfo.reset();
  fInsFileInfo.reset();
  fInsEntryInfo.reset();
  try {
    if (fDBConn->Transacting())
      fDBConn->Rollback();
    fDBConn->Disconnect();
  } catch (...) {
  }
}

void TVaultWorkerData::AddDataFile(TVaultDataFile& aDataFile) {
  // The position in this list is the container number GetEntryInfo returns, so a skipped or
  // reordered container would send reads to the wrong file.
  fDataFiles.push_back(std::make_unique<TVaultWorkerDataFile>(aDataFile));
}

// Returns true for a deleted entry too, so the caller has to ask each file's Deleted(). Two files
// announced but only one row found gives false.
bool TVaultWorkerData::GetEntryInfo(int32_t aVaultId, TVaultEntryInfo& aInfo) {
  fSelFileInfo->Reset();
  if (!fSelFileInfo->BindInteger(aVaultId) || !fSelFileInfo->Execute(fResultSet.get()))
    RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
  aInfo.VaultId = aVaultId;
  aInfo.fFiles.clear();
  int64_t numFiles = 0;
  TDBRow* row = nullptr;
  while (fResultSet->FetchRow(row)) {
    numFiles = row->FieldByIndex(0)->AsInt64();
    TVaultEntryFile file;
    file.ArchiveIndex = row->FieldByIndex(1)->AsInteger();
    file.Offset = static_cast<uint32_t>(row->FieldByIndex(2)->AsInt64());
    file.FileSize = static_cast<uint32_t>(row->FieldByIndex(3)->AsInt64());
    file.Available = row->FieldByIndex(4)->IsNull() ? std::string() : row->FieldByIndex(4)->AsWideString();
    aInfo.fFiles.push_back(std::move(file));
  }
  fResultSet->Clear();
  // An entry is one or two files, all of them present.
  return !aInfo.fFiles.empty() && numFiles == static_cast<int64_t>(aInfo.fFiles.size()) && numFiles <= 2;
}

int64_t TVaultWorkerData::InsertFile(int32_t aArchiveIndex, uint32_t aHeaderOffset, uint32_t aFileOffset,
                                     const std::string& aName, uint32_t aFileSize, uint32_t aFileHash) {
  // Container 0 is stored as 1 and the SELECT subtracts it again; the hash goes in as decimal
  // text.
  fInsFileInfo->Reset();
  // internal_name has no value for stored files; the column takes none but text.
  if (!fInsFileInfo->BindInteger(aArchiveIndex + 1) || !fInsFileInfo->BindInt64(aHeaderOffset) ||
      !fInsFileInfo->BindInt64(aFileOffset) || !fInsFileInfo->BindText(std::string_view("Y")) ||
      !fInsFileInfo->BindText(std::string_view()) || !fInsFileInfo->BindText(std::string_view(aName)) ||
      !fInsFileInfo->BindInt64(aFileSize) || !fInsFileInfo->BindText(std::string_view(std::to_string(aFileHash))) ||
      !fInsFileInfo->Execute())
    RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
  return fDBConn->LastInsertID();
}

int64_t TVaultWorkerData::InsertEntry(int32_t aNumFiles, int64_t aStartIndex) {
  fInsEntryInfo->Reset();
  if (!fInsEntryInfo->BindInteger(aNumFiles) || !fInsEntryInfo->BindInt64(aStartIndex) || !fInsEntryInfo->Execute())
    RaiseError("Failed to execute query: %s", {fDBConn->GetLastError()});
  return fDBConn->LastInsertID();
}

} // namespace qv
