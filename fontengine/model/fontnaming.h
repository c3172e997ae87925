#pragma once
// Name IDs 0 to 25 and the lists that hold them (the font-wide ones in the
// global metrics, the per-style ones in a named instance), and the naming
// block of older project files.
//
// Naming block (little-endian; strings are a 32-bit count of UTF-16 code
// units and the units): Int32 version v; v > 2: the name-info list (older
// language tags converted when v <= 4); v > 3: one unused byte; v > 0:
// full name, family, copyright; v > 1: nineteen more default names; v > 6:
// palette background light and dark and the variations PostScript prefix.
// Then every name-info entry is forced into the list of its name ID.
#include "fontengine/base/namelists.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>

namespace qv::fontengine {

class TGlobalMetrics;
class TVarInstance;

// Null for name ID 15 and for IDs outside 0 .. 25.
TSingleNameList* NameListByNameID(TGlobalMetrics& aGlobalMetrics, TVarInstance& aVarInstance, int32_t aNameID);

class TFontNaming : public TObjectEx {
  QV_OBJECT(TFontNaming, FontException)

public:
  TNameInfoList& NameInfoList() { return fNameInfoList; }
  // Short data fails with the stream read error.
  void LoadFromStream(TStream& aStream, TGlobalMetrics& aGlobalMetrics, TVarInstance& aVarInstance);
  // Every name-info entry of the ID into the list, under its language.
  void FillFromCustom(TSingleNameList& aSingleNameList, int32_t aNameID);

private:
  TNameInfoList fNameInfoList;
};

} // namespace qv::fontengine
