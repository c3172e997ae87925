// The streams of the element list: project and universal element streams,
// the index stream and the undo records of point moves and deletions.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

// Type byte and the header of a contour's project form: the smallest element.
constexpr int64_t kMinElementSize = 1 + 7;
// Element index, point index and the point's element-stream form.
constexpr int64_t kMovedPointEntrySize = 4 + 4 + kPointElementStreamSize;
// The matrix and the direction byte after a universal record's name.
constexpr int64_t kUniversalRecordTail = 9 * 8 + 1;

[[noreturn]] void ShortData() { throw EReadError("Stream read error"); }
[[noreturn]] void UnexpectedElementType() { RaiseFontException("Unexpected element type"); }
[[noreturn]] void UndoMismatch() { RaiseFontException("Point undo data does not match the outline"); }

// Reads a count and has it checked against the smallest size an item can take, before the caller
// changes its list. A negative count that gets past the check comes back as 0, so the loops simply
// don't run.
int32_t ReadCheckedCount(TStream& aStream, int64_t aItemSize) {
  if (StreamRemaining(aStream) < 4)
    ShortData();
  const int32_t count = ReadInt32(aStream);
  CheckStreamItems(aStream, count, aItemSize);
  return std::max(count, 0);
}

// One of these flags is enough to put a point into the moved-points record, so the record must be
// saved while the flags are still set.
bool HasMoveMark(const TTrueTypePoint& aPoint) {
  for (TTrueTypePointFlag f : {ttpfSelected, ttpfG1, ttpfC1, ttpfC1BS, ttpfG1BS, ttpfAlign})
    if (aPoint.Flags.Contains(f))
      return true;
  return false;
}

} // namespace

int32_t TOutlineElements::ReadElementCount(TStream& aStream) const {
  // The bound holds for universal records too: after the type byte and name, a component's matrix
  // and direction byte alone take 73 bytes.
  return ReadCheckedCount(aStream, kMinElementSize);
}

// --- Project stream --------------------------------------------------------------------------------

void TOutlineElements::SaveToStreamEx(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (int32_t i = 0; i < Count(); ++i)
    SaveElementToStream(aStream, i);
}

void TOutlineElements::LoadFromStreamEx(TStream& aStream) {
  const int32_t count = ReadElementCount(aStream);
  // Cleared only after the count has been read and checked, so a bad count leaves the present
  // elements alone.
  Clear();
  for (int32_t i = 0; i < count; ++i)
    LoadElementFromStream(aStream, i);
}

void TOutlineElements::SaveElementToStream(TStream& aStream, int32_t aIndex) const {
  const TOutlineElement& e = Items(aIndex);
  WriteByte(aStream, e.ElementType());
  e.SaveToStream(aStream);
}

void TOutlineElements::LoadElementFromStream(TStream& aStream, int32_t aIndex) {
  if (StreamRemaining(aStream) < 1)
    ShortData();
  std::unique_ptr<TOutlineElement> e;
  switch (ReadByte(aStream)) {
  case etPath: e = std::make_unique<TOutlinePath>(this, bcQuadraticTTF); break;
  case etComponent: e = std::make_unique<TOutlineComponent>(this); break;
  // This call never returns, so e is set whenever the code gets past the switch.
  default: UnexpectedElementType();
  }
  // Read whole before it joins the list: a failing read adds nothing.
  e->LoadFromStream(aStream);
  Insert(aIndex, std::move(e));
}

// --- Universal stream ---------------------------------------------------------------------------------

void TOutlineElements::SaveToStreamUniversal(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (int32_t i = 0; i < Count(); ++i)
    SaveElementToStreamUniversal(aStream, i);
}

void TOutlineElements::LoadFromStreamUniversal(TStream& aStream) {
  const int32_t count = ReadElementCount(aStream);
  Clear();
  for (int32_t i = 0; i < count; ++i)
    LoadElementFromStreamUniversal(aStream);
}

void TOutlineElements::SaveElementToStreamUniversal(TStream& aStream, int32_t aIndex) const {
  // The loader expects a type byte first and none is written here, so the element's own method has
  // to begin with it.
  Items(aIndex).SaveToStreamUniversal(aStream);
}

void TOutlineElements::LoadElementFromStreamUniversal(TStream& aStream) {
  if (StreamRemaining(aStream) < 1)
    ShortData();
  switch (ReadByte(aStream)) {
  case etPath: {
    auto path = std::make_unique<TOutlinePath>(this, bcQuadraticTTF);
    path->LoadFromStream(aStream);
    Add(std::move(path));
    break;
  }
  case etComponent: {
    // A component is stored by glyph name, not index, so it is looked up afresh in the font that
    // loads it. The whole record is read before the lookup, which leaves the stream at the next
    // record even when this one is dropped.
    const std::string name = ReadUnicodeString(aStream);
    if (StreamRemaining(aStream) < kUniversalRecordTail)
      ShortData();
    const TCM matrix = ReadMatrix(aStream);
    const bool opposite = ReadByte(aStream) != 0;
    TOutlineGlyph* glyph = GetFontContainer().GlyphByName(name);
    // A component whose glyph is missing, or that would make the glyph contain itself, is skipped
    // without an error. The list can end up shorter than the stored count, which is why elements
    // are appended rather than inserted by record number.
    if (!glyph || WouldReferToItself(*glyph))
      break;
    TCompositeMember& member = AddComponent().Component();
    member.SetGlyph(glyph);
    member.SetMatrix(matrix);
    member.OppositeDirection = opposite;
    break;
  }
  default: UnexpectedElementType();
  }
}

// --- Index stream ---------------------------------------------------------------------------------------

void TOutlineElements::SaveIndexesToStream(TStream& aStream) const {
  // No count is written: restoring takes one number per element, in list order, and relies on the
  // list holding the same number of elements.
  for (const auto& e : fItems)
    WriteInt32(aStream, e->ElementIndex());
}

void TOutlineElements::RestoreIndexesFromStream(TStream& aStream) {
  ForceValidIndexes();
  CheckStreamItems(aStream, Count(), 4);
  for (const auto& e : fItems)
    e->SetRevertIndex(ReadInt32(aStream));
  // Elements A, B, C that read 2, 0, 1 end up as B, C, A. The sort is stable, so elements with
  // equal numbers keep their present order.
  std::stable_sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) {
    return CompareInt64(a->RevertIndex(), b->RevertIndex()) < 0;
  });
  Changed();
}

// --- Undo records of point edits --------------------------------------------------------------------------

void TOutlineElements::SaveDeletedPointsUndo(TStream& aStream) {
  WriteInt32(aStream, Count());
  std::vector<int32_t> emptied;
  for (int32_t i = 0; i < Count(); ++i) {
    const TOutlinePath* path = fItems[size_t(i)]->AsPath();
    if (!path) {
      // A component has no points to delete; its byte still holds its place, so that record
      // numbers match element positions.
      WriteByte(aStream, 0);
      continue;
    }
    const TContourDeletionState state = path->Contour().ContourDeletionState();
    WriteByte(aStream, state);
    if (state == cdsNone)
      continue;
    path->Contour().SaveToStream(aStream);
    if (state == cdsAll)
      emptied.push_back(i);
  }
  // Paths losing all their points are removed here, after every record is written. Going backwards
  // keeps the noted positions valid: of 1 and 3, 3 goes first.
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it)
    Delete(*it);
}

void TOutlineElements::RestoreDeletedPointsUndo(TStream& aStream) {
  const int32_t count = ReadCheckedCount(aStream, 1);
  int32_t index = 0;
  for (int32_t k = 0; k < count; ++k, ++index) {
    if (StreamRemaining(aStream) < 1)
      ShortData();
    const uint8_t state = ReadByte(aStream);
    if (state == cdsNone) {
      if (!ValidIndex(index))
        UndoMismatch();
      continue;
    }
    if (state != cdsSome && state != cdsAll)
      UndoMismatch();
    // Read into a contour of its own, so a failing read leaves the element for this record
    // untouched.
    auto contour = std::make_unique<TContour>(bcQuadraticTTF);
    contour->LoadFromStream(aStream);
    if (state == cdsAll) {
      // Putting the path back at its old position lines up the records that follow. If element 1
      // of three was deleted, the list holds two; after this insert, record 2 finds its element at
      // 2 again.
      Insert(index, std::make_unique<TOutlinePath>(this, std::move(contour)));
      continue;
    }
    TOutlinePath* path = nullptr;
    if (!ElementAsPath(index, path))
      UndoMismatch();
    // The saved contour replaces the present one whole, so points that were not deleted also
    // return to their saved state.
    path->Contour().Assign(*contour);
  }
  Changed();
}

void TOutlineElements::SaveMovedPointsUndo(TStream& aStream) const {
  const int64_t countAt = aStream.Position();
  // The number of marked points is not known yet, so a zero holds its place and is overwritten
  // after the loop. This needs a stream that can seek.
  WriteInt32(aStream, 0);
  int32_t count = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    const TOutlinePath* path = fItems[size_t(i)]->AsPath();
    if (!path)
      continue;
    for (int32_t p = 0; p < path->Contour().Count(); ++p) {
      const TTrueTypePoint& point = *path->Contour()[p];
      if (!HasMoveMark(point))
        continue;
      WriteInt32(aStream, i);
      WriteInt32(aStream, p);
      point.SaveToStream(aStream);
      ++count;
    }
  }
  const int64_t endAt = aStream.Position();
  aStream.SetPosition(countAt);
  WriteInt32(aStream, count);
  // Back to the end, or whatever is written next would overwrite the entries.
  aStream.SetPosition(endAt);
}

void TOutlineElements::RestoreMovedPointsUndo(TStream& aStream) {
  const int32_t count = ReadCheckedCount(aStream, kMovedPointEntrySize);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t element = ReadInt32(aStream);
    const int32_t index = ReadInt32(aStream);
    TTrueTypePoint stored;
    stored.LoadFromStream(aStream);
    TTrueTypePoint* node = nullptr;
    // An entry whose point no longer exists is passed over, unlike in RestoreDeletedPointsUndo,
    // where a mismatch raises.
    if (GetNode(element, index, node)) {
      // Only position and kind are copied. Loading clears the flags of the stored point, so
      // assigning it whole would wipe the node's selection and other marks.
      node->Coordinate = stored.Coordinate;
      node->OnCurve = stored.OnCurve;
    }
  }
  Changed();
}

} // namespace qv::fontengine
