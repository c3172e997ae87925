#pragma once
// A small font model for the outline element tests: glyphs that own one
// outline (an element list whose owner is the glyph), a font that finds them
// by index and name, and the glyphs of a real font as glyph_elements.py
// exports them, with what fontTools' RecordingPen and
// DecomposingRecordingPen draw of each.
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/pathdata.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine::testing {

class TTestFont;

class TTestGlyph : public TOutlineGlyph, public TOutlineOwner {
public:
  TTestGlyph(TTestFont& aFont, std::string aName, int32_t aIndex);

  TOutlineElements& Outline() { return *fOutline; }

  std::string GlyphName() const override { return fName; }
  int32_t GlyphIndex() const override { return fIndex; }
  TOutlineFont& FontContainer() override;
  std::unique_ptr<TOutlineInstance> InstanceNeededEx(TBaseLayer* aBaseLayer) override;
  TOutlineElements* MainOutline() override { return fOutline.get(); }
  bool UsesGlyph(int32_t aGlyphIndex) override { return MainOutlineUsesGlyph(aGlyphIndex); }
  bool MainOutlineUsesGlyph(int32_t aGlyphIndex) override;
  bool HasChangedDependancy() override { return ChangedDependancy; }
  TGlyphContainerStates HasChangingDependancy() override { return States; }
  bool HasMemberChanges() override { return MemberChanges; }
  double HorDiff() override { return HorizontalShift; }
  bool AutoAttach() override { return AutoAttached; }
  void DoPositionGlyphMembers() override { ++PositionCalls; }
  int32_t PreferredCodePoint() override { return CodePoint; }
  bool MarkedUsedBy() const override { return UsedBy; }

  TOutlineGlyph& OwnerGlyph() override { return *this; }
  TBaseLayer* GetBaseLayer() override { return nullptr; }

  bool ChangedDependancy = false;
  TGlyphContainerStates States;
  bool MemberChanges = false;
  double HorizontalShift = 0;
  bool AutoAttached = false;
  int PositionCalls = 0;
  int32_t CodePoint = -1;
  bool UsedBy = false;
  // Instances handed out so far.
  int Instances = 0;

private:
  TTestFont& fFont;
  std::string fName;
  int32_t fIndex;
  std::unique_ptr<TOutlineElements> fOutline;
  bool fChecking = false;
};

class TTestFont : public TOutlineFont {
public:
  TTestGlyph& AddGlyph(const std::string& aName);
  int32_t Count() const { return static_cast<int32_t>(fGlyphs.size()); }
  TTestGlyph& operator[](int32_t aIndex) { return *fGlyphs.at(size_t(aIndex)); }

  bool ValidGlyphId(int32_t aGlyphIndex) const override { return aGlyphIndex >= 0 && aGlyphIndex < Count(); }
  TOutlineGlyph& Glyph(int32_t aGlyphIndex) override;
  TOutlineGlyph* GlyphByName(std::string_view aName) override;
  TTestGlyph* Find(std::string_view aName);

private:
  std::vector<std::unique_ptr<TTestGlyph>> fGlyphs;
  std::map<std::string, int32_t, std::less<>> fByName;
};

// One pen operation as fontTools records it.
struct TPenOperation {
  enum TCode : uint8_t { MoveTo, LineTo, QCurveTo, CurveTo, ClosePath, EndPath, AddComponent };
  TCode Code = MoveTo;
  std::vector<TCoordinatePoint> Points;
  bool NoneLast = false;   // qCurveTo of off-curve points only
  int32_t GlyphIndex = 0;  // addComponent
  TCM Matrix{};            // addComponent
};

struct TExportedFont {
  TTestFont Font;
  // Per glyph: RecordingPen and DecomposingRecordingPen.
  std::vector<std::vector<TPenOperation>> Plain;
  std::vector<std::vector<TPenOperation>> Decomposed;
};

// Runs glyph_elements.py export into aOutFile and builds the font; the
// components are bound by InitCompositeConnections.
std::unique_ptr<TExportedFont> ExportGlyphElements(const std::filesystem::path& aFont,
                                                    const std::filesystem::path& aOutFile, int aLimit = 0);
// A drawing as closed loops of segments (each its start, controls and end),
// implied quadratic on-curve points made explicit and lines of no length
// left out, so that drawings of one outline compare whatever their start.
using TCanonicalContour = std::vector<std::vector<TCoordinatePoint>>;
std::vector<TCanonicalContour> CanonicalFromPen(const std::vector<TPenOperation>& aOperations);
// aReversed: the drawing runs backwards (quadratic contours).
std::vector<TCanonicalContour> CanonicalFromPath(const TRecordingPathData& aPath, bool aReversed);
// Contour by contour, each loop from any start, points within aTolerance.
bool SameDrawing(const std::vector<TCanonicalContour>& a, const std::vector<TCanonicalContour>& b, double aTolerance,
                 std::string& aWhy);

// The bytes that aSave(stream) writes into a fresh memory stream.
template <class Save>
std::string Saved(Save aSave) {
  TMemoryStream s;
  aSave(s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

// Runs glyph_elements.py with the arguments; its exit code, output in aOutput.
int RunGlyphElementsScript(const std::vector<std::string>& aArguments, std::string& aOutput);

} // namespace qv::fontengine::testing
