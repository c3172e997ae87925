/*
 * Writes a group's five wire values, reads them back and copies whole groups in memory. The reader
 * takes the values by position, so Serialize and DeSerialize must name the same fields in the same
 * order.
 */
#include "protocol/tanglewood/groupmanager.h"

#include "foundation/utils/serialization.h"

namespace qv {

std::string TGroupItem::Serialize() const {
  TBinarySerializer writer;
  writer.WriteCardinal(GroupID);
  writer.WriteInteger(IconIndex);
  writer.WriteString(std::string_view(Name));
  writer.WriteByte(ItemType);
  writer.WriteString(std::string_view(Comment));
  return writer.AsRawByteString();
}

void TGroupItem::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  GroupID = reader.ReadCardinal();
  IconIndex = reader.ReadInteger();
  Name = reader.ReadString();
  ItemType = static_cast<TGroupItemType>(reader.ReadByte());
  Comment = reader.ReadString();
}

// Copies all ten fields, also the five that Serialize leaves out, so a new field needs a line here
// too.
void TGroupItem::Assign(const TGroupItem& aSource) {
  GroupID = aSource.GroupID;
  IconIndex = aSource.IconIndex;
  Name = aSource.Name;
  Comment = aSource.Comment;
  Count = aSource.Count;
  RCount = aSource.RCount;
  ItemType = aSource.ItemType;
  Flags = aSource.Flags;
  LibPathId = aSource.LibPathId;
  GroupPath = aSource.GroupPath;
}

} // namespace qv
