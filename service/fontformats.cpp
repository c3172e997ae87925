/*
 * Brings font bytes from a file, a stream or plain memory down to one TPointerStream and passes
 * that to the format's LoadFontData. The load flags are stored just before that call, so a reader
 * can consult them while it runs. The class to load with is found separately, by asking the
 * registered classes in turn.
 */
#include "service/fontformats.h"

#include "foundation/rtl/stream.h"
#include "foundation/streams/pointerstream.h"
#include "service/filesystem/memoryfile.h"
#include "service/fontformats/opentype.h"
#include "service/fontformats/postscript.h"
#include "service/fontformats/raster.h"
#include "service/fontformats/truetype.h"
#include "service/fontformats/ttcollection.h"

namespace qv {

namespace {

constexpr int64_t kCopyBlock = 1048576;

// A pointer stream needs a block even for no bytes.
const uint8_t kNoBytes[1] = {0};

} // namespace

TFontFormat::TFontFormat() : fIntegrity(std::make_unique<TFontIntegrity>()) {}

TFontFormat::~TFontFormat() = default;

void TFontFormat::Clear() { fIntegrity->Clear(); }

void TFontFormat::LoadFromFile(const std::string& aFileName, int aIndex, TFontFormatLoadFlags aFlags) {
  TMemoryFile file;
  if (!file.LoadFromFile(aFileName))
    return;
  // The stream reads from the block that file owns, so the whole load has to finish inside this
  // call.
  TPointerStream stream(file.Memory(), file.Size());
  LoadFromStream(stream, aIndex, aFlags);
}

void TFontFormat::LoadFromStream(TStream& aStream, int aIndex, TFontFormatLoadFlags aFlags) {
  if (auto* memory = dynamic_cast<TMemoryStream*>(&aStream)) {
    const int64_t size = memory->Size();
    // The size parameter has 32 bits, so a longer stream is cut to its first 4294967295 bytes
    // instead of wrapping round to a small size.
    LoadFromMemory(memory->Memory(), static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX)), aIndex, aFlags);
    return;
  }
  TMemoryStream copy;
  const int64_t size = aStream.Size() - aStream.Position();
  if (size > 0) {
    copy.SetSize(size);
    int64_t done = 0;
    // Copies from the current position in blocks of at most 1 MiB: 2500000 bytes take reads of
    // 1048576, 1048576 and 402848. If the source ends early, the copy is trimmed to the bytes
    // received.
    while (done < size) {
      const int64_t n = aStream.Read(copy.Memory() + done, std::min(kCopyBlock, size - done));
      if (n <= 0)
        break;
      done += n;
    }
    copy.SetSize(done);
  }
  LoadFromStream(copy, aIndex, aFlags);
}

void TFontFormat::LoadFromStream(TPointerStream& aStream, int aIndex, TFontFormatLoadFlags aFlags) {
  fLoadFlags = aFlags;
  LoadFontData(aStream, aIndex);
}

void TFontFormat::LoadFromMemory(const void* aMemory, uint32_t aSize, int aIndex, TFontFormatLoadFlags aFlags) {
  // A null pointer or a zero size gives a stream of length 0 over the placeholder byte; null with
  // a size of 40 also has length 0.
  TPointerStream stream(aMemory && aSize ? aMemory : kNoBytes, aMemory ? aSize : 0);
  LoadFromStream(stream, aIndex, aFlags);
}

std::unique_ptr<TFontFormat> TFontFormats::DoCreateInstance(TFontFormatClassRef aClass) { return aClass->Create(); }

TFontFormatClassRef TFontFormats::FindSuitableFormat(const TPointerStream& aStream) {
  // When two classes would accept the same bytes, the one registered earlier wins, so reordering
  // the registrations can change the result.
  for (const auto& entry : Items())
    if (entry.second->CanLoadFromStream(aStream))
      return entry.second;
  return nullptr;
}

// The format units' start-up registrations, in the order in which the
// formats are tried.
const TFontFormats::TUnitRegistration gFormatUnits{
    {".ttf", &TTrueTypeFont::Class},       {".pfm", &TPostScriptFont::Class}, {".otf", &TOpenTypeFont::Class},
    {".ttc", &TTrueTypeCollection::Class}, {"|", &TRasterFont::Class},
};

} // namespace qv
