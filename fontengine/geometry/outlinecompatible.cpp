// Making one outline follow another for interpolation: components first
// (order, swapped uses of one glyph, surplus), then contours (order, start
// point, direction).
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"

#include <cmath>
#include <limits>

namespace qv::fontengine {

namespace {

TOutlineComponent* ComponentAt(const TOutlineElements& aList, int32_t aIndex) {
  return aList.ValidIndex(aIndex) ? aList.Items(aIndex).AsComponent() : nullptr;
}

TOutlinePath* PathAt(const TOutlineElements& aList, int32_t aIndex) {
  return aList.ValidIndex(aIndex) ? aList.Items(aIndex).AsPath() : nullptr;
}

double OffsetDistance(const TOutlineComponent& a, const TOutlineComponent& b) {
  return std::hypot(a.Component().offsetX - b.Component().offsetX, a.Component().offsetY - b.Component().offsetY);
}

bool SameGlyph(const TOutlineComponent& a, const TOutlineComponent& b) {
  return a.Component().GetGlyph() == b.Component().GetGlyph();
}

void MatchComponents(TOutlineElements& M, TOutlineElements& S) {
  // Order: the same glyph's component at the same index, or a copy of the main one.
  for (int32_t i = 0; i < M.Count(); ++i) {
    const TOutlineComponent* m = ComponentAt(M, i);
    if (!m)
      continue;
    int32_t found = -1;
    for (int32_t j = i; j < S.Count() && found < 0; ++j) {
      const TOutlineComponent* s = ComponentAt(S, j);
      if (!s || !SameGlyph(*m, *s))
        continue;
      // One already in its place for another use of the main outline stays there.
      const TOutlineComponent* mj = j != i ? ComponentAt(M, j) : nullptr;
      if (mj && SameGlyph(*mj, *s))
        continue;
      found = j;
    }
    if (found >= 0)
      S.Move(found, i);
    else
      S.InsertComponent(std::min(i, S.Count())).Component().AssignEx(m->Component());
  }
  // Swaps: two uses of one glyph placed the other way round.
  for (int32_t i = 0; i < M.Count(); ++i) {
    const TOutlineComponent* mi = ComponentAt(M, i);
    const TOutlineComponent* si = ComponentAt(S, i);
    if (!mi || !si)
      continue;
    int32_t best = -1;
    double bestScore = -1;
    for (int32_t j = i + 1; j < S.Count(); ++j) {
      const TOutlineComponent* sj = ComponentAt(S, j);
      if (!sj)
        continue;
      const double dii = OffsetDistance(*mi, *si), dij = OffsetDistance(*mi, *sj);
      double score = -1;
      if (j < M.Count()) {
        const TOutlineComponent* mj = ComponentAt(M, j);
        if (!mj || !SameGlyph(*mi, *mj))
          continue;
        const double dji = OffsetDistance(*mj, *si);
        if (dii > 2 * dij && dii > 2 * dji)
          score = dij + dji;
      } else if (dii > 2 * dij) {
        score = dii + dij;
      }
      if (score >= 0 && score > bestScore) {
        best = j;
        bestScore = score;
      }
    }
    if (best >= 0)
      S.Move(i, best);
  }
  // Surplus: components beyond the main outline's count go; paths stay.
  int32_t components = 0;
  for (int32_t i = 0; i < M.Count(); ++i)
    components += ComponentAt(M, i) ? 1 : 0;
  S.ClearMarks();
  int32_t seen = 0;
  bool surplus = false;
  for (int32_t i = 0; i < S.Count(); ++i)
    if (TOutlineComponent* s = ComponentAt(S, i); s && ++seen > components) {
      s->MarkForDeletion();
      surplus = true;
    }
  if (surplus)
    S.DeleteMarkedElements();
}

void MatchContours(TOutlineElements& M, TOutlineElements& S) {
  constexpr int kMaxPasses = 6;
  constexpr double kScoreTie = 1e-6;
  for (int32_t i = 0; i < M.Count() && i < S.Count(); ++i) {
    TComparedContours chosen;
    chosen.Valid = false;
    bool exchanged = true;
    for (int pass = 0; pass < kMaxPasses && exchanged; ++pass) {
      exchanged = false;
      const TOutlinePath* mp = PathAt(M, i);
      const TOutlinePath* sp = PathAt(S, i);
      if (!mp || !sp)
        break;
      const TContour& m = mp->Contour();
      const TContour& s = sp->Contour();
      const TComparedContours c = m.CompareEx(s);
      chosen = c;
      int32_t candidate = -1;
      double toBeat = std::numeric_limits<double>::infinity();
      for (int32_t j = i + 1; j < S.Count(); ++j) {
        const TOutlinePath* tp = PathAt(S, j);
        if (!tp)
          continue;
        const TContour& t = tp->Contour();
        const TComparedContours k = m.CompareEx(t);
        if (!k.Valid)
          continue;
        if (!c.Valid) {
          // No match in place: the best-matching shape, of equal ones the
          // nearest (taking merely the first could take a twin of the right
          // contour from elsewhere in the glyph, which no later pass undoes).
          const double d = PointDistance(m.CalcCenter(), t.CalcCenter());
          if (candidate < 0 || k.Score < chosen.Score - kScoreTie ||
              (k.Score < chosen.Score + kScoreTie && d < toBeat)) {
            candidate = j;
            chosen = k;
            toBeat = d;
          }
          continue;
        }
        if (j >= M.Count()) {
          if (candidate < 0 && k.Score < 2 * c.Score) {
            candidate = j;
            chosen = k;
          }
          continue;
        }
        const TOutlinePath* m2p = PathAt(M, j);
        if (!m2p)
          continue;
        const TContour& m2 = m2p->Contour();
        const TComparedContours c3 = m2.CompareEx(s), c4 = m2.CompareEx(t);
        // Contours of one shape (the dots of a diaeresis, the rings of a
        // percent sign) score alike wherever they stand: a tie still goes on
        // to the distances, which tell their places apart.
        if (!c3.Valid || !c4.Valid || !(k.Score + c3.Score < 2 * (c.Score + c4.Score) + kScoreTie))
          continue;
        const TCoordinatePoint r1 = MidPoint(m.CalcCenter(), m2.CalcCenter());
        const TCoordinatePoint r2 = MidPoint(s.CalcCenter(), t.CalcCenter());
        const double dms = m.ContourPairDistance(s, c, r1, r2), dm2t = m2.ContourPairDistance(t, c4, r1, r2);
        const double dmt = m.ContourPairDistance(t, k, r1, r2), dm2s = m2.ContourPairDistance(s, c3, r1, r2);
        const double x = (dmt + dm2s) / 2;
        if (dms > x && x < dm2t && (candidate < 0 || dmt < toBeat)) {
          candidate = j;
          chosen = k;
          toBeat = dmt;
        }
      }
      if (candidate >= 0) {
        S.Move(candidate, i);
        S.Move(i + 1, candidate);
        exchanged = true;
      }
    }
    if (!chosen.Valid)
      continue;
    if (TOutlinePath* sp = PathAt(S, i)) {
      TContour& s = sp->Contour();
      if (chosen.StartIndex != 0)
        s.SetFirstPoint(chosen.StartIndex);
      if (!chosen.SameDirection)
        s.ChangeDirection();
    }
  }
}

} // namespace

void TOutlineElements::PerformMakeCompatible(TOutlineElements& aMainElements) {
  MatchComponents(aMainElements, *this);
  MatchContours(aMainElements, *this);
  Changed();
}

} // namespace qv::fontengine
