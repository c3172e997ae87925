#pragma once
// Test helpers for PostScript outlines: what fontTools' RecordingPen draws
// for every glyph of a font (cff_reference.py), and the same glyphs as the
// engine decodes them, in one comparable form.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/points.h"
#include "testing/run_program.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace qv::fontengine::cfftest {

struct TRefPoint {
  double X = 0, Y = 0;
  bool On = true;
};

struct TRefGlyph {
  int Id = 0;  // glyph id
  std::string Name;
  std::vector<std::vector<TRefPoint>> Contours;
  std::vector<std::string> Components;  // by glyph name
};

// What cff_reference.py printed; aGlyphCount receives its "count" line.
inline std::vector<TRefGlyph> ParseReferenceGlyphs(const std::string& aText, int* aGlyphCount = nullptr) {
  std::istringstream in(aText);
  std::vector<TRefGlyph> glyphs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    if (line.rfind("count ", 0) == 0) {
      std::string word;
      int count = 0;
      l >> word >> count;
      if (aGlyphCount)
        *aGlyphCount = count;
    } else if (line.rfind("G ", 0) == 0) {
      std::string g;
      int count = 0;
      TRefGlyph glyph;
      l >> g >> glyph.Id >> glyph.Name >> count;
      glyphs.push_back(std::move(glyph));
    } else if (line.rfind("component ", 0) == 0) {
      std::string word, name;
      l >> word >> name;
      glyphs.back().Components.push_back(name);
    } else {
      int n = 0;
      l >> n;
      std::vector<TRefPoint> c(static_cast<size_t>(n));
      for (auto& p : c) {
        int on = 0;
        l >> p.X >> p.Y >> on;
        p.On = on != 0;
      }
      glyphs.back().Contours.push_back(std::move(c));
    }
  }
  return glyphs;
}

inline std::vector<TRefGlyph> ReferenceGlyphs(const std::string& aFont, int aFace, bool aDropClosing,
                                              const std::string& aLocation = {}, bool aUserLocation = false) {
  std::vector<std::string> args = {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/cff_reference.py", aFont,
                                   "--face", std::to_string(aFace)};
  if (aDropClosing)
    args.push_back("--drop-closing");
  if (!aLocation.empty())
    args.insert(args.end(), {aUserLocation ? "--user-location" : "--location", aLocation});
  return ParseReferenceGlyphs(qv::testing::RunProgram(args));
}

// Every aEvery-th glyph of a CFF font, its last one and the first glyph of
// every run of one font dict, closing points dropped; aGlyphCount receives
// the font's glyph count as fontTools reads it.
inline std::vector<TRefGlyph> SampledReferenceGlyphs(const std::string& aFont, int aFace, int aEvery,
                                                     int& aGlyphCount) {
  aGlyphCount = -1;
  return ParseReferenceGlyphs(
      qv::testing::RunProgram({"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/cff_reference.py", aFont, "--face",
                               std::to_string(aFace), "--drop-closing", "--sample", std::to_string(aEvery)}),
      &aGlyphCount);
}

// "" when the paths of aOutline equal aRef within aTolerance, else the first difference.
inline std::string CompareOutline(const TOutlineElements& aOutline, const TRefGlyph& aRef, double aTolerance) {
  std::vector<const TContour*> contours;
  for (const auto& e : aOutline)
    if (auto* path = dynamic_cast<const TOutlinePath*>(e.get()))
      contours.push_back(&path->Contour());
  if (contours.size() != aRef.Contours.size())
    return "contours " + std::to_string(contours.size()) + " != " + std::to_string(aRef.Contours.size());
  for (size_t c = 0; c < contours.size(); ++c) {
    const TContour& ours = *contours[c];
    const auto& ref = aRef.Contours[c];
    if (ours.Count() != static_cast<int32_t>(ref.size()))
      return "contour " + std::to_string(c) + " points " + std::to_string(ours.Count()) + " != " +
             std::to_string(ref.size());
    for (int32_t i = 0; i < ours.Count(); ++i) {
      const TTrueTypePoint& p = *ours[i];
      const TRefPoint& r = ref[static_cast<size_t>(i)];
      if (p.OnCurve != r.On || std::fabs(p.Coordinate.X - r.X) > aTolerance ||
          std::fabs(p.Coordinate.Y - r.Y) > aTolerance) {
        std::ostringstream out;
        out << "contour " << c << " point " << i << ": (" << p.Coordinate.X << ", " << p.Coordinate.Y << ", "
            << p.OnCurve << ") != (" << r.X << ", " << r.Y << ", " << r.On << ")";
        return out.str();
      }
    }
  }
  return "";
}

} // namespace qv::fontengine::cfftest
