#include "fontengine/tables/tablestream.h"

#include "fontengine/base/streams.h"

namespace qv::fontengine {

void TTableStream::SaveToStreamEx(TStream& aStream) {
  WriteInt32(aStream, static_cast<int32_t>(fStream.Size()));
  SaveToStream(aStream);
}

void TTableStream::LoadFromStreamEx(TStream& aStream) {
  CheckStreamItems(aStream, 1, 4);
  const int32_t size = ReadInt32(aStream);
  if (size == 0)
    Clear();
  else
    CopyFrom(aStream, size);  // a negative or too large length fails first
}

} // namespace qv::fontengine
