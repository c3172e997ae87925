#pragma once
// Small font models for the layer tests: a font with axes and masters, and
// glyphs whose master layers are squares of a given size.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variationaxis.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine::layertest {

inline TVarTuple Tuple(std::initializer_list<double> aValues) {
  TVarTuple t;
  for (double v : aValues)
    t.Add(v);
  return t;
}

// A font with aAxes axes (tags a000, a001, ...; user range 0..1000, default
// 0) whose default master stands at the origin.
inline std::unique_ptr<TFontContainer> MakeFont(int aAxes) {
  auto font = std::make_unique<TFontContainer>();
  TVarTuple origin;
  for (int i = 0; i < aAxes; ++i) {
    TVariationAxis& axis = font->VariationAxes().AddVariationAxis(-1);
    axis.InitByTag("a00" + std::to_string(i));
    axis.minValue = 0;
    axis.defaultValue = 0;
    axis.maxValue = 1000;
    origin.Add(0);
  }
  font->VariationAxes().RebuildIds();
  font->FontMasters().DefaultMaster()->SetTuple(origin);
  return font;
}

// A closed quadratic contour of on-curve points.
inline void AddPolygon(TOutlineBase& aOutline, const std::vector<TCoordinatePoint>& aPoints) {
  auto contour = std::make_unique<TContour>(bcQuadraticTTF);
  for (const TCoordinatePoint& p : aPoints)
    contour->AddNewPointDouble(p.X, p.Y, true);
  aOutline.Elements().AddPath(std::move(contour));
}

// The square (x0, 0) .. (x0 + aSize, aSize).
inline void AddSquare(TOutlineBase& aOutline, double aSize, double x0 = 0) {
  AddPolygon(aOutline, {{x0, 0}, {x0, aSize}, {x0 + aSize, aSize}, {x0 + aSize, 0}});
}

// A layer for aMaster holding a square of aSize and the advance aAdvance.
inline TGlyphLayerMaster& AddSquareLayer(TGlyphContainer& aGlyph, TFontMaster& aMaster, double aSize,
                                         double aAdvance) {
  TGlyphLayerMaster& layer = aGlyph.Layers().AddMaster(aMaster);
  AddSquare(layer.Outline(), aSize);
  layer.Metrics().InitAW(aAdvance);
  return layer;
}

inline std::vector<TCoordinatePoint> Points(TOutlineBase& aOutline) {
  std::vector<TCoordinatePoint> points;
  TOutlineContours& contours = aOutline.Elements().OutlineContours();
  for (int32_t c = 0; c < contours.Count(); ++c)
    for (int32_t i = 0; i < contours[c]->Count(); ++i)
      points.push_back(contours[c]->Items(i)->Coordinate);
  return points;
}

} // namespace qv::fontengine::layertest
