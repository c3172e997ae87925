/*
 * Finds a program resource by type and name and copies its bytes to a stream, inflating them first
 * if the group is deflated. Missing and damaged items both raise EResourceGroupException, the one
 * type LoadFromUnicodeResource catches to leave its table unfilled. The two accessors at the end
 * each build their group on the first call.
 */
#include "fontengine/base/unicoderesources.h"

#include "platform/resources.h"

#include <zlib.h>

namespace qv::fontengine {

namespace {

// Inflates a zlib stream into the target; a damaged stream fails.
void Inflate(platform::ResourceBytes aBytes, std::string_view aName, TStream& aTarget) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    throw EResourceGroupException("Resource " + std::string(aName) + " cannot be inflated.");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(aBytes.data()));
  z.avail_in = static_cast<uInt>(aBytes.size());
  unsigned char buffer[64 * 1024];
  int status = Z_OK;
  // Truncated input ends the loop too: with nothing left to read, inflate reports an error instead
  // of Z_OK.
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    // The final block arrives together with Z_STREAM_END and must be written as well.
    if (status == Z_OK || status == Z_STREAM_END)
      aTarget.WriteBuffer(buffer, static_cast<int64_t>(sizeof buffer - z.avail_out));
  }
  inflateEnd(&z);
  // Blocks inflated before the damage are already in the target, so a caller must discard its
  // content on this exception.
  if (status != Z_STREAM_END)
    throw EResourceGroupException("Resource " + std::string(aName) + " is damaged.");
}

} // namespace

TqvcResourceGroupInline::TqvcResourceGroupInline(std::string aResourceType, TResourceStorage aStorage)
    : fResourceType(std::move(aResourceType)), fStorage(aStorage) {}

void TqvcResourceGroupInline::SaveResourceToStream(std::string_view aName, TStream& aStream) const {
  // Emptied before the look-up, so the old content is gone even when the item is not found.
  aStream.SetPosition(0);
  aStream.SetSize(0);
  const std::optional<platform::ResourceBytes> bytes = platform::FindResource(fResourceType, aName);
  if (!bytes)
    throw EResourceGroupException("Resource " + std::string(aName) + " not found.");
  if (fStorage == TResourceStorage::rsDeflated)
    Inflate(*bytes, aName, aStream);
  else
    aStream.WriteBuffer(bytes->data(), static_cast<int64_t>(bytes->size()));
}

bool TqvcResourceGroupInline::HasResource(std::string_view aName) const {
  return platform::FindResource(fResourceType, aName).has_value();
}

std::vector<std::string> TqvcResourceGroupInline::ResourceNames() const {
  return platform::ResourceNames(fResourceType);
}

const TqvcResourceGroupInline& UnicodeDataResources() {
  static const TqvcResourceGroupInline group("QVUNICODEDATA", TResourceStorage::rsDeflated);
  return group;
}

const TqvcResourceGroupInline& CodePageResources() {
  static const TqvcResourceGroupInline group("QVCODEPAGES", TResourceStorage::rsDeflated);
  return group;
}

} // namespace qv::fontengine
