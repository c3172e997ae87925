/*
 * Loads and unloads fonts for a session by linking their files into a folder and counting the
 * loads in a table file beside it. AddFontResourceW and RemoveFontResourceW turn the name into
 * canonical paths, open a TCountTable, change one count, touch the links when the count leaves or
 * reaches 0, and save. The table is closed before RescanFonts runs, so its lock is not kept during
 * the rescan. The end of the code maps errno values to Windows errors for deleting files.
 */
#include "platform/font_resources.h"

#include "platform/fontconfig.h"
#include "platform/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace qv::platform {

namespace {

// The files of a font name ("metrics|outline" for Type 1), made absolute.
std::vector<fs::path> FilesOf(const std::string& aFileName) {
  // "a.pfm|a.pfb" gives two files; empty parts are dropped, so "|a.ttf" gives one.
  std::vector<fs::path> files;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = aFileName.find('|', start);
    const std::string part = aFileName.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!part.empty()) {
      std::error_code ec;
      // Resolves links and relative parts, so that different spellings of a path share one count.
      // weakly_canonical accepts a path that does not exist, so a font can still be unloaded after
      // its file was deleted.
      fs::path absolute = fs::weakly_canonical(fs::absolute(part, ec), ec);
      files.push_back(ec ? fs::path(part) : absolute);
    }
    if (bar == std::string::npos)
      break;
    start = bar + 1;
  }
  return files;
}

// The key a file is counted under: its canonical paths joined.
std::string KeyOf(const std::vector<fs::path>& aFiles) {
  std::string key;
  for (const fs::path& f : aFiles)
    key += (key.empty() ? "" : "|") + f.string();
  return key;
}

// A link name unique per file: the file's name behind a hash of its path.
std::string LinkName(const fs::path& aFile) {
  char prefix[20];
  // Sixteen hex digits, a dash and the terminator take 18 of the 20 bytes. Two files called a.ttf
  // in different folders get different links, and a removal works the name out again from the
  // path.
  std::snprintf(prefix, sizeof prefix, "%016zx-", std::hash<std::string>{}(aFile.string()));
  return prefix + aFile.filename().string();
}

// The session's count table, locked for the scope: one line per font,
// "<count>\t<key>".
class TCountTable {
public:
  explicit TCountTable(std::uint32_t aSessionId) : fFolder(SessionFontsDir(aSessionId)) {
    EnsureSessionDir(aSessionId);
    std::error_code ec;
    fs::create_directories(fFolder, ec);
    const fs::path table = fFolder.parent_path() / "loadedfonts";
    // O_NOFOLLOW makes the open fail if the table's name is a symbolic link. The mode lets only
    // the owner read and write a new table.
    fFd = ::open(table.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fFd < 0 || ::flock(fFd, LOCK_EX) != 0)
      return;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fFd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // Splits at the first tab, so a path may contain tabs itself. A line without a tab or with a
      // count below 1 is dropped.
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos)
        continue;
      const int count = std::atoi(line.substr(0, tab).c_str());
      if (count > 0)
        fCounts[line.substr(tab + 1)] = count;
    }
  }
  ~TCountTable() {
    if (fFd >= 0)
      ::close(fFd);  // also ends the lock
  }
  TCountTable(const TCountTable&) = delete;
  TCountTable& operator=(const TCountTable&) = delete;

  bool Usable() const { return fFd >= 0; }
  // A key not yet known is added with 0. Such an entry does not reach the file, as Save writes
  // just counts above 0.
  int& Count(const std::string& aKey) { return fCounts[aKey]; }
  const fs::path& Folder() const { return fFolder; }

  void Save() {
    std::string text;
    for (const auto& [key, count] : fCounts)
      if (count > 0)
        text += std::to_string(count) + "\t" + key + "\n";
    // Reading left the offset at the end of the old text. Without the seek back to 0, the new text
    // would follow a gap of zero bytes.
    if (::ftruncate(fFd, 0) != 0 || ::lseek(fFd, 0, SEEK_SET) != 0)
      return;
    for (std::size_t done = 0; done < text.size();) {
      // write may take fewer bytes than asked for, so the loop goes on from where it stopped.
      const ssize_t n = ::write(fFd, text.data() + done, text.size() - done);
      if (n <= 0)
        return;
      done += static_cast<std::size_t>(n);
    }
  }

private:
  fs::path fFolder;
  int fFd = -1;
  std::map<std::string, int> fCounts;
};

// aFiles must not be empty; AddFontResourceW checks that first.
int FacesOf(const std::vector<fs::path>& aFiles) {
  // Of a Type 1 pair, fontconfig reads the outline file.
  const fs::path& file = aFiles.back();
  std::vector<FontFace> faces = QueryFontFile(file.string());
  // The upper 16 bits of an index number a named instance: of 0, 0x10000 and 0x20000 only the
  // first stays, and the file counts as one face.
  std::erase_if(faces, [](const FontFace& f) { return (f.index >> 16) != 0; });
  std::vector<int> indexes;
  for (const FontFace& f : faces)
    indexes.push_back(f.index);
  std::sort(indexes.begin(), indexes.end());
  // unique drops neighbouring duplicates only, hence the sort before it.
  return static_cast<int>(std::unique(indexes.begin(), indexes.end()) - indexes.begin());
}

} // namespace

fs::path SessionFontsDir(std::uint32_t aSessionId) { return SessionDir(aSessionId) / "fonts"; }

int AddFontResourceW(const std::string& aFileName) {
  const std::vector<fs::path> files = FilesOf(aFileName);
  if (files.empty() || files.size() > 2)
    return 0;
  for (const fs::path& f : files) {
    std::error_code ec;
    if (!fs::is_regular_file(f, ec))
      return 0;
  }
  // Queried before the table is opened, so other processes do not wait for the lock while the font
  // is read.
  const int faces = FacesOf(files);
  if (faces == 0)
    return 0;
  try {
    TCountTable table(CurrentSessionId());
    if (!table.Usable())
      return 0;
    int& count = table.Count(KeyOf(files));
    if (count == 0) {
      for (const fs::path& f : files) {
        const fs::path link = table.Folder() / LinkName(f);
        std::error_code ec;
        // A link left over under this name would make create_symlink fail.
        fs::remove(link, ec);
        fs::create_symlink(f, link, ec);
        if (ec)
          return 0;
      }
    }
    // Raised only after the links stand; a failed link returns before this.
    ++count;
    table.Save();
  } catch (const fs::filesystem_error&) {
    return 0;
  }
  RescanFonts();
  return faces;
}

int RemoveFontResourceW(const std::string& aFileName) {
  const std::vector<fs::path> files = FilesOf(aFileName);
  if (files.empty())
    return 0;
  try {
    TCountTable table(CurrentSessionId());
    if (!table.Usable())
      return 0;
    int& count = table.Count(KeyOf(files));
    if (count <= 0)
      return 0;
    // After two adds the first remove goes from 2 to 1 and keeps the links; the second reaches 0
    // and takes them away.
    if (--count == 0)
      for (const fs::path& f : files) {
        std::error_code ec;
        fs::remove(table.Folder() / LinkName(f), ec);
      }
    table.Save();
  } catch (const fs::filesystem_error&) {
    return 0;
  }
  RescanFonts();
  return 1;
}

int LoadedFontCount(const std::string& aFileName) {
  try {
    // Even a plain question makes the session's folder if needed and waits for the table's lock.
    TCountTable table(CurrentSessionId());
    return table.Usable() ? table.Count(KeyOf(FilesOf(aFileName))) : 0;
  } catch (const fs::filesystem_error&) {
    return 0;
  }
}

LSTATUS WindowsErrorOfErrno(int aErrno) {
  switch (aErrno) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    // Linux reports EISDIR when unlink is called on a directory.
    case EISDIR: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
  }
}

LSTATUS DeleteFileW(const std::string& aFileName) {
  if (::unlink(aFileName.c_str()) == 0)
    return ERROR_SUCCESS;
  return WindowsErrorOfErrno(errno);
}

} // namespace qv::platform
