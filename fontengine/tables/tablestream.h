#pragma once
// Font tables the engine keeps as raw bytes: the TrueType hinting tables
// and every table without a model of its own. In project streams a raw
// table is a little-endian 32-bit byte length followed by the bytes.
#include "fontengine/base/fonttable.h"

namespace qv::fontengine {

class TTableStream : public TStreamTable {
public:
  explicit TTableStream(std::string_view aTableTag) : TStreamTable(aTableTag) {}

  void SaveToStreamEx(TStream& aStream);
  // Replaces the bytes; a length beyond the bytes left fails with the
  // stream read error before anything is allocated.
  void LoadFromStreamEx(TStream& aStream);
};

class TTableUnknown : public TTableStream {
public:
  using TTableStream::TTableStream;
};

class TTableHinting : public TTableStream {
public:
  using TTableStream::TTableStream;
};

} // namespace qv::fontengine
