#include "desktop/client/types/basicfontinfo.h"

#include "foundation/rtl/stream.h"
#include "foundation/rtl/unicode.h"
#include "platform/fontconfig.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace qv::desktop {

namespace {

// The system mapper's data of the whole font is never this small: a smaller
// answer is a failed read.
constexpr std::size_t kMinFontDataSize = 501;

// The face the mapper picks among those carrying the name: the nearest
// weight, then the matching slant.
const platform::FontFace* BestFace(const std::vector<platform::FontFace>& aFaces, std::int32_t aWeight,
                                   bool aItalic) {
  const platform::FontFace* best = nullptr;
  long bestScore = 0;
  const int weight = aWeight <= 0 ? 400 : aWeight;
  for (const platform::FontFace& face : aFaces) {
    const long score = std::labs(static_cast<long>(face.weight) - weight) * 2 + (face.italic != aItalic ? 1000 : 0);
    if (best == nullptr || score < bestScore) {
      best = &face;
      bestScore = score;
    }
  }
  return best;
}

} // namespace

TBasicFontInfo::TBasicFontInfo(std::int32_t aFontId, bool aLoaded, std::int32_t aWeight, bool aIsItalic,
                               TFontType aFontType, std::u16string aFamilyName, std::u16string aFullFontName,
                               std::int32_t aCollectionId)
    : fFontId(aFontId), fCollectionId(aCollectionId), fFontType(aFontType), fFullFontName(std::move(aFullFontName)),
      fFamilyName(std::move(aFamilyName)), fIsItalic(aIsItalic), fWeight(aWeight), fLoaded(aLoaded) {}

bool TBasicFontInfo::SaveFontToStream(TStream& aStream) const {
  if (fFontType != ftTrueType_Obsolete && fFontType != ftOpenTypeTT && fFontType != ftOpenTypeCFF)
    return false;
  const std::vector<platform::FontFace> faces = platform::FindFontsByFullName(Utf16ToUtf8(fFullFontName));
  const platform::FontFace* face = BestFace(faces, fWeight, fIsItalic);
  // The mapper gives the data of TrueType and OpenType faces only; a
  // PostScript Type 1 face of the same name has none to give.
  if (face == nullptr || face->file.empty() || (face->format != "TrueType" && face->format != "CFF"))
    return false;
  std::ifstream file(face->file, std::ios::binary);
  if (!file)
    return false;
  const std::vector<char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || data.size() < kMinFontDataSize)
    return false;
  aStream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  return true;
}

} // namespace qv::desktop
