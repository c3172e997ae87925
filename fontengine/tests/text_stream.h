#pragma once
// Feeds a text to a reader's LoadFromStream, as a data file would.
#include "foundation/rtl/stream.h"

#include <string_view>

namespace qv::fontengine::texttest {

inline void FillStream(TMemoryStream& aStream, std::string_view aText) {
  aStream.Clear();
  aStream.WriteBuffer(aText.data(), static_cast<int64_t>(aText.size()));
  aStream.SetPosition(0);
}

template <class T>
void LoadFromText(T& aTarget, std::string_view aText) {
  TMemoryStream s;
  FillStream(s, aText);
  aTarget.LoadFromStream(s);
}

} // namespace qv::fontengine::texttest
