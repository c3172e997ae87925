#pragma once
// Reads a collection: its header, then each member's directory, sharing
// table objects between members that point at the same bytes.
#include "service/fontformats/sfntfont/reader.h"
#include "service/fontformats/ttcollection.h"

#include <vector>

namespace qv {

using TTTCOffsetTable = std::vector<uint32_t>;

class TTTCReader {
public:
  explicit TTTCReader(TTrueTypeCollection& aFont) : fFont(aFont) {}
  void LoadFromStream(TPointerStream& aStream);

private:
  TTrueTypeCollection& fFont;
  TPointerStream fStream{"", 0};
  TTTCOffsetTable fOffsetTable;
  int fNumFonts = 0;
};

// The directory reader of one member: tables the collection already read
// at the same offset are shared, unknown tables are not kept.
class TTTCFontReader : public TSFNTFontReader {
public:
  TTTCFontReader(TTrueTypeCollectionFont& aFont, TTrueTypeCollection& aCollection)
      : TSFNTFontReader(aFont), fFont(aFont), fCollection(aCollection) {}
  void ReadTables() override;
  // Reads the member whose offset table is at the stream's position.
  // aDirectoryBytes adds up the members' directories, which must fit the file.
  void LoadMember(TPointerStream& aStream, uint64_t& aDirectoryBytes);

private:
  TTrueTypeCollectionFont& fFont;
  TTrueTypeCollection& fCollection;
};

} // namespace qv
