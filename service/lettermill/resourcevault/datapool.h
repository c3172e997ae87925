#pragma once
// The vault's four worker slots. Each slot has its own connection to the
// vault index with its prepared queries and its own read handle on every
// container, so that slots read in parallel without sharing file positions.
// The pool hands slots out in arrival order.
#include "foundation/oop/patterns/objectpool.h"
#include "service/lettermill/resourcevault/vaultfile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TDBQuery;
class TDBResultSet;
class TFileStream;
class TSQLite3Connection;
class TVaultDataFile;

QV_DECLARE_EXCEPTION(EVaultWorkerDataException, Exception);

// A slot's view of one container: the shared container and the slot's own
// read-only handle on its file.
class TVaultWorkerDataFile {
public:
  explicit TVaultWorkerDataFile(TVaultDataFile& aDataFile);
  ~TVaultWorkerDataFile();

  TVaultDataFile* fDataFile;  // not owned
  std::unique_ptr<TFileStream> fShadow;
};

using TVaultWorkerDataFiles = std::vector<std::unique_ptr<TVaultWorkerDataFile>>;

class TVaultWorkerData : public TObjectEx {
  QV_OBJECT(TVaultWorkerData, EVaultWorkerDataException)

public:
  // Opens the connection "vault_worker_data(<index>)" and prepares the
  // queries ("Failed to prepare query: %s").
  explicit TVaultWorkerData(int32_t aIndex);
  ~TVaultWorkerData() override;

  // Opens this slot's read handle on a container (appended in container order).
  void AddDataFile(TVaultDataFile& aDataFile);

  // The entry's files in order; false when the index has no such entry.
  bool GetEntryInfo(int32_t aVaultId, TVaultEntryInfo& aInfo);
  // A files row; datafile_id is stored 1-based. Returns its id.
  int64_t InsertFile(int32_t aArchiveIndex, uint32_t aHeaderOffset, uint32_t aFileOffset, const std::string& aName,
                     uint32_t aFileSize, uint32_t aFileHash);
  // An entries row; returns its id, the vault id.
  int64_t InsertEntry(int32_t aNumFiles, int64_t aStartIndex);

  int32_t fIndex;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TDBQuery> fSelFileInfo;
  std::unique_ptr<TDBQuery> fInsFileInfo;
  std::unique_ptr<TDBQuery> fInsEntryInfo;
  std::unique_ptr<TDBResultSet> fResultSet;
  TVaultWorkerDataFiles fDataFiles;
};

using TVaultWorkerDataPool = TObjectPool<TVaultWorkerData>;

} // namespace qv
