#pragma once
// The font file export: copies the files of a list of catalogue fonts into
// one folder from the font data the service hands out (the font grabber's
// summaries with their file bytes), on a progress worker. A collection file
// is written once for all its fonts; a PostScript font writes its metrics
// file and its outline file under one base name. A file is never replaced:
// a taken name moves to the next free "name1", "name2", ...
#include "desktop/client/types/basicfontinfo.h"
#include "desktop/threading/progressthread.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::desktop {

class TGlyphwardenFontGrabber;

QV_DECLARE_EXCEPTION(EResourceExporterException, Exception);

// A font name made fit for a file name in one folder: trimmed, the
// characters " * / : < > ? \ | removed, trimmed again; "file" when nothing
// is left. A NUL is removed too: the name the system would see ends there.
std::string CleanFileName(std::string_view aName);
// The file extension of a font type, with its dot.
std::string FontTypeFileExtension(TFontType aFontType);

// Creates aPath with aData unless something of that name exists (a link
// included); false when the name is taken, an error for any other failure.
// A file that cannot be written whole is removed again.
bool WriteNewFile(const std::string& aPath, std::string_view aData);

// The first of aFolder + aBaseName + aExtension, aFolder + aBaseName + "1" +
// aExtension, ... whose name is free; with aCompanion (a PostScript font's
// outline file) the name with that extension must be free too, and both are
// written. aFolder ends with a separator. Returns the main name.
std::string WriteNumberedFiles(const std::string& aFolder, const std::string& aBaseName, const std::string& aExtension,
                               std::string_view aData, const char* aCompanionExtension = nullptr,
                               std::string_view aCompanionData = {});

class TResourceExporter : public threading::TProgressThreadEx {
  QV_OBJECT(TResourceExporter, EResourceExporterException)

public:
  static constexpr int kPollMs = 10;
  static constexpr int kGrabTimeoutMs = 60000;

  // Suspended. aIds is borrowed, and sorted and thinned by the work; the
  // grabber is borrowed and outlives the worker.
  TResourceExporter(TBasicFontList& aIds, const std::string& aFolderOutput, TGlyphwardenFontGrabber& aGrabber);
  ~TResourceExporter() override;

  const std::string& FolderOutput() const { return fFolderOutput; }

protected:
  void DoWork() override;

private:
  // One entry per collection remains.
  void RemoveDuplicateCollections();
  void ExportFiles();

  TBasicFontList& fIds;
  std::string fFolderOutput;
  TGlyphwardenFontGrabber& fGrabber;
  std::string fProgressText;
};

extern const TSnippetRec kExportingFontFiles;

} // namespace qv::desktop
