#pragma once
// The 2-D path that outlines are drawn into: move, line, quadratic and cubic
// curves and close, with single-precision points. The engine draws through
// this interface only; the desktop program implements it over its toolkit's
// path, and TRecordingPathData keeps the commands as they come.
#include "fontengine/base/types.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qv::fontengine {

class TPathData {
public:
  virtual ~TPathData() = default;
  virtual void MoveTo(const TSinglePoint& aPoint) = 0;
  virtual void LineTo(const TSinglePoint& aPoint) = 0;
  virtual void QuadCurveTo(const TSinglePoint& aControl, const TSinglePoint& aEnd) = 0;
  virtual void CurveTo(const TSinglePoint& aControl1, const TSinglePoint& aControl2, const TSinglePoint& aEnd) = 0;
  virtual void ClosePath() = 0;
};

enum TPathCommandKind : uint8_t { pcMoveTo, pcLineTo, pcQuadCurveTo, pcCurveTo, pcClose };

// Up to three points kept in place: a path of a thousand commands is one
// list, not a thousand allocations.
class TPathCommandPoints {
public:
  TPathCommandPoints() = default;
  TPathCommandPoints(std::initializer_list<TSinglePoint> aPoints) {
    for (const TSinglePoint& p : aPoints)
      if (fCount < kCapacity)
        fPoints[fCount++] = p;
  }
  size_t size() const { return fCount; }
  bool empty() const { return fCount == 0; }
  const TSinglePoint& operator[](size_t i) const { return fPoints[i]; }
  const TSinglePoint* begin() const { return fPoints; }
  const TSinglePoint* end() const { return fPoints + fCount; }
  const TSinglePoint& back() const { return fPoints[fCount - 1]; }

private:
  static constexpr uint8_t kCapacity = 3;
  TSinglePoint fPoints[kCapacity];
  uint8_t fCount = 0;
};

struct TPathCommand {
  TPathCommandKind Kind = pcMoveTo;
  // The points the command takes, in order (none for close).
  TPathCommandPoints Points;
};

class TRecordingPathData final : public TPathData {
public:
  void MoveTo(const TSinglePoint& aPoint) override { fCommands.push_back({pcMoveTo, {aPoint}}); }
  void LineTo(const TSinglePoint& aPoint) override { fCommands.push_back({pcLineTo, {aPoint}}); }
  void QuadCurveTo(const TSinglePoint& aControl, const TSinglePoint& aEnd) override {
    fCommands.push_back({pcQuadCurveTo, {aControl, aEnd}});
  }
  void CurveTo(const TSinglePoint& aControl1, const TSinglePoint& aControl2, const TSinglePoint& aEnd) override {
    fCommands.push_back({pcCurveTo, {aControl1, aControl2, aEnd}});
  }
  void ClosePath() override { fCommands.push_back({pcClose, {}}); }

  const std::vector<TPathCommand>& Commands() const { return fCommands; }
  void Clear() { fCommands.clear(); }
  void Reserve(size_t aCommands) { fCommands.reserve(aCommands); }
  // One line per command, "M x y", "L x y", "Q x1 y1 x y", "C ...", "Z", with
  // the shortest decimal form of each number.
  std::string ToText() const;

private:
  std::vector<TPathCommand> fCommands;
};

} // namespace qv::fontengine
