#pragma once
// Test helpers for character maps: the 'cmap' subtables of a font file as
// raw bytes, the fontBuilder fixtures, and what `ttx -t cmap` reads from a
// font, as code -> glyph index per subtable.
#include "fontengine/base/streams.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qv::fontengine::cmaptest {

struct Subtable {
  int Platform = 0;
  int Encoding = 0;
  int Format = 0;
  std::string Bytes;  // from the format field, as long as its length says
};

inline std::vector<Subtable> CmapSubtables(const std::string& aFile, uint32_t aFace = 0) {
  TMemoryStream cmap;
  std::vector<Subtable> out;
  if (!sfnttest::LoadTable(aFile, "cmap", cmap, aFace))
    return out;
  const auto* bytes = cmap.Memory();
  const auto size = static_cast<uint64_t>(cmap.Size());
  cmap.SetPosition(2);
  const uint16_t count = ReadUInt16BE(cmap);
  for (uint16_t i = 0; i < count; ++i) {
    cmap.SetPosition(4 + 8 * i);
    Subtable s;
    s.Platform = ReadUInt16BE(cmap);
    s.Encoding = ReadUInt16BE(cmap);
    const uint32_t offset = ReadUInt32BE(cmap);
    if (offset + uint64_t{8} > size)
      continue;
    cmap.SetPosition(offset);
    s.Format = ReadUInt16BE(cmap);
    uint64_t length = 0;
    if (s.Format <= 6) {
      length = ReadUInt16BE(cmap);
    } else if (s.Format == 14) {
      length = ReadUInt32BE(cmap);
    } else {
      ReadUInt16BE(cmap);
      length = ReadUInt32BE(cmap);
    }
    length = std::min(length, size - offset);
    s.Bytes.assign(reinterpret_cast<const char*>(bytes) + offset, length);
    out.push_back(std::move(s));
  }
  return out;
}

inline Subtable FindSubtable(const std::string& aFile, int aPlatform, int aEncoding, uint32_t aFace = 0) {
  for (Subtable& s : CmapSubtables(aFile, aFace))
    if (s.Platform == aPlatform && s.Encoding == aEncoding)
      return s;
  return {};
}

// The fontBuilder fixtures of make_cmap_fixtures.py, built once per test
// (each test's scratch folder goes with the test).
inline std::string Fixture(const std::string& aName) {
  const std::string dir = qv::testing::ScratchDir("cmap-fixtures").string();
  if (!std::filesystem::exists(dir + "/" + aName))
    qv::testing::RunProgram({"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/make_cmap_fixtures.py", dir});
  return dir + "/" + aName;
}

// The value of attribute aName in one XML line of ttx output.
inline std::string Attribute(const std::string& aLine, const std::string& aName) {
  const size_t at = aLine.find(" " + aName + "=\"");
  if (at == std::string::npos)
    return {};
  const size_t start = at + aName.size() + 3;
  return aLine.substr(start, aLine.find('"', start) - start);
}

using GlyphMap = std::map<int64_t, int32_t>;  // code -> glyph index

// `ttx -t cmap -t GlyphOrder`: per (platform, encoding), the codes it maps
// and their glyph indexes. ttx leaves out codes on glyph 0.
inline std::map<std::pair<int, int>, GlyphMap> TtxCmap(const std::string& aFile) {
  std::istringstream xml(qv::testing::RunProgram(
      {"/usr/bin/python3", "-m", "fontTools.ttx", "-q", "-o", "-", "-t", "GlyphOrder", "-t", "cmap", aFile}));
  std::map<std::string, int32_t> glyphIds;
  std::map<std::pair<int, int>, GlyphMap> out;
  GlyphMap* current = nullptr;
  std::string line;
  while (std::getline(xml, line)) {
    if (line.find("<GlyphID ") != std::string::npos) {
      glyphIds[Attribute(line, "name")] = std::stoi(Attribute(line, "id"));
    } else if (line.find("<cmap_format_") != std::string::npos) {
      current = &out[{std::stoi(Attribute(line, "platformID")), std::stoi(Attribute(line, "platEncID"))}];
    } else if (current && line.find("<map ") != std::string::npos) {
      (*current)[std::stoll(Attribute(line, "code"), nullptr, 16)] = glyphIds.at(Attribute(line, "name"));
    }
  }
  return out;
}

} // namespace qv::fontengine::cmaptest
