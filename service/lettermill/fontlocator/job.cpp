/*
 * Keeps the state of one indexing job: its path, its found files and how far its subfolders have
 * come. A new subfolder makes its parent wait, and FlagAvailable on the child lets the parent
 * count it. Once a scanned folder has heard from as many subfolders as it found, it regains
 * jfSubFolderFlagAvailableSet, which the commit needs to finish it.
 */
#include "service/lettermill/fontlocator/job.h"

namespace qv {

TFontLocatorFile::TFontLocatorFile(TFontLocatorFolder* aFolder, std::unique_ptr<TFontIndexData> aData)
    : fData(std::move(aData)), fFolder(aFolder) {
  // Only logged: the item is still made with empty data.
  if (!fData)
    LogError("aData is not assigned!");
}

TFontLocatorFolder::TFontLocatorFolder(TFontLocatorFolder* aParent, std::string_view aFolder) : fParent(aParent) {
  // Without subfolders there is nothing to wait for, so the flag starts set; FoundSubFolder clears
  // it.
  fFlags = jfSubFolderFlagAvailableSet;
  if (aParent) {
    fFolder = std::string(aFolder);
    // Below "/fonts/" the folder "serif" becomes "/fonts/serif/".
    fPath = aParent->fPath + fFolder + "/";
    fLibId = aParent->fLibId;
    fRecursive = aParent->fRecursive;
    fAllFiles = aParent->fAllFiles;
    aParent->FoundSubFolder();
  } else {
    fPath = std::string(aFolder);
    fParentPathId = -1;
  }
}

std::unique_ptr<TFontLocatorFolder> TFontLocatorFolder::NewSingleFile(std::string_view aFileName) {
  auto job = std::make_unique<TFontLocatorFolder>(nullptr, aFileName);
  job->fFlags = static_cast<TFontLocatorJobFlags>(job->fFlags | jfSingleFile);
  return job;
}

TFontLocatorFolder::~TFontLocatorFolder() {
  // The file items take their data with them.
  fFiles.Clear();
}

void TFontLocatorFolder::FoundSubFolder() {
  ++fSubFolderCount;
  fFlags = static_cast<TFontLocatorJobFlags>(fFlags & ~jfSubFolderFlagAvailableSet);
}

void TFontLocatorFolder::SubFolderFlagAvailable() {
  ++fSubFolderFlagAvailable;
  // Before the scan ends more subfolders may turn up, so equal counts prove nothing yet. With 3
  // found and 2 reported, the flag stays off.
  if (Has(jfScanned) && fSubFolderCount == fSubFolderFlagAvailable)
    fFlags = static_cast<TFontLocatorJobFlags>(fFlags | jfSubFolderFlagAvailableSet);
}

void TFontLocatorFolder::FlagAvailable() {
  // A second report would make the parent's counts match too early.
  if (Has(jfFlagAvailableSet))
    return;
  fFlags = static_cast<TFontLocatorJobFlags>(fFlags | jfFlagAvailableSet);
  if (fParent)
    fParent->SubFolderFlagAvailable();
}

void TFontLocatorFolder::AddFile(std::unique_ptr<TFontIndexData> aIndexData) {
  fFiles.Add(std::make_unique<TFontLocatorFile>(this, std::move(aIndexData)));
  NotifyFileFound();
}

void TFontLocatorFolder::NotifyFileFound() {
  // A file counts for its folder and for every folder above it.
  for (TFontLocatorFolder* folder = this; folder; folder = folder->fParent)
    ++folder->fChildFiles;
}

void TFontLocatorFolder::SetFlags(TFontLocatorJobFlags aFlags) {
  if (Has(jfCommitted) && (aFlags & jfCommitted))
    LogText("Flags: job is committed already: %s", {ToLogString()});
  fFlags = aFlags;
  // Catches the case where the last subfolder reported before jfScanned was set.
  if (!(fFlags & jfSubFolderFlagAvailableSet) && (fFlags & jfScanned) && fSubFolderCount == fSubFolderFlagAvailable)
    fFlags = static_cast<TFontLocatorJobFlags>(fFlags | jfSubFolderFlagAvailableSet);
}

std::string TFontLocatorFolder::ToLogString() const {
  std::string text = SafeFormat("Folder %s Files %d", {fFolder, FileCount()});
  static constexpr std::pair<TFontLocatorJobFlag, const char*> kNames[] = {
      {jfScanned, " jfScanned"},
      {jfSingleFile, " jfSingleFile"},
      {jfPreCommit, " jfPreCommit"},
      {jfCommitted, " jfCommitted"},
      {jfFlagAvailableSet, " jfFlagAvailableSet"},
      {jfSubFolderFlagAvailableSet, " jfSubFolderFlagAvailableSet"},
      {jfShowStatus, " jfShowStatus"},
  };
  for (const auto& [flag, name] : kNames)
    if (Has(flag))
      text += name;
  return text;
}

} // namespace qv
