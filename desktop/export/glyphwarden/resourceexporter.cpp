/*
 * Exports font files on a worker thread, one font at a time. DoWork first thins the borrowed list
 * by collection id, then asks the grabber for each remaining font in a pass of its own, polls
 * until the record is available, writes its bytes and flushes the pass before the next font. The
 * free-name check and the exclusive creation work as a pair: the check picks a number, and a
 * creation that finds the name taken sends the search on to the next.
 */
#include "desktop/export/glyphwarden/resourceexporter.h"

#include "desktop/client/glyphwarden/fontgrabber.h"
#include "foundation/debug/logging.h"
#include "foundation/ncl/languagemanager.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::desktop {

const TSnippetRec kExportingFontFiles{"ExportingFontFiles", "Exporting font files"};

namespace {

namespace fs = std::filesystem;

struct TRegisterExporterSnippets {
  TRegisterExporterSnippets() { CollectSnippet(kExportingFontFiles); }
};
// Its constructor registers the snippet during static initialisation; kExportingFontFiles is
// defined above it in the same file and so is initialised first.
const TRegisterExporterSnippets kRegisterExporterSnippets;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view aText) {
  while (!aText.empty() && IsBlank(aText.front()))
    aText.remove_prefix(1);
  while (!aText.empty() && IsBlank(aText.back()))
    aText.remove_suffix(1);
  return aText;
}

// Anything at the path, a dangling link included.
bool Taken(const std::string& aPath) {
  std::error_code error;
  return fs::exists(fs::symlink_status(aPath, error));
}

void RemoveQuietly(const std::string& aPath) { ::unlink(aPath.c_str()); }

} // namespace

std::string CleanFileName(std::string_view aName) {
  std::string result;
  for (char c : Trimmed(aName))
    if (c != '\0' && std::strchr("\"*/:<>?\\|", c) == nullptr)
      result += c;
  // Removing characters can bare a blank at either end: "? Demo" becomes " Demo" and then "Demo".
  // The explicit std::string copies the view before result, which it points into, is assigned.
  result = std::string(Trimmed(result));
  return result.empty() ? "file" : result;
}

std::string FontTypeFileExtension(TFontType aFontType) {
  switch (aFontType) {
    case ftOpenTypeCFF: return ".otf";
    case ftTrueTypeCollection_Obsolete:
    case ftOpenTypeCollectionTT: return ".ttc";
    case ftPostScript: return ".pfm";
    case ftOpenTypeCollectionCFF: return ".otc";
    case ftUnknown:
    case ftTrueType_Obsolete:
    case ftOpenTypeTT:
    default: return ".ttf";
  }
}

bool WriteNewFile(const std::string& aPath, std::string_view aData) {
  // Exclusive creation: neither a file nor a link that appeared since the
  // name was found free is ever written through.
  platform::UniqueFd fd(::open(aPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    if (errno == EEXIST)
      return false;
    throw EResourceExporterException("Cannot create file \"" + aPath + "\": " + std::strerror(errno));
  }
  const char* data = aData.data();
  std::size_t left = aData.size();
  // write may take only part of the data: of 10 bytes with 4 written, the next turn starts at byte
  // 4 with 6 left. Empty data skips the loop and leaves an empty file.
  while (left > 0) {
    const ssize_t written = ::write(fd.Get(), data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      // errno is saved before closing and unlinking, which may change it. A write of zero bytes
      // sets no errno and is reported as a full disk.
      const int error = written < 0 ? errno : ENOSPC;
      fd.Reset();
      RemoveQuietly(aPath);
      throw EResourceExporterException("Cannot write file \"" + aPath + "\": " + std::strerror(error));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // Some file systems report a failed write only at close, so its result counts too. Release gives
  // up ownership first, so the destructor does not close the descriptor again.
  if (::close(fd.Release()) != 0) {
    const int error = errno;
    RemoveQuietly(aPath);
    throw EResourceExporterException("Cannot write file \"" + aPath + "\": " + std::strerror(error));
  }
  return true;
}

std::string WriteNumberedFiles(const std::string& aFolder, const std::string& aBaseName, const std::string& aExtension,
                               std::string_view aData, const char* aCompanionExtension,
                               std::string_view aCompanionData) {
  // With "Demo.pfm" free but "Demo.pfb" taken, number 0 is passed over and both files get the stem
  // "Demo1", so a pair stays together.
  for (unsigned n = 0;; ++n) {
    const std::string stem = aFolder + aBaseName + (n == 0 ? std::string() : std::to_string(n));
    const std::string main = stem + aExtension;
    const std::string companion = aCompanionExtension != nullptr ? stem + aCompanionExtension : std::string();
    if (Taken(main) || (!companion.empty() && Taken(companion)))
      continue;
    // An empty part is not written, yet its name must be free and the main name is returned all
    // the same.
    const bool writeMain = !aData.empty(), writeCompanion = !companion.empty() && !aCompanionData.empty();
    if (writeMain && !WriteNewFile(main, aData))
      continue;  // taken meanwhile
    if (writeCompanion) {
      bool written = false;
      try {
        written = WriteNewFile(companion, aCompanionData);
      } catch (...) {
        if (writeMain)
          RemoveQuietly(main);
        throw;
      }
      if (!written) {
        // The pair moves on together.
        if (writeMain)
          RemoveQuietly(main);
        continue;
      }
    }
    return main;
  }
}

TResourceExporter::TResourceExporter(TBasicFontList& aIds, const std::string& aFolderOutput,
                                     TGlyphwardenFontGrabber& aGrabber)
    : TProgressThreadEx("TResourceExporter"), fIds(aIds), fFolderOutput(aFolderOutput), fGrabber(aGrabber) {
  if (fFolderOutput.empty() || fFolderOutput.back() != '/')
    fFolderOutput += '/';
  // Translated here, on the GUI thread.
  fProgressText = SnippetText(kExportingFontFiles);
}

// Stops the worker here, while the fields DoWork uses still exist; they are destroyed once this
// body ends, before the base destructor runs.
TResourceExporter::~TResourceExporter() {
  Terminate();
  Shutdown();
}

void TResourceExporter::DoWork() {
  RemoveDuplicateCollections();
  ExportFiles();
  // ExportFiles leaves its loop quietly on termination, so the abort is raised here rather than
  // the run ending like a finished one.
  if (Terminated())
    RaiseAborted();
}

void TResourceExporter::RemoveDuplicateCollections() {
  // Brings equal ids together, which the scan below relies on; both compare the ids as unsigned.
  std::stable_sort(fIds.begin(), fIds.end(), [](const auto& a, const auto& b) {
    return static_cast<std::uint32_t>(a->fCollectionId) < static_cast<std::uint32_t>(b->fCollectionId);
  });
  std::uint32_t kept = 0;
  // Going backwards, an erase shifts only entries already visited. Ids 7, 3, 7 sort to 3, 7, 7:
  // the last 7 stays, the other goes, and 3 stays.
  for (std::size_t i = fIds.size(); i-- > 0;) {
    const auto id = static_cast<std::uint32_t>(fIds[i]->fCollectionId);
    if (id == kept)
      fIds.erase(fIds.begin() + static_cast<std::ptrdiff_t>(i));
    else
      kept = id;
  }
}

void TResourceExporter::ExportFiles() {
  ReportProgress(fProgressText, 0, true);
  std::error_code error;
  fs::create_directories(fFolderOutput, error);
  // The error code decides, since create_directories also returns false for a folder that already
  // exists.
  if (error)
    throw EResourceExporterException("Cannot create folder \"" + fFolderOutput + "\": " + error.message());
  const std::size_t count = fIds.size();
  for (std::size_t i = 0; i < count && !Terminated(); ++i) {
    const TBasicFontInfo& font = *fIds[i];
    TBasicFontList one;
    one.push_back(std::make_unique<TBasicFontInfo>(font));
    const auto pass = static_cast<std::uint32_t>(fGrabber.Collect(one, true));
    const auto fontId = static_cast<std::uint32_t>(font.fFontId);
    // The service's answer is waited for a bounded time: a font whose data
    // never comes ends the export with an error instead of a dialog that
    // waits for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGrabTimeoutMs);
    const TFontGrabInfo* info = nullptr;
    while ((info = fGrabber.FindAvailableFontGrabInfo(fontId)) == nullptr && !Terminated()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        fGrabber.Flush(pass);
        throw EResourceExporterException("The data of font " + std::to_string(fontId) + " did not arrive.");
      }
      SleepFor(kPollMs);
    }
    if (info == nullptr) {
      fGrabber.Flush(pass);
      break;
    }
    try {
      const TFontSummary& summary = *info->fSummary;
      // Without font info the name is empty and CleanFileName turns it into "file".
      const std::string name = summary.FontInfo() != nullptr ? summary.FontInfo()->FullFontNameGenerated() : "";
      const bool postScript = font.fFontType == ftPostScript;
      if (summary.ResBlob1.empty() && summary.ResBlob2.empty())
        TLogCollector::LogError("Font %d has no file data to export", {fontId});
      else
        WriteNumberedFiles(fFolderOutput, CleanFileName(name), FontTypeFileExtension(font.fFontType),
                           summary.ResBlob1, postScript ? ".pfb" : nullptr, postScript ? summary.ResBlob2 : "");
    } catch (...) {
      fGrabber.Flush(pass);
      throw;
    }
    fGrabber.Flush(pass);
    // Of 8 fonts the third reports 3 * 100 / 8 = 37 and the last 100; count cannot be zero inside
    // the loop.
    ReportProgress(fProgressText, static_cast<int>((i + 1) * 100 / count));
  }
}

} // namespace qv::desktop
