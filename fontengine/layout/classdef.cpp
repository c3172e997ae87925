/*
 * Keeps glyphs grouped by class value and converts the groups from and to the two binary formats
 * of an OpenType ClassDef table. A class value is a position in the list, so adding to a class
 * first extends the list with empty classes up to that value. Loading resets to a lone class 0 and
 * fills the list through the same adding methods that other code can call. Saving builds both
 * formats in memory from class 1 upward and copies one of them to the stream.
 */
#include "fontengine/layout/classdef.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/rangelist.h"
#include "fontengine/model/glyphcontainer.h"

#include <algorithm>

namespace qv::fontengine {

// The list owns its classes, so the glyphs are copied into new objects. Empty classes are copied
// too, which keeps the class values unchanged.
void TOTGlyphClassList::Assign(const TOTGlyphClassList& aSource) {
  fItems.clear();
  for (const auto& source : aSource.fItems)
    Add().Assign(*source);
}

void TOTGlyphClassList::SortClasses() {
  for (auto& item : fItems)
    item->SortClass();
}

void TOTClassDef::Clear() {
  fClasses.Clear();
  fClasses.Add();
}

// A glyph listed in class 0 gives 0, while an unlisted glyph gives -1, so callers can tell the two
// apart.
int32_t TOTClassDef::ClassOf(GlyphID aGlyph) const {
  for (int32_t i = 0; i < fClasses.Count(); ++i)
    if (fClasses.Items(i).Contains(aGlyph))
      return i;
  return -1;
}

// With only class 0 present, value 3 adds classes 1, 2 and 3; a value already in range changes
// nothing.
void TOTClassDef::ForceClass(int32_t aClassId) {
  while (fClasses.Count() <= aClassId)
    fClasses.Add();
}

void TOTClassDef::AddSingle(int32_t aClassId, GlyphID aGlyph) {
  ForceClass(aClassId);
  fClasses.Items(aClassId).Add(aGlyph);
}

void TOTClassDef::AddRange(int32_t aClassId, GlyphID aStart, GlyphID aEnd) {
  ForceClass(aClassId);
  TOTGlyphClass& target = fClasses.Items(aClassId);
  // The counter is wider than 16 bits so that a range ending at 0xFFFF terminates. An end below
  // the start adds no glyph, but the class has been created by then.
  for (uint32_t glyph = aStart; glyph <= aEnd; ++glyph)
    target.Add(static_cast<GlyphID>(glyph));
}

void TOTClassDef::AddFromGlyphClass(const TGlyphClass& aClass) {
  // The class is appended even when it has no glyphs, so the n-th call after Clear yields class n.
  TOTGlyphClass& target = fClasses.Add();
  for (int32_t i = 0; i < aClass.Glyphs().Count(); ++i)
    target.Add(static_cast<GlyphID>(aClass.Glyphs().Items(i).GlyphIndex()));
}

void TOTClassDef::MoveToClass(GlyphID aGlyph, int32_t aOldClass, int32_t aNewClass) {
  if (aOldClass == aNewClass)
    return;
  TOTGlyphClass& old = fClasses.Items(aOldClass);
  old.Delete(old.IndexOf(aGlyph));
  ForceClass(aNewClass);
  fClasses.Items(aNewClass).Add(aGlyph);
}

namespace {

// Arrays reaching past the end of the table are refused, never read as zeros.
void NeedClassDefBytes(TStream& aStream, int64_t aBytes) {
  if (aBytes > aStream.Size() - aStream.Position())
    throw EOTLFTableReaderException("ClassDef table reaches past the end of the table");
}

} // namespace

void TOTClassDef::LoadFromStream(TStream& aStream) {
  Clear();
  NeedClassDefBytes(aStream, 4);
  const uint16_t format = ReadUInt16BE(aStream);
  if (format == 1) {
    NeedClassDefBytes(aStream, 4);
    const uint16_t start = ReadUInt16BE(aStream);
    const uint16_t count = ReadUInt16BE(aStream);
    NeedClassDefBytes(aStream, 2 * int64_t{count});
    for (uint32_t i = 0; i < count; ++i)
      AddSingle(ReadUInt16BE(aStream), static_cast<GlyphID>(start + i));
  } else if (format == 2) {
    const uint16_t count = ReadUInt16BE(aStream);
    NeedClassDefBytes(aStream, 6 * int64_t{count});
    // As in a Coverage table, the ranges cover each glyph id at most once.
    uint32_t covered = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint16_t start = ReadUInt16BE(aStream);
      const uint16_t end = ReadUInt16BE(aStream);
      // The sum of the range lengths is capped at 65536, which bounds the glyphs added. A reversed
      // range counts as nothing, yet its class value is still read below to keep the stream
      // aligned.
      if (end >= start && (covered += end - start + 1u) > 0x10000u)
        throw EOTLFTableReaderException("ClassDef table ranges overlap");
      AddRange(ReadUInt16BE(aStream), start, end);
    }
  }
}

void TOTClassDef::SaveToStream(TStream& aStream) {
  // Format 1: one class value per glyph from the first to the last listed.
  TMemoryStream format1;
  bool canFormat1 = false;
  {
    rangelist::TGlyphClassList pairs;
    for (int32_t c = 1; c < fClasses.Count(); ++c)
      pairs.AddGlyphList(fClasses.Items(c), c);
    pairs.SortByGlyphId();
    if (pairs.Count() > 0) {
      canFormat1 = true;
      WriteUInt16BE(format1, 1);
      const int32_t first = pairs.Items(0).GlyphId;
      const int32_t last = pairs.Items(pairs.Count() - 1).GlyphId;
      WriteUInt16BE(format1, static_cast<uint32_t>(first));
      WriteUInt16BE(format1, static_cast<uint32_t>(last - first + 1));
      int32_t p = 0;
      // Glyph 5 in class 1 and glyph 8 in class 2 give start 5, count 4 and values 1, 0, 0, 2: 14
      // bytes against 16 in format 2.
      for (int32_t glyph = first; glyph <= last; ++glyph) {
        while (p < pairs.Count() && pairs.Items(p).GlyphId < glyph)
          ++p;
        const bool listed = p < pairs.Count() && pairs.Items(p).GlyphId == glyph;
        WriteUInt16BE(format1, listed ? static_cast<uint32_t>(pairs.Items(p).ClassId) : 0);
      }
    }
  }
  // Format 2: the runs of every class; impossible when two runs overlap.
  TMemoryStream format2;
  bool canFormat2 = true;
  {
    WriteUInt16BE(format2, 2);
    std::vector<TGlyphRangeEntry> runs;
    for (int32_t c = 1; c < fClasses.Count(); ++c) {
      TOTGlyphClass& glyphs = fClasses.Items(c);
      glyphs.SortClass();
      TClassRangeList classRuns;
      classRuns.SetClassId(c);
      classRuns.Assign(glyphs);
      for (int32_t r = 0; r < classRuns.Count(); ++r)
        runs.push_back(classRuns.Items(r));
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TGlyphRangeEntry& a, const TGlyphRangeEntry& b) { return a.StartGlyph < b.StartGlyph; });
    WriteUInt16BE(format2, static_cast<uint32_t>(runs.size()));
    int32_t previousEnd = -1;
    for (const TGlyphRangeEntry& run : runs) {
      // Overlapping runs imply listed glyphs, so format 1 exists and the unfinished format 2 is
      // not chosen.
      if (run.StartGlyph <= previousEnd) {
        canFormat2 = false;
        break;
      }
      WriteUInt16BE(format2, static_cast<uint32_t>(run.StartGlyph));
      WriteUInt16BE(format2, static_cast<uint32_t>(run.EndGlyph));
      WriteUInt16BE(format2, static_cast<uint32_t>(run.Data));
      previousEnd = run.EndGlyph;
    }
  }
  TMemoryStream* chosen = &format2;
  // A tie goes to format 2, and so does a ClassDef with no glyph above class 0, written as zero
  // ranges.
  if (canFormat1 && (!canFormat2 || format1.Size() < format2.Size()))
    chosen = &format1;
  aStream.WriteBuffer(chosen->Memory(), chosen->Size());
}

} // namespace qv::fontengine
