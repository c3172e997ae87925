#pragma once
// The contours of one outline taken apart from its elements: an owning,
// ordered list of contours that gives bounding boxes of several kinds,
// skewed boxes for slanted metrics, interpolation compatibility, conversion
// to one curve kind, transformation, nesting order and one SVG path element.
#include "fontengine/base/types.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/contourpairs.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

struct TBoundingRects {
  TDoubleRect BoundingBoxPoint;
  TDoubleRect BoundingBoxInk;
  TDoubleRect BoundingBoxOn;
  TDoubleRect BoundingBoxRevSlanted;
  void Init() { *this = {}; }
};

class TOutlineContours {
public:
  // A list that does not own its contours refers to contours kept elsewhere
  // (the contour cache of an element list).
  explicit TOutlineContours(bool aOwnsObjects = true) : fOwnsObjects(aOwnsObjects) {}
  TOutlineContours(const TOutlineContours&) = delete;
  TOutlineContours& operator=(const TOutlineContours&) = delete;

  // --- List ---
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TContour* Items(int32_t aIndex) const;
  TContour* operator[](int32_t aIndex) const { return Items(aIndex); }
  bool OwnsObjects() const { return fOwnsObjects; }
  // Owning lists only.
  TContour* Add(std::unique_ptr<TContour> aContour);
  // Lists that do not own their contours only.
  TContour* AddReference(TContour& aContour);
  void Delete(int32_t aIndex);
  void Move(int32_t aCurIndex, int32_t aNewIndex);
  void Clear() { fItems.clear(); }
  int32_t IndexOf(const TContour* aContour) const;

  TContour* AddDuplicateFrom(const TContour& aSource);
  void AddContours(const TOutlineContours& aOutlineContours);
  void Assign(const TOutlineContours& Source);

  // --- Compatibility for interpolation ---
  TInterpolationIssues Compatible(const TOutlineContours& aOutlineContours) const;
  // Expects the same contour count; leaves the recommendations on this set's contours.
  TInterpolationIssuesExtended CompatibleExtended(const TOutlineContours& aOutlineContours);

  // --- Curve kind and transformation ---
  bool AllBezierCurves(TBezierCurve aValue) const;
  void SetAllBezierCurves(TBezierCurve aBezierCurve, double aTolerance);
  void TransMatrix(const TCM& aTransformationMatrix);

  // --- Boxes (a union over no contour is the zero box) ---
  TDoubleRect CalculateGlyfBoundingBox(int32_t ContourIndex) const;
  TDoubleRect CalculateVisualBoundingBox(int32_t ContourIndex) const;
  TDoubleRect VisualBoundingBoxSkewed(int32_t aIndex, const TSkewRecord& aSkewRecord) const;
  TDoubleRect CalculateContourGlyfBoundings() const;
  // Contours of at least 2 points.
  TDoubleRect CalculateContourVisualBoundings() const;
  TDoubleRect CalculateContourOnBoundings() const;
  // Contours of more than 2 points, skewed about the origin by aAngle (radians) on X.
  TDoubleRect CalculateContourRevSlantedBoundings(double aAngle) const;
  // aAngle in degrees.
  TBoundingRects CalcBoundings(double aAngle) const;
  // aIndex = aCount = 0 means the whole set; false for a bad range or when
  // no contour of it has more than 2 points.
  bool VisualBoundingBoxRange(TDoubleRect& aBoundingBox, int32_t aIndex, int32_t aCount) const;
  bool VisualBoundingBoxRangeSkewed(TDoubleRect& aBoundingBox, int32_t aIndex, int32_t aCount, double aAngleX) const;

  // --- Nesting ---
  // Outermost contours first, innermost last.
  void OrderBySVG();
  // Containment and crossing relations of every two contours; the indexes of
  // overlapping contours go to aOverlapping when given.
  void FindContourPairs(TContourPairs& aContourPairs, std::vector<int32_t>* aOverlapping = nullptr) const;

  // --- Repairs and measures ---
  // TContour::RemoveRedundantPoints on every contour; true when any changed.
  bool RemoveRedundantPoints(bool AllowOnCurveDiagonals, bool AllowOffCurveDiagonals,
                             double TheMaximumRedundantOnCurvePointDistance,
                             double TheMaximumRedundantOffCurvePointDistance);
  // The smallest distance between contour aIndex and any other contour of
  // the set (TContour::DistanceBetweenContours); -1 when there is none.
  double CalculateMinDistanceBetweenContours(int32_t aIndex) const;

  // --- Text ---
  std::string ToPath(bool aSingleLine, std::string_view aFill) const;

private:
  template <class Box>
  bool RangeUnion(TDoubleRect& aBoundingBox, int32_t aIndex, int32_t aCount, Box aBox) const;

  // Frees the contour only when the list owns it.
  struct TContourRelease {
    bool Owns = true;
    void operator()(TContour* aContour) const {
      if (Owns)
        delete aContour;
    }
  };
  using TContourHolder = std::unique_ptr<TContour, TContourRelease>;

  bool fOwnsObjects = true;
  std::vector<TContourHolder> fItems;
};

} // namespace qv::fontengine
