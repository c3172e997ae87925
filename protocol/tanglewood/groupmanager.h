#pragma once
// The group record the desktop program and the service share, its wire form,
// and the placements of a group move.
//
// On the wire a group is five tagged values: GroupID (Cardinal), IconIndex
// (Integer), Name (String), ItemType (Byte), Comment (String); 27 bytes plus
// two per character of name and comment. The other fields are derived from
// the group list by the receiver and never travel.
#include "foundation/rtl/unicode.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

enum TGroupItemType : uint8_t {
  itNormal = 0,        // made by the user
  itLibPath = 1,       // a library folder of the file-system provider
  itLibPathNW = 2,     // a library folder of another provider (network)
  itLibSubPath = 3,    // a subfolder inside an itLibPath group
  itLibSubPathNW = 4,  // a subfolder inside an itLibPathNW group
};

// Where a moved group goes, relative to the destination group.
enum TGroupMoveOp : uint8_t {
  gmoChild = 0,  // the destination's last child
  gmoAbove = 1,  // right before the destination, under its parent
  gmoBelow = 2,  // right after the destination, under its parent
};

class TGroupItem : public TObjectEx {
public:
  uint32_t GroupID = 0;  // when a group is added: its parent's id
  int32_t IconIndex = 0;
  std::string Name;
  std::string Comment;
  int32_t Count = 0;
  int32_t RCount = 0;
  TGroupItemType ItemType = itNormal;
  uint16_t Flags = 0;
  uint32_t LibPathId = 0;
  std::string GroupPath;

  std::string Serialize() const;
  // Reads the five wire values into their fields; the others stay. A short or
  // wrong blob raises the reader's error, with the fields read so far kept.
  void DeSerialize(const void* aBuffer, std::size_t aSize);
  void DeSerialize(std::string_view aData) { DeSerialize(aData.data(), aData.size()); }
  void Assign(const TGroupItem& aSource);
};

// The source or destination group of a drag or paste: 7 bytes, packed.
struct __attribute__((packed)) TGroupViewData {
  uint32_t GroupId;
  bool Recursive;
  bool KeepInSync;
  bool Networked;
};
static_assert(sizeof(TGroupViewData) == 7);

inline void ClearGroupMoveRecord(TGroupViewData& aData) { aData = TGroupViewData{0, false, false, false}; }

} // namespace qv
