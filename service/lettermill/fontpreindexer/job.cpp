/*
 * Looks up one set of files in the catalogue and leaves the verdict in fResult: not indexed,
 * changed or already indexed. BeforeExecute must run first, as it picks the job data of the
 * worker; Execute reuses that query and result set for each file and stops at the first one that
 * is missing or changed.
 */
#include "service/lettermill/fontpreindexer/job.h"

#include "foundation/hashing/crc32.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/fontpreindexer/jobdata.h"
#include "service/lettermill/fontpreindexer/pool.h"

namespace qv {

TFontPreIndexerJob::TFontPreIndexerJob(TFontPreIndexerPool& aPool, std::unique_ptr<TFontIndexData> aIndexData)
    : fIndexData(std::move(aIndexData)), fPool(&aPool) {}

TFontPreIndexerJob::~TFontPreIndexerJob() = default;

void TFontPreIndexerJob::BeforeExecute(int aWorkerId) {
  TPoolJob::BeforeExecute(aWorkerId);
  fJobData = &fPool->JobData(aWorkerId);
}

void TFontPreIndexerJob::Execute(int) {
  if (dynamic_cast<TPreIndexerNotification*>(fIndexData.get())) {
    fResult = jrFolderFinished;
    return;
  }
  if (fIndexData->fResInfo.empty())
    RaiseError("No resources? WTF?");
  TDBQuery& query = fJobData->Query();
  TDBResultSet& rows = fJobData->Result();
  // A file counts as known only when every one of its files matches.
  for (auto& info : fIndexData->fResInfo) {
    query.Reset();
    rows.Clear();
    if (!query.BindInteger(info->fPathId) || !query.BindInteger(TCRC32Hash::Signature(info->fFileUpName)) ||
        !query.BindText(std::string_view(info->fFileUpName)) || !query.Execute(&rows))
      throw Exception("Failed to select resource in database! " + fJobData->DBConn().GetLastError());
    if (rows.NumRows() == 0) {
      fResult = jrNotIndexed;
      return;
    }
    if (rows.NumRows() > 1) {
      // Several rows count as known without a look at size or times, and fResId stays as it was.
      fResult = jrAlreadyIndexed;
      continue;
    }
    TDBRow* row = nullptr;
    if (!rows.FetchRow(row))
      throw Exception("Failed to fetch row");
    const int64_t created = row->FieldByIndex(5)->AsInt64();
    const int64_t modified = row->FieldByIndex(4)->AsInt64();
    // The signs are tested before the casts, because a stored -1 would turn into
    // 18446744073709551615 and be compared as a valid time.
    if (static_cast<uint32_t>(row->FieldByIndex(3)->AsInt64()) == info->fSize && modified >= 0 &&
        static_cast<uint64_t>(modified) == info->fModified && created >= 0 &&
        static_cast<uint64_t>(created) == info->fCreated) {
      // Holds only until a later file differs: if the second of two files has another size, the
      // set ends as jrChangedIndexed.
      fResult = jrAlreadyIndexed;
      if (row->FieldByIndex(0)->AsWideString() == "res")
        info->fResId = static_cast<int32_t>(row->FieldByIndex(1)->AsInt64());
    } else {
      fResult = jrChangedIndexed;
      return;
    }
  }
}

} // namespace qv
