#pragma once
// The inline resource groups that carry the engine's character data: the
// Unicode Character Database files ("UnicodeData.txt", "Blocks.txt",
// "Scripts.txt", "ompl.txt", "ArabicShaping.txt") and the code-page tables
// ("MSWC1250.dat", ...), compiled into the library at build time, so that
// nothing is read from disk at run time. The build stores them deflated;
// a group inflates an item when it is asked for it.
#include "foundation/rtl/stream.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

QV_DECLARE_EXCEPTION(EResourceGroupException, Exception);

enum class TResourceStorage { rsPlain, rsDeflated };

// The program resources of one type, seen as a group of named items.
class TqvcResourceGroupInline {
public:
  TqvcResourceGroupInline(std::string aResourceType, TResourceStorage aStorage);

  // Empties the stream, then writes the item's bytes into it (the name
  // compares without regard to case) and leaves the position at the end.
  // "Resource <name> not found." when the group has no such item.
  void SaveResourceToStream(std::string_view aName, TStream& aStream) const;
  bool HasResource(std::string_view aName) const;
  std::vector<std::string> ResourceNames() const;
  const std::string& ResourceType() const { return fResourceType; }

private:
  std::string fResourceType;
  TResourceStorage fStorage;
};

// The engine's own groups.
const TqvcResourceGroupInline& UnicodeDataResources();
const TqvcResourceGroupInline& CodePageResources();

// Fills aTarget from item aName of the Unicode data group through its
// LoadFromStream; an item that cannot be read leaves aTarget as it is.
template <class T>
void LoadFromUnicodeResource(T& aTarget, std::string_view aName) {
  TMemoryStream stream;
  try {
    UnicodeDataResources().SaveResourceToStream(aName, stream);
  } catch (const EResourceGroupException&) {
    return;
  }
  stream.SetPosition(0);
  aTarget.LoadFromStream(stream);
}

// A process-wide table: filled from item aName, then finished by aFinish
// (sorted, counted), and only read afterwards.
template <class T, class TFinish>
std::unique_ptr<const T> MakeUnicodeTable(std::string_view aName, TFinish aFinish) {
  auto table = std::make_unique<T>();
  LoadFromUnicodeResource(*table, aName);
  aFinish(*table);
  return table;
}

} // namespace qv::fontengine
