#pragma once
// The requests that carry a user's own data about fonts (notes, ratings by
// list, tags by name or id, and the exchange file's name) from a client to
// the service's user data node, in the tagged serialised form both ends
// share: a count and the ids for a font list, a String for a text. Reading
// accepts every integer letter for counts and ids and every text letter for
// texts; a short or wrong blob raises the reader's error and the record keeps
// what was read before it. Bytes after the last field are ignored.
#include "foundation/lists/cardinallist.h"
#include "foundation/utils/exceptions.h"

#include <string>
#include <string_view>

namespace qv {

class TBinaryDeSerializer;

// XEAD and MIAD: the full path of the exchange file.
class TFontExportData : public TObjectEx {
public:
  std::string Filename;

  std::string Serialize() const;
  void DeSerialize(const void* aBuffer, std::size_t aSize);
  void DeSerialize(std::string_view aData) { DeSerialize(aData.data(), aData.size()); }
};

// NOTE: the fonts and their new note.
class TFontNoteData : public TObjectEx {
public:
  TCardinalList FontIds;
  std::string Note;

  std::string Serialize() const;
  void DeSerialize(const void* aBuffer, std::size_t aSize);
  void DeSerialize(std::string_view aData) { DeSerialize(aData.data(), aData.size()); }
};

// TFAD, TFRM, TFST: the fonts and a line of tag names as the user typed it.
class TFontTagData : public TObjectEx {
public:
  TCardinalList FontIds;
  std::string Tags;

  std::string Serialize() const;
  void DeSerialize(const void* aBuffer, std::size_t aSize);
  void DeSerialize(std::string_view aData) { DeSerialize(aData.data(), aData.size()); }
};

// TIAD, TIRM, TIST: the fonts and tag ids.
class TFontTagDataById : public TObjectEx {
public:
  TCardinalList FontIds;
  TCardinalList TagIds;

  std::string Serialize() const;
  void DeSerialize(const void* aBuffer, std::size_t aSize);
  void DeSerialize(std::string_view aData) { DeSerialize(aData.data(), aData.size()); }
};

// The id list of a request: an Integer count, then each id; the count is
// checked against the bytes that remain before anything is read.
void ReadIdList(TBinaryDeSerializer& aReader, TCardinalList& aList);

} // namespace qv
