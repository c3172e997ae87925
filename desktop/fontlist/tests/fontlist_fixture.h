/*
 * Turns plain font descriptions into the two serialized tables the font list reads and parses them
 * back, so tests exercise the real deserializers rather than hand-built rows. StaticBlob and
 * DynamicBlob write a column count, a row count, the column names and then the values row by row;
 * StaticSet and DynamicSet parse those bytes. TestView keeps one set of either kind from the same
 * fonts. CorpusFaces fills the same descriptions from real font files by running a Python script
 * and splitting its tab-separated output.
 */
#pragma once
// Views for the font list's tests: fonts described field by field, written
// in the service's wire forms (the static set as the result-set blob, the
// dynamic set as its eleven values per row) and read back as the list
// receives them.
#include "desktop/fontlist/nodedata.h"
#include "foundation/utils/serialization.h"
#include "service/db/virtualset.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <map>
#include <sstream>

#include <memory>
#include <string>
#include <vector>

namespace qv::desktop::testing {

// The defaults describe a loaded, available, ungrouped regular face, so a test sets just the
// fields it is about. Flags are the strings "Y" and "N" because they are written to the blob as
// text.
struct TestFont {
  int Id = 1;
  int Type = 2;
  int FamilyId = 1;
  std::string Family = "Family";
  std::string Style = "Regular";
  std::string Full;  // empty: family and style
  std::string Regular = "Y", Italic = "N", Symbol = "N", Mono = "N";
  int Embedding = 0, Glyphs = 100, Chars = 90, Width = 5, Weight = 400, Version = 1000;
  int Created = 1600000000, Inserted = 1600000000, Modified = 1600000000, Size = 12345;
  std::string Variation = "N", Kerning = "N", Features = "N";
  int Classification = 2;
  std::string Sample;
  // The dynamic row.
  int Collection = -1;
  std::string Available = "Y", Installed = "N", Loaded = "Y";
  int FoundryId = 0;
  std::string Foundry;
  int Rating = 0;
  std::string Grouped = "N", Tags, Comment;

  std::string FullName() const { return Full.empty() ? Family + " " + Style : Full; }
};

// The values carry no names of their own: their order in the row loop must match kColumns, and the
// 26 written first must match both. A new column means changing all three places.
inline std::string StaticBlob(const std::vector<TestFont>& aFonts) {
  static const char* const kColumns[] = {
      "font_id", "fonttype_id", "fullfontname", "family_id", "family", "style", "regular", "italic", "symbol",
      "monospaced", "embedding", "glyphs", "chars", "width", "weight", "version", "created", "inserted",
      "modified", "original_size", "variation", "kerning", "features", "classification", "color", "sampletext"};
  TBinarySerializer w;
  w.WriteInteger(26);
  w.WriteInteger(static_cast<int>(aFonts.size()));
  for (const char* column : kColumns)
    w.WriteString(std::string_view(column));
  for (const TestFont& f : aFonts) {
    w.WriteInteger(f.Id);
    w.WriteInteger(f.Type);
    // FullName returns a temporary string, which lives until the end of this statement, so the
    // view stays valid during the call.
    w.WriteString(std::string_view(f.FullName()));
    w.WriteInteger(f.FamilyId);
    w.WriteString(std::string_view(f.Family));
    w.WriteString(std::string_view(f.Style));
    for (const std::string* flag : {&f.Regular, &f.Italic, &f.Symbol, &f.Mono})
      w.WriteString(std::string_view(*flag));
    for (int value : {f.Embedding, f.Glyphs, f.Chars, f.Width, f.Weight, f.Version, f.Created, f.Inserted,
                      f.Modified, f.Size})
      w.WriteInteger(value);
    for (const std::string* flag : {&f.Variation, &f.Kerning, &f.Features})
      w.WriteString(std::string_view(*flag));
    w.WriteInteger(f.Classification);
    // Fills the "color" column, for which TestFont has no field. Without this null the sample text
    // would land one column too early.
    w.WriteNull();
    w.WriteString(std::string_view(f.Sample));
  }
  return w.AsRawByteString();
}

// The same layout as StaticBlob with 11 columns; count, names and row values have to change
// together here too.
inline std::string DynamicBlob(const std::vector<TestFont>& aFonts) {
  static const char* const kColumns[] = {"font_id", "collection_id", "available", "installed", "loaded", "foundry_id",
                                         "foundry", "rating", "grouped", "tags", "comment"};
  TBinarySerializer w;
  w.WriteInteger(11);
  w.WriteInteger(static_cast<int>(aFonts.size()));
  for (const char* column : kColumns)
    w.WriteString(std::string_view(column));
  for (const TestFont& f : aFonts) {
    w.WriteInteger(f.Id);
    w.WriteInteger(f.Collection);
    w.WriteString(std::string_view(f.Available));
    w.WriteString(std::string_view(f.Installed));
    w.WriteString(std::string_view(f.Loaded));
    w.WriteInteger(f.FoundryId);
    w.WriteString(std::string_view(f.Foundry));
    w.WriteInteger(f.Rating);
    w.WriteString(std::string_view(f.Grouped));
    w.WriteString(std::string_view(f.Tags));
    w.WriteString(std::string_view(f.Comment));
  }
  return w.AsRawByteString();
}

// Returns null when the blob does not parse.
inline std::unique_ptr<TVirtualResultSet> StaticSet(const std::vector<TestFont>& aFonts) {
  auto set = std::make_unique<TVirtualResultSet>();
  const std::string blob = StaticBlob(aFonts);
  if (!set->DeSerialize(blob.data(), blob.size()))
    return nullptr;
  return set;
}

inline std::unique_ptr<TFontInfoSet> DynamicSet(const std::vector<TestFont>& aFonts) {
  auto set = std::make_unique<TFontInfoSet>();
  const std::string blob = DynamicBlob(aFonts);
  set->DeSerialize(blob.data(), blob.size());
  return set;
}

// Both sets of a view, kept together for tests that read rows directly.
struct TestView {
  // Both sets come from one vector, written in the same order.
  explicit TestView(const std::vector<TestFont>& aFonts) : Static(StaticSet(aFonts)), Dynamic(DynamicSet(aFonts)) {}
  // Dereferences Static unchecked, so the static blob must have parsed.
  TDBRow* Row(int aIndex) const { return Static->Row(aIndex); }
  TFontInfoRow* Info(int aIndex) const { return Dynamic->Items(aIndex); }
  std::unique_ptr<TVirtualResultSet> Static;
  std::unique_ptr<TFontInfoSet> Dynamic;
};

// Every OpenType face of the corpus as the service's font reader records it
// (type, weight, width, glyphs, variation, names; family ids by family
// name), with the texts fontTools' reading of it must show (Type, Weight,
// Width, Glyphs, "file:index" first). Empty without the corpus.
struct CorpusFace {
  TestFont Font;
  std::vector<std::string> Expected;
  std::string File;
};

inline std::vector<CorpusFace> CorpusFaces() {
  std::vector<CorpusFace> faces;
  const std::filesystem::path corpus = qv::testing::CorpusDir();
  if (!std::filesystem::exists(corpus / "fonts-dejavu-core"))
    return faces;
  const std::string table = qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTLIST_TESTS_DIR "/corpus_columns.py", QV_FONTDUMP_EXE, corpus.string()});
  std::istringstream lines(table);
  std::map<std::string, int> families;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');)
      fields.push_back(field);
    // getline yields no field after a final tab, so a line whose last column is empty counts 14
    // fields and is skipped as well.
    if (fields.size() != 15)
      continue;
    CorpusFace face;
    TestFont& f = face.Font;
    // Numbered by accepted faces: the first gets 1, and skipped lines leave no gaps.
    f.Id = static_cast<int>(faces.size()) + 1;
    // stoi throws on text that is not a number, so a malformed column stops the test instead of
    // passing as 0.
    f.Type = std::stoi(fields[2]);
    f.Weight = std::stoi(fields[3]);
    f.Width = std::stoi(fields[4]);
    f.Glyphs = std::stoi(fields[5]);
    f.Variation = fields[6];
    f.Family = fields[11];
    f.Style = fields[12];
    f.Full = fields[13];
    f.Italic = fields[14];
    // The size is read before the insertion, so new families get 1, 2, 3 and so on, while a known
    // name keeps the id it already has.
    f.FamilyId = families.emplace(f.Family, static_cast<int>(families.size()) + 1).first->second;
    face.Expected = {fields[0] + ":" + fields[1], fields[7], fields[8], fields[9], fields[10]};
    face.File = fields[0];
    faces.push_back(std::move(face));
  }
  return faces;
}

} // namespace qv::desktop::testing
