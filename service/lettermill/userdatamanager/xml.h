#pragma once
// The user data exchange file: the notes, ratings and tags of a whole
// catalogue, each font named by a UID made of values of its file (signature,
// size, modification value, index in the file), so that another catalogue
// can find the same font.
//
// Writing builds the text directly, byte for byte always the same layout:
// UTF-8 with a byte-order mark, CR LF after every line, the five XML special
// characters as entities and everything else as it stands. Reading parses a
// document model that expands no DTD and no external entity: an entity
// reference other than the five predefined ones reads as its own name.
//
// A file is read whole and checked before any of it is used: it must be
// valid UTF-8 (bad bytes are refused, never replaced), no larger than the
// reader's bound, and no note may be longer than a note can be.
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TStream;

QV_DECLARE_EXCEPTION(EFontDataExchangerException, Exception);

class TFontDataItem {
public:
  int32_t FontId = 0;        // export only; not written
  std::string FullFontName;  // export only; not written
  int32_t FileIndex = 0;
  int32_t Sig2 = 0;
  int32_t Size = 0;
  int32_t Modified = 0;
  std::string Comment;
  int32_t Rating = 0;
  std::string Tags;  // names separated by ","

  // "FFFFFFFF-00011170-00010000-0002": Sig2, Size, Modified, FileIndex.
  std::string UID() const;
  // The four values from a UID; parts that are missing leave their field and
  // every later one 0, parts that are no hexadecimal number read as 0.
  void SetUID(std::string_view aText);
};

class TFontDataExchanger : public TObjectEx {
  QV_OBJECT(TFontDataExchanger, EFontDataExchangerException)

public:
  static constexpr int32_t kWriteVersion = 2;
  static constexpr std::size_t kMaxNameLength = 32;
  // Characters (UTF-16 code units) of a note, each line break counted once.
  static constexpr std::size_t kMaxNoteLength = 4096;

  TFontDataExchanger() = default;

  int32_t Version = 1;
  std::string Name;
  std::vector<std::unique_ptr<TFontDataItem>>& FontDataList() { return fFontDataList; }
  const std::vector<std::unique_ptr<TFontDataItem>>& FontDataList() const { return fFontDataList; }

  void AddFontExportData(int32_t aFontId, std::string aFullFontName, std::string aTags, int32_t aRating,
                         std::string aComment, int32_t aModified, int32_t aSize, int32_t aSignature,
                         int32_t aFileIndex);

  // Replaces the file's contents. The final name is never followed when it
  // is a symbolic link, the file must be a regular one, and no other writer
  // may hold it while it is written; a file that cannot be written is left
  // as it was ("Cannot create file "%s". %s").
  void SaveToFile(const std::string& aFileName) const;
  void SaveToStream(TStream& aStream) const;
  // The whole file text, as SaveToStream writes it.
  std::string SaveToString() const;

  // Reads a regular file ("Cannot open file "%s". %s"); with aMaxSize a
  // file of more bytes is refused before it is read.
  void LoadFromFile(const std::string& aFileName, int64_t aMaxSize = -1);
  void LoadFromStream(TStream& aStream);
  void LoadFromString(std::string_view aText);

  // A flag that, once set, ends a reading in progress with an error (a
  // stopping service); none by default. It must outlive the reading.
  void SetAbortFlag(const std::atomic<bool>* aAbort) { fAbort = aAbort; }
  // Raises "Reading was cancelled." when the abort flag is set.
  void CheckAborted() const;

  // Sets Version to 1; the items and the name stay (an import uses a fresh
  // exchanger).
  void Clear() { Version = 1; }
  void Assign(const TFontDataExchanger& aSource);

  // The text with ", &, ', < and > as entities.
  static std::string Escape(std::string_view aText);

private:
  std::vector<std::unique_ptr<TFontDataItem>> fFontDataList;
  const std::atomic<bool>* fAbort = nullptr;
};

} // namespace qv
