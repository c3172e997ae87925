#pragma once
// Test helpers for the variation model: the axes of a real variable font
// read from its fvar and avar tables the way the importer fills them, the
// lines fontTools prints for the same font, and small builders and checks.
#include "fontengine/base/streams.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/tests/sfnt_helpers.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qv::fontengine::vartest {

// The three real variable fonts the variation tests read.
#define QV_KARLA_FONT(var) \
  QV_CORPUS_FILE(var, "fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf")
#define QV_INTER_FONT(var) \
  QV_CORPUS_FILE(var, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf")
#define QV_CANTARELL_FONT(var) \
  QV_CORPUS_FILE(var, "pango1.0-tests", "usr/libexec/installed-tests/pango/fonts/Cantarell-VF.otf")

// The user values of every named instance, one list per instance.
using TInstances = std::vector<std::vector<double>>;

// Appends the fvar axes (tag, extent, hidden flag, name ID), reads one avar
// segment map per axis and numbers the axes; the named instances' user values
// go to aInstances.
inline bool LoadFontAxes(const std::string& aFile, TVariationAxes& aAxes, TInstances* aInstances = nullptr) {
  TMemoryStream fvar;
  if (!sfnttest::LoadTable(aFile, "fvar", fvar))
    return false;
  fvar.SetPosition(4);
  const uint16_t axesOffset = ReadUInt16BE(fvar);
  ReadUInt16BE(fvar);
  const uint16_t axisCount = ReadUInt16BE(fvar), axisSize = ReadUInt16BE(fvar);
  const uint16_t instanceCount = ReadUInt16BE(fvar), instanceSize = ReadUInt16BE(fvar);
  for (uint16_t i = 0; i < axisCount; ++i) {
    fvar.SetPosition(axesOffset + i * axisSize);
    TVariationAxis& axis = aAxes.AddVariationAxis(-1);
    axis.InitByTag(ReadTag(fvar));
    axis.minValue = FixedToDouble(ReadFixedBE(fvar));
    axis.defaultValue = FixedToDouble(ReadFixedBE(fvar));
    axis.maxValue = FixedToDouble(ReadFixedBE(fvar));
    axis.axisHidden = (ReadUInt16BE(fvar) & 1) != 0;
    axis.axisNameID = ReadUInt16BE(fvar);
  }
  for (uint16_t i = 0; aInstances && i < instanceCount; ++i) {
    fvar.SetPosition(axesOffset + axisCount * axisSize + i * instanceSize + 4);
    std::vector<double> user;
    for (uint16_t a = 0; a < axisCount; ++a)
      user.push_back(FixedToDouble(ReadFixedBE(fvar)));
    aInstances->push_back(user);
  }
  TMemoryStream avar;
  if (sfnttest::LoadTable(aFile, "avar", avar)) {
    avar.SetPosition(8);
    for (int32_t i = 0; i < aAxes.Count(); ++i)
      aAxes.Items(i).LoadValueMapsFromStream(avar);
  }
  aAxes.RebuildIds();
  return true;
}

// The lines of variation_reference.py, split into words.
inline std::vector<std::vector<std::string>> ReferenceLines(const std::vector<std::string>& aArgs) {
  std::vector<std::string> args = {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/variation_reference.py"};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  std::istringstream in(qv::testing::RunProgram(args));
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    lines.emplace_back();
    for (std::string w; words >> w;)
      lines.back().push_back(w);
  }
  return lines;
}

inline TVariationAxis& AddAxis(TVariationAxes& aAxes, std::string_view aTag, double aMin, double aDef,
                              double aMax) {
  TVariationAxis& axis = aAxes.AddVariationAxis(-1);
  axis.InitByTag(aTag);
  axis.minValue = aMin;
  axis.defaultValue = aDef;
  axis.maxValue = aMax;
  return axis;
}

inline std::string StreamBytes(TMemoryStream& aStream) {
  return std::string(reinterpret_cast<const char*>(aStream.Memory()), size_t(aStream.Size()));
}

// Every proper prefix of aBytes fails in aLoad with the stream read error.
template <class F>
void ExpectEveryTruncationFails(const std::string& aBytes, F aLoad) {
  for (size_t n = 0; n < aBytes.size(); ++n) {
    TMemoryStream cut;
    cut.WriteBuffer(aBytes.data(), static_cast<int64_t>(n));
    cut.SetPosition(0);
    EXPECT_THROW(aLoad(cut), EReadError) << "the first " << n << " bytes";
  }
}

inline TVarTuple TupleOf(const std::vector<double>& aValues) {
  TVarTuple t;
  for (double v : aValues)
    t.Add(v);
  return t;
}

} // namespace qv::fontengine::vartest
