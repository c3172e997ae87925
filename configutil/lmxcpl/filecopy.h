#pragma once
// File work shared by the utility's workers: listing a folder by mask,
// copying a file with progress and checking the copy against its source,
// and telling whether two paths name the same folder.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::lmxcpl {

QV_DECLARE_EXCEPTION(EFileCopyException, Exception);

// Bytes written so far of the file's total.
using TCopyProgress = std::function<void(int64_t aDone, int64_t aTotal)>;

// Copies aSource to aTarget, flushes it to the disk and reads both back to
// compare them. Without aReplace an existing target is never touched (the
// copy fails with EEXIST); with it, it is overwritten. A copy that fails is
// removed again when this call made it. Throws std::system_error.
void CopyFileVerified(const std::string& aSource, const std::string& aTarget, bool aReplace,
                      const TCopyProgress& aProgress = {});

// The regular files of aFolder's top level whose extension is aExtension
// (with its dot, compared without regard to ASCII case), as full paths,
// sorted.
std::vector<std::string> ListFiles(const std::string& aFolder, std::string_view aExtension);

// SQLite keeps a database's uncommitted state beside it: the journals that
// must travel with the database file, and every companion file.
std::vector<std::string> TravellingJournals(const std::string& aDatabase);
std::vector<std::string> AllJournals(const std::string& aDatabase);
// aDatabases, each followed by its travelling journals that exist.
std::vector<std::string> WithJournals(const std::vector<std::string>& aDatabases);

// Both paths exist and lead (symbolic links followed) to the same file or
// folder: the same device and inode.
bool SameFile(const std::string& aPath1, const std::string& aPath2);

// An empty path stays empty.
std::string IncludeTrailingDelimiter(std::string aPath);
std::string ExcludeTrailingDelimiter(std::string aPath);
std::string ExtractFileName(const std::string& aPath);
// The system's text for an error number.
std::string SystemErrorText(int aError);

} // namespace qv::lmxcpl
