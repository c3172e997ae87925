/*
 * Builds one font's summary out of catalogue queries and the font file itself. BeforeExecute picks
 * the database access of the worker, Execute holds the read section and delivers the result, and
 * Produce calls one method for each block asked for. The query methods log their own failures and
 * let the next block go on, while other exceptions end in Execute. Font and FetchBlobs keep what
 * they loaded, so font information, integrity and file bytes share one read of the file.
 */
#include "service/lettermill/summarygenerator/job.h"

#include "foundation/debug/logging.h"
#include "foundation/streams/pointerstream.h"
#include "service/db.h"
#include "service/db/sqlite3.h"
#include "service/fontformatinformation.h"
#include "service/fontformats.h"
#include "service/fontformats/invalid.h"
#include "service/fontinformation/ttcollection.h"
#include "service/lettermill/resourcemanager.h"
#include "service/lettermill/summarygenerator/jobdata.h"
#include "service/lettermill/summarygenerator/pool.h"
#include "service/threading/mrewsync.h"

namespace qv {

namespace {

// Runs a prepared query of the font into a fresh result set; raises
// "Query failed: %s".
std::unique_ptr<TDBResultSet> Run(TDBQuery& aQuery, int32_t aFontId) {
  TDBConnection& conn = *aQuery.Connection();
  std::unique_ptr<TDBResultSet> rows = conn.NewResultSet();
  // The prepared query is reused by job after job. SQLite does not accept new bindings on a
  // statement that is still being stepped, so it is reset first.
  aQuery.Reset();
  if (!aQuery.BindInteger(1, aFontId) || !aQuery.Execute(rows.get()))
    TSummaryGeneratorJob::RaiseError("Query failed: %s", {conn.GetLastError()});
  return rows;
}

} // namespace

int TSummaryGeneratorJob::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Modules.SummaryGenerator.Job");
  return tag;
}

TSummaryGeneratorJob::TSummaryGeneratorJob(TSummaryGeneratorPool& aPool, TSummaryGeneratorRequest& aRequest,
                                           int aIndex, std::uint32_t aFontId, TSummaryBlocks aBlocks)
    : fSummary(std::make_unique<TFontSummary>(static_cast<int32_t>(aFontId), aBlocks)), fIndex(aIndex),
      fPool(&aPool), fRequest(TSummaryGeneratorRequestRef::Share(&aRequest)) {}

TSummaryGeneratorJob::~TSummaryGeneratorJob() = default;

// The worker is not known when the job is queued, so its data is looked up here. A worker runs one
// job at a time, which is why the connection and queries need no lock; at() raises on an id
// outside the list.
void TSummaryGeneratorJob::BeforeExecute(int aWorkerId) {
  fJobData = fPool->JobData().at(static_cast<size_t>(aWorkerId)).get();
}

void TSummaryGeneratorJob::Execute(int) {
  // Lasts to the end of the method, so the catalogue is read and the summary delivered within the
  // same section.
  TMREWSSection section(fJobData->Sync(), TMREWSAction::acRead, 100, 10);
  try {
    Produce();
    // The summary's ownership passes to the request; fSummary must not be used after this.
    fRequest->SummaryDone(fIndex, std::move(fSummary));
  } catch (const Exception& e) {
    LogError("Failed to generate summary, exception was raised: %s", {e.Message()});
    fRequest->SummaryFailed(fIndex, std::move(fSummary));
  }
}

// The order matters: FontInfo uses the file index that FontStatus read, and Foundry writes into
// the object that FontInfo made.
void TSummaryGeneratorJob::Produce() {
  const TSummaryBlocks blocks = fSummary->Blocks();
  if (blocks.Contains(sbFontStatus))
    FontStatus();
  if (blocks.Contains(sbFontInfo)) {
    FontInfo();
    Foundry();
  }
  if (blocks.Contains(sbIntegrity))
    if (TFontFormat* font = Font())
      fSummary->Integrity = font->Integrity().GetIssues();
  if (blocks.Contains(sbResources))
    Resources();
  if (blocks.Contains(sbGroupInfo))
    Groups();
  if (blocks.Contains(sbTagInfo))
    Tags();
  if (blocks.Contains(sbResPath)) {
    // The blocks not produced are not delivered either.
    TSummaryBlocks produced = blocks;
    produced.Exclude(sbResPath);
    // The raise below leaves before FetchBlobs is reached, so this block is taken out too. A
    // request for status, path and bytes is delivered as status only.
    produced.Exclude(sbResBlob);
    fSummary->SetBlocks(produced);
    RaiseError("Respaths thru summary are not yet supported");
  }
  if (blocks.Contains(sbResBlob))
    FetchBlobs();
}

// Valid says that the query ran, Available that it found a row. A font that is gone or marked
// unavailable ends as Valid but not Available; a failed query leaves both false.
void TSummaryGeneratorJob::FontStatus() {
  TFontStatus& status = fSummary->FontStatus();
  if (status.Valid)
    return;
  status.Available = false;
  try {
    std::unique_ptr<TDBResultSet> rows = Run(fJobData->SelFontStatus(), fSummary->FontId());
    status.Valid = true;
    TDBRow* row = nullptr;
    if (rows->FetchRow(row)) {
      status.Available = true;
      status.CollectionId = static_cast<uint32_t>(RowInt(*row, 0));
      status.Installed = RowText(*row, 1) == "Y";
      status.Loaded = RowText(*row, 2) == "Y";
      status.FileSize = static_cast<int32_t>(RowInt(*row, 3));
      status.FileIndex = static_cast<int32_t>(RowInt(*row, 4));
      status.Rating = static_cast<uint32_t>(RowInt(*row, 5));
      status.Comment = RowText(*row, 6);
    }
  } catch (const Exception& e) {
    LogError("Font status of font %d: %s", {fSummary->FontId(), e.Message()});
  }
}

void TSummaryGeneratorJob::Foundry() {
  // Without font information there is no object to put the name into.
  if (!fSummary->FontInfo())
    return;
  try {
    std::unique_ptr<TDBResultSet> rows = Run(fJobData->SelFoundry(), fSummary->FontId());
    TDBRow* row = nullptr;
    if (rows->FetchRow(row))
      fSummary->FontInfo()->fFoundryStr = RowText(*row, 0);
  } catch (const Exception& e) {
    LogError("Foundry of font %d: %s", {fSummary->FontId(), e.Message()});
  }
}

void TSummaryGeneratorJob::Resources() {
  try {
    std::unique_ptr<TDBResultSet> rows = Run(fJobData->SelResources(), fSummary->FontId());
    TDBRow* row = nullptr;
    while (rows->FetchRow(row)) {
      TFontSummaryResource resource;
      resource.PathId = static_cast<int32_t>(RowInt(*row, 0));
      resource.Available = RowText(*row, 1) == "Y";
      resource.Path = RowText(*row, 2);
      // The fourth column is null when the resource has no child file. With one, both paths go
      // into a single entry: "a.pfb" and "a.pfm" become "a.pfb|a.pfm". The query returns only main
      // files that are available, so it is the child that can turn Available off.
      if (!row->FieldByIndex(3)->IsNull()) {
        resource.Available = resource.Available && RowText(*row, 3) == "Y";
        resource.Path += "|" + RowText(*row, 4);
      }
      fSummary->Resources().push_back(std::move(resource));
    }
  } catch (const Exception& e) {
    LogError("Resources of font %d: %s", {fSummary->FontId(), e.Message()});
  }
}

void TSummaryGeneratorJob::Groups() {
  try {
    std::unique_ptr<TDBResultSet> rows = Run(fJobData->SelGroups(), fSummary->FontId());
    TDBRow* row = nullptr;
    while (rows->FetchRow(row))
      fSummary->Groups().push_back(
          {static_cast<uint32_t>(RowInt(*row, 0)), RowText(*row, 1), RowText(*row, 2)});
  } catch (const Exception& e) {
    LogError("Groups of font %d: %s", {fSummary->FontId(), e.Message()});
  }
}

void TSummaryGeneratorJob::Tags() {
  // Cleared first, so that a failed query leaves an empty string.
  fSummary->TagString.clear();
  try {
    std::unique_ptr<TDBResultSet> rows = Run(fJobData->SelTags(), fSummary->FontId());
    TDBRow* row = nullptr;
    if (rows->FetchRow(row))
      fSummary->TagString = RowText(*row, 0);
  } catch (const Exception& e) {
    LogError("Tags of font %d: %s", {fSummary->FontId(), e.Message()});
  }
}

void TSummaryGeneratorJob::FetchBlobs() {
  if (fBlobsFetched)
    return;
  // Set before the attempt, so that a failed read is not repeated by a later block.
  fBlobsFetched = true;
  TResourceManager* manager = fJobData->ResourceManager();
  // There is no manager before LoadModule or after UnloadModule; the blobs then stay empty.
  if (!manager)
    return;
  // Read straight into the summary: a font file is often megabytes long.
  std::string first, second;
  // Read into locals, so that a failed call leaves nothing half-filled in the summary.
  if (!manager->GetResInMemByFontId(fJobData->DBConn(), fSummary->FontId(), first, second))
    return;
  fSummary->ResBlob1 = std::move(first);
  fSummary->ResBlob2 = std::move(second);
}

TFontFormat* TSummaryGeneratorJob::Font() {
  // The flag is tested and not the pointer, so a font that failed to load is not tried again.
  if (fTryLoadFont)
    return fFont.get();
  fTryLoadFont = true;
  FetchBlobs();
  if (fSummary->ResBlob1.empty())
    return nullptr;
  // The flags are fixed by the first call, so they come from all the blocks asked for and not from
  // the calling step. sbCMAPData and sbExtendedNaming only add detail here; neither causes a load
  // by itself.
  const TSummaryBlocks blocks = fSummary->Blocks();
  TFontFormatLoadFlags flags;
  if (blocks.Contains(sbFontInfo))
    flags.Include(lfCharacterCount);
  if (blocks.Contains(sbCMAPData))
    flags.Include(lfCharacterInformation);
  if (blocks.Contains(sbExtendedNaming))
    flags.Include(lfExtendedNaming);
  try {
    TPointerStream first(fSummary->ResBlob1.data(), fSummary->ResBlob1.size());
    TFontFormatClassRef format = TFontFormats::FindSuitableFormat(first);
    // A file that no format recognises still gets a font object, so the steps that follow have
    // something to ask.
    fFont = format ? TFontFormats::DoCreateInstance(format) : std::make_unique<TInvalidFont>();
    fFont->LoadFromStream(first, 0, flags);
    if (!fSummary->ResBlob2.empty()) {
      TPointerStream second(fSummary->ResBlob2.data(), fSummary->ResBlob2.size());
      fFont->LoadFromStream(second, 1, flags);
    }
  } catch (const Exception& e) {
    LogError("Font %d could not be loaded: %s", {fSummary->FontId(), e.Message()});
    // A font that is only partly loaded is dropped, and later calls get null.
    fFont.reset();
  }
  return fFont.get();
}

void TSummaryGeneratorJob::FontInfo() {
  TFontFormat* font = Font();
  if (!font)
    return;
  TFontFormatInformationList infos;
  infos.push_back(TFontFormatInformationFactory::CreateInstance(font->ClassName()));
  infos.front()->ExtractFromFont(*font);
  // A collection is replaced by its members, so that the list holds one entry per face. The
  // assignment to infos frees the collection object, so its pointer is dead afterwards.
  if (auto* collection = dynamic_cast<TTTCInformation*>(infos.front().get())) {
    TFontFormatInformationList members;
    for (auto& member : collection->fInfos)
      members.push_back(std::move(member));
    collection->fInfos.clear();
    infos = std::move(members);
  }
  // Every named instance is a face of its own: the information as read
  // takes the first, copies made before any was applied take the others
  // and follow every other face (the catalogue numbers faces the same way).
  for (size_t i = infos.size(); i-- > 0;) {
    // The list holds pointers, so this reference stays good while push_back grows it. The loop
    // runs down from the old end and never meets the copies it appends. Faces A with three
    // instances, B with none and C with two become A1, B, C1, C2, A2, A3.
    const TFontVariations& variations = infos[i]->fVariations;
    if (variations.Count() == 0)
      continue;
    for (int k = 1; k < variations.Count(); ++k) {
      auto copy = std::make_unique<TFontFormatInformation>();
      copy->Assign(*infos[i]);
      copy->ApplyVariation(variations.Items(k));
      infos.push_back(std::move(copy));
    }
    // Applied last, because the copies above must be taken from the unchanged information.
    infos[i]->ApplyVariation(infos[i]->fVariations.Items(0));
  }
  size_t index = 0;
  // The file index is known only if the status block was asked for. With six faces, index 5 takes
  // the last one, while 6 is out of range and falls back to the first.
  if (fSummary->Blocks().Contains(sbFontStatus) && fSummary->FontStatus().FileIndex > 0 &&
      static_cast<size_t>(fSummary->FontStatus().FileIndex) < infos.size())
    index = static_cast<size_t>(fSummary->FontStatus().FileIndex);
  // An empty collection leaves the font information unset, and Foundry then does nothing.
  if (!infos.empty())
    fSummary->SetFontInfo(std::move(infos[index]));
}

} // namespace qv
