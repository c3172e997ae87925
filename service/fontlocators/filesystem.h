#pragma once
// TFileSystemProvider: the locator provider "F" for everything the service
// reaches through the file system. Its thread walks the folder jobs of its
// work queue, lists each folder once (symbolic links are never followed,
// folders whose names start with "." are not entered), makes subfolder jobs
// and one index data per font file found (a metrics file with its outline
// file from the same folder or the parent folder), reads single-file
// requests, and commits the results through the provider base. Its
// GetResources reads a found file's bytes for the indexer.
#include "foundation/utils/initializer.h"
#include "service/lettermill/fontlocator.h"

namespace qv {

QV_DECLARE_EXCEPTION(EFileSystemProviderException, Exception);

class TFileSystemProvider : public TAbstractFontLocatorProvider {
  QV_OBJECT(TFileSystemProvider, EFileSystemProviderException)

public:
  // Files larger than this are never read into memory.
  static constexpr uint32_t cMaxFileSize = 0x20000000;

  TFileSystemProvider(TFontLocator& aLocator, TMREWSynchronizer& aSync);
  ~TFileSystemProvider() override;

  char ProvidedLocation() const override { return 'F'; }
  // Whether the (first) file of a path or pair can be reached.
  bool CanLocate(const std::string& aPath) override;
  // Reads every file of the data that is at most 512 MiB; always true (a
  // file that cannot be read keeps no bytes).
  bool GetResources(TFontIndexData& aIndexData) override;

protected:
  void Execute() override;

private:
  void ScanFolder(TFontLocatorFolder& aJob);
  void ScanSingleFile(TFontLocatorFolder& aJob);
  // Appends a resource for a path; a path without folder lies in the
  // machine's fonts folder.
  void AddResource(TFontIndexData& aIndexData, const std::string& aPath);
  // The outline file of a metrics file: beside it, else in the parent job's folder.
  void AddCompanion(TFontLocatorFolder& aJob, TFontIndexData& aIndexData, const std::string& aMetricsName);
  void MarkUnreachable(TFontLocatorFolder& aJob);
};

// Registers the provider class with the locator at priority 41.
void FileSystemProviderUnit(TInitializerEvent aEvent);

} // namespace qv
