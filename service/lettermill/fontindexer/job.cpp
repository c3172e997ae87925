/*
 * Runs one indexing job: Execute checks the main file, hashes and recognises it, and then branches
 * by format into the outline file, the collection members or the plain font. Findings of severity
 * itError are expected to leave by exception, which Execute turns into the job's result. The faces
 * end up in fFontInfo, whose order the pool writes as file_index, so it must come out the same
 * when a font is read again.
 */
#include "service/lettermill/fontindexer/job.h"

#include "foundation/hashing/murmur.h"
#include "foundation/hashing/sha512.h"
#include "foundation/streams/pointerstream.h"
#include "foundation/utils/garbagecollector.h"
#include "service/fontformats.h"
#include "service/fontformats/invalid.h"
#include "service/fontformats/postscript.h"
#include "service/fontformats/raster.h"
#include "service/fontformats/ttcollection.h"
#include "service/fontinformation/ttcollection.h"

#include <cstdio>

namespace qv {

namespace {

// 512 MiB (536870912 bytes); a file of exactly this size still passes.
constexpr uint32_t cMaxFileSize = 0x20000000;

// The first four bytes as upper-case hexadecimal, no separators.
std::string HexOfFirstBytes(const uint8_t* aBytes, uint32_t aSize) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // Fewer than four bytes give a shorter text, and size 0 never touches the pointer, which may
  // then be null.
  for (uint32_t i = 0; i < aSize && i < 4; ++i) {
    hex += kDigits[aBytes[i] >> 4];
    hex += kDigits[aBytes[i] & 15];
  }
  return hex;
}

// ASCII letters only, whatever the locale: "TTF" becomes "ttf" and bytes above 127 pass unchanged.
std::string LowerCase(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return aText;
}

} // namespace

TBaseFontIndexerJob::TBaseFontIndexerJob(std::unique_ptr<TFontIndexData> aIndexData)
    : fIndexData(std::move(aIndexData)) {}

TBaseFontIndexerJob::~TBaseFontIndexerJob() {
  if (fIndexData)
    TGarbageCollector::Collect(std::move(fIndexData));
}

void TBaseFontIndexerJob::InvalidFont() { fIndexData->fFont = std::make_unique<TInvalidFont>(); }

void TFontIndexerJob::CheckResource(size_t aIndex) {
  TResourceInformation& info = *fIndexData->fResInfo.at(aIndex);
  // A bad main file gets a fresh invalid format to carry the finding; a bad outline file adds it
  // to the font already read from the main file.
  const auto fail = [&](std::string aText, TIntegrityErrorCode aCode) {
    if (aIndex == 0 || !fIndexData->fFont)
      InvalidFont();
    fIndexData->fFont->Integrity().AddIssue(std::move(aText), itError, aCode);
  };
  // Both times 0 means that the file was not found: size 5 with a modification time is too small,
  // size 0 without times does not exist.
  if (info.fSize < 12) {
    if (info.fCreated != 0 || info.fModified != 0)
      fail(SafeFormat("Filesize is too small (%d bytes)", {static_cast<int64_t>(info.fSize)}), recZeroByteFile);
    fail("File does not exist!", recFileNotFound);
  }
  if (info.fSize > cMaxFileSize)
    fail(SafeFormat("Filesize is too large (%d bytes)", {static_cast<int64_t>(info.fSize)}), recNotAFontFile);
  if (info.fData && info.fDataSize == info.fSize)
    return;
  // Times 0 make the next lookup find the file changed, so it is read again.
  TResourceInformation& main = *fIndexData->fResInfo.front();
  // The main file's times are cleared even when the outline file failed, because
  // InsertIntegrityError writes the main file's row.
  main.fCreated = 0;
  main.fModified = 0;
  fail("Failed to read a file " + info.fPathInfo.Path + info.fPathInfo.FullName + " from disk??", recNoError);
}

void TBaseFontIndexerJob::ParseResource(size_t aIndex) {
  TResourceInformation& info = *fIndexData->fResInfo.at(aIndex);
  const uint8_t* bytes = info.fData.get();
  const uint32_t size = bytes ? info.fDataSize : 0;
  // Hashed before the format is recognised, so that the error row of an unknown file can be
  // matched by its content later.
  info.fSignature1 = TSHA512Hash::HashBin(bytes, size);
  info.fSignature2 = TMurmurHash2::Hash(bytes, size, cFontSignatureSeed);
  TPointerStream stream(bytes, size);
  // Only the main file chooses the format; the outline file is loaded into the same format object
  // under index 1.
  if (aIndex == 0) {
    TFontFormatClassRef format = TFontFormats::FindSuitableFormat(stream);
    if (!format) {
      InvalidFont();
      fIndexData->fFont->Integrity().AddIssue("Unknown magic byte signature \"" + HexOfFirstBytes(bytes, size) + "\"",
                                              itError, recNotAFontFile);
    }
    if (format == &TRasterFont::Class) {
      InvalidFont();
      fIndexData->fFont->Integrity().AddIssue("Ancient font format no longer supported", itError, recAncientFormat);
    }
    fIndexData->fFont = TFontFormats::DoCreateInstance(format);
    if (!format->IsKnownFileExtension(LowerCase(info.fPathInfo.Extension)))
      fIndexData->fFont->Integrity().AddIssue("The file extension is not an official one for this font.", itWarning);
    if (!TFontFormatInformationFactory::Registered(format->ClassName))
      RaiseError("FontInformation class not available for %s", {format->ClassName});
    fIndexData->fFontInfo.push_back(TFontFormatInformationFactory::CreateInstance(format->ClassName));
  }
  fIndexData->fFont->LoadFromStream(stream, static_cast<int>(aIndex), {lfCharacterCount});
}

void TBaseFontIndexerJob::ParsePostScript() {
  if (fIndexData->fResInfo.size() != 2)
    fIndexData->fFont->Integrity().AddIssue("Cannot find PFB file", itError, recPFMPFBMissing);
  CheckResource(1);
  ParseResource(1);
  fIndexData->fFontInfo.front()->ExtractFromFont(*fIndexData->fFont);
}

void TBaseFontIndexerJob::ParseCollection() {
  // The collection's own information leaves the list but stays alive here while its members are
  // moved out: a collection of three leaves exactly three entries.
  std::unique_ptr<TFontFormatInformation> first = std::move(fIndexData->fFontInfo.front());
  fIndexData->fFontInfo.erase(fIndexData->fFontInfo.begin());
  first->ExtractFromFont(*fIndexData->fFont);
  auto& collection = dynamic_cast<TTTCInformation&>(*first);
  // One information per member, in member order: the member's index is the face's file index.
  for (auto& member : collection.fInfos)
    fIndexData->fFontInfo.push_back(std::move(member));
  collection.fInfos.clear();
}

void TBaseFontIndexerJob::ParseFont() { fIndexData->fFontInfo.front()->ExtractFromFont(*fIndexData->fFont); }

void TBaseFontIndexerJob::Execute(int) {
  if (fIndexData->fNotAccessible) {
    fResult = fIndexData->fNotFound ? jrIntegrityError : jrNotAccessible;
    return;
  }
  try {
    CheckResource(0);
    ParseResource(0);
    const TFontFormatClassRef format = fIndexData->fFont->ClassType();
    if (format == &TPostScriptFont::Class)
      ParsePostScript();
    else if (format == &TTrueTypeCollection::Class)
      ParseCollection();
    else
      ParseFont();
    // Every named instance becomes a face of its own: the information as
    // read takes the first, copies of it made before any was applied take
    // the others and follow every other face.
    TFontFormatInformationList& infos = fIndexData->fFontInfo;
    // Backwards over the entries present at the start, so appended copies are not visited. With A
    // of three instances and B of two the list becomes A1, B1, B2, A2, A3.
    for (size_t i = infos.size(); i-- > 0;) {
      const TFontVariations& variations = infos[i]->fVariations;
      if (variations.Count() == 0)
        continue;
      for (int k = 1; k < variations.Count(); ++k) {
        auto copy = std::make_unique<TFontFormatInformation>();
        copy->Assign(*infos[i]);
        copy->ApplyVariation(variations.Items(k));
        infos.push_back(std::move(copy));
      }
      infos[i]->ApplyVariation(infos[i]->fVariations.Items(0));
    }
    for (auto& info : infos)
      info->Normalize();
    // The exact class decides which result, and so which writer of the pool, the job gets.
    fResult = typeid(*this) == typeid(TFontIndexerJob) ? jrIndexSuccess : jrReIndexSuccess;
  } catch (const EFontIntegrityException&) {
    fResult = jrIntegrityError;
  } catch (const Exception& e) {
    LogError("A job raised an unhandled %s exception: %s", {e.ClassName(), e.Message()});
    // The pool only logs this result, so the file gets no row at all.
    fResult = jrNotRun;
  }
}

} // namespace qv
