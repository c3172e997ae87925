#pragma once
// The records that carry one found font file (or a metrics file and its
// outline file) along the indexing road: made by a locator provider, checked
// by the pre-indexer, filled with the file's bytes by the resource grabber,
// read by an indexer job and written to the catalogue by the indexer's pool,
// which frees it. Exactly one stage owns a data at a time; a list handed to
// the next stage passes its items, the list itself stays with the sender.
#include "foundation/utils/exceptions.h"
#include "foundation/utils/filehelpers.h"
#include "service/fontformatinformation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TFontFormat;
class TFontIndexData;

// One file of a font.
class TResourceInformation : public TObjectEx {
  QV_OBJECT(TResourceInformation, Exception)

public:
  // Frees the bytes.
  void Clear();

  uint64_t fCreated = 0;     // seconds since 1970 UTC, 0 when unknown
  std::string fFileUpName;   // fPathInfo.FullName in upper case: the catalogue's file_full_name
  uint64_t fModified = 0;
  bool fNewPath = false;     // the file's folder row was made in this run
  int32_t fPathId = 0;       // resource_paths row of the folder
  int32_t fParentPathId = 0;
  TPathInfo fPathInfo;
  int32_t fResId = 0;        // resources row found by the pre-indexer
  std::u16string fSignature1;  // SHA-512 of the bytes, 64 characters
  uint32_t fSignature2 = 0;    // MurmurHash2A of the bytes
  uint32_t fSize = 0;          // low 32 bits of the file size
  std::unique_ptr<uint8_t[]> fData;
  uint32_t fDataSize = 0;
};

// Whoever can read the bytes of an index data's files: a locator provider,
// or the re-indexer's vault reader.
class TResourceSource {
public:
  virtual ~TResourceSource() = default;
  // Reads the bytes of the data's files into their resource informations;
  // true when it succeeded.
  virtual bool GetResources(TFontIndexData& aIndexData) = 0;
};

// The grab procedure of an index data: its source's GetResources.
struct TGrabResourceProc {
  TResourceSource* Object = nullptr;

  bool operator()(TFontIndexData& aIndexData) const { return Object && Object->GetResources(aIndexData); }
  explicit operator bool() const { return Object != nullptr; }
};

class TFontIndexData : public TObjectEx {
  QV_OBJECT(TFontIndexData, Exception)

public:
  explicit TFontIndexData(TGrabResourceProc aGrabProc = {});
  ~TFontIndexData() override;
  TFontIndexData(const TFontIndexData&) = delete;
  TFontIndexData& operator=(const TFontIndexData&) = delete;

  // Appends a new, empty resource information.
  TResourceInformation& AddResource();
  // Releases the bytes of every file, keeping the informations.
  void ClearStreams();
  TResourceInformation* MainFile() const { return fResInfo.empty() ? nullptr : fResInfo.front().get(); }

  std::unique_ptr<TFontFormat> fFont;
  TFontFormatInformationList fFontInfo;
  // The font's main file first, then (for a metrics file) its outline file.
  std::vector<std::unique_ptr<TResourceInformation>> fResInfo;
  int32_t fCollectionId = 0;
  int32_t fResourceId = 0;  // the main file's resources id; the folder's path id in a notification
  uint32_t fTouchTime = 0;  // time of the request that found the file (0 for single files)
  int32_t fVaultId = 0;
  TGrabResourceProc fGrabProc;
  bool fNotAccessible = false;
  // With fNotAccessible: a local file that does not exist. It is catalogued
  // as an error resource ("File not found"), not as waiting for its source.
  bool fNotFound = false;
  bool fMarkedDirty = false;
};

// A folder finished: no files; the pre-indexer knows it by its class.
class TPreIndexerNotification : public TFontIndexData {
  QV_OBJECT(TPreIndexerNotification, Exception)

public:
  TPreIndexerNotification(int32_t aPathId, uint32_t aTouchTime);
};

// The unit of hand-over between the stages: the receiver takes the items.
using TFontIndexDataList = std::vector<std::unique_ptr<TFontIndexData>>;

// The ids the catalogue writer looks up for one face.
struct TFontSQLInsertIds {
  int32_t FamilyId = 0;
  int32_t FamilyPrefId = 0;
  int32_t FileFoundryId = 0;
  int32_t SysFoundryId = 0;
};

} // namespace qv
