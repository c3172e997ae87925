/*
 * Gives font code a common vocabulary of plain records, enumerations and free functions, with
 * small sets that pack enumeration members into one 64-bit word. The records are aggregates whose
 * fields have start values, and most functions take their input by value or const reference and
 * return a new result. The matrix builders, the Set and Init functions and a few others change the
 * record passed to them instead. Fixed-point numbers travel in two forms, a 32-bit pattern and a
 * pair of halves, which convert into each other without loss. Order matters with matrices: each
 * builder multiplies onto what the matrix already holds, so it must start from a filled one.
 */
#pragma once
// Value types of the font engine and the pure functions that compute with
// them: tolerant comparisons, points, rectangles and affine matrices, the sfnt
// number formats (16.16 Fixed, 2.14), tags, bit and range helpers, OS/2
// classes, sfnt dates, and the engine's exception class.
//
// Coordinates are font units held as doubles with Y pointing up, so in a
// rectangle `Top` holds the smaller Y and `Bottom` the larger one. "Rounded"
// means RoundToInt: nearest integer, halves to the even neighbour.
#include "foundation/rtl/exception.h"
#include "foundation/rtl/varrec.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::fontengine {

QV_DECLARE_EXCEPTION(FontException, Exception);

// Code after a call is treated as unreachable, so callers need no dummy return. The definitions
// must throw on every path, because returning from a [[noreturn]] function is undefined behaviour.
[[noreturn]] void RaiseFontException(std::string_view aMessage);
[[noreturn]] void RaiseFontExceptionFmt(std::string_view aFormat, TVarArgs aArgs);
// The engine's warning hook; keeps nothing.
inline void FontWarningFmt(std::string_view, TVarArgs) {}

// A small set over an enumeration with at most 64 members (ordinal = bit).
template <class E>
class TEnumSet {
public:
  constexpr TEnumSet() = default;
  // Listing a member twice does no harm, as Include ORs the same bit again. For example {afLocked,
  // afInherited} has ordinals 0 and 2 and gives the bits 1 + 4 = 5.
  constexpr TEnumSet(std::initializer_list<E> aItems) {
    for (E e : aItems)
      Include(e);
  }
  // The ordinal is used as a shift count with no check, so it must be below 64; a larger count is
  // undefined behaviour. The same holds for Include and Exclude.
  constexpr bool Contains(E e) const { return (fBits >> static_cast<unsigned>(e)) & 1u; }
  // The one being shifted is 64 bits wide on purpose: a plain int 1 could not reach the ordinals
  // from 32 upwards.
  constexpr void Include(E e) { fBits |= uint64_t{1} << static_cast<unsigned>(e); }
  // Removing a member that is not in the set leaves the set as it was.
  constexpr void Exclude(E e) { fBits &= ~(uint64_t{1} << static_cast<unsigned>(e)); }
  constexpr bool Empty() const { return fBits == 0; }
  constexpr void Clear() { fBits = 0; }
  // The word depends on the order of the enumerators, so inserting or moving one changes the
  // meaning of any value kept outside the program.
  constexpr uint64_t Bits() const { return fBits; }
  // Takes the word as it is, without masking. A bit beyond the last enumerator stays in the set,
  // makes Empty false and counts in the equality test.
  static constexpr TEnumSet FromBits(uint64_t aBits) {
    TEnumSet s;
    s.fBits = aBits;
    return s;
  }
  constexpr bool operator==(const TEnumSet&) const = default;

private:
  uint64_t fBits = 0;
};

// --- Records ---------------------------------------------------------------

struct TCoordinatePoint {
  double X = 0;
  double Y = 0;
  // Exact comparison of both doubles, so results of different calculations rarely match here;
  // SamePoint belongs to the tolerant comparisons.
  constexpr bool operator==(const TCoordinatePoint&) const = default;
};

struct TIntPoint {
  int32_t X = 0;
  int32_t Y = 0;
  constexpr bool operator==(const TIntPoint&) const = default;
};

struct TIntRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  constexpr bool operator==(const TIntRect&) const = default;
};

// A float holds whole numbers exactly only up to 16777216 and keeps about seven digits, so
// converting a TCoordinatePoint to this type can lose precision.
struct TSinglePoint {
  float X = 0;
  float Y = 0;
};

// A default rectangle is the single point (0, 0), and there is no separate mark for "empty".
// Nothing in the type enforces Left <= Right or Top <= Bottom.
struct TDoubleRect {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;

  // With Y pointing up this is the corner with the smallest X and Y, which appears at the lower
  // left in a Y-up drawing.
  TCoordinatePoint TopLeft() const { return {Left, Top}; }
  TCoordinatePoint BottomRight() const { return {Right, Bottom}; }
  // Moves only these two edges and leaves Right and Bottom alone, so the size changes and the
  // rectangle may end up reversed. The same applies to SetBottomRight with the other two.
  void SetTopLeft(const TCoordinatePoint& p) { Left = p.X, Top = p.Y; }
  void SetBottomRight(const TCoordinatePoint& p) { Right = p.X, Bottom = p.Y; }
  constexpr bool operator==(const TDoubleRect&) const = default;
};

using TLineDouble = std::array<TCoordinatePoint, 2>;

struct TCrossArea {
  TCoordinatePoint Point1, Point2, Point3;
};

// 16.16 fixed: value = Major + Minor / 65536; as a 32-bit pattern Major is the high half.
struct TFixedRec {
  // The unsigned fraction always adds upwards, also for negative numbers: -1.5 is stored as Major
  // -2 and Minor 32768, that is -2 + 0.5. Minor must stay the first member, because FromPattern
  // fills the record by position.
  uint16_t Minor = 0;
  int16_t Major = 0;
  // The cast to uint16_t keeps the sign of Major from spreading into the upper bits before the
  // shift. Major -2 with Minor 0x8000 becomes 0xFFFE0000 | 0x8000 = 0xFFFE8000.
  constexpr uint32_t Pattern() const { return uint32_t{static_cast<uint16_t>(Major)} << 16 | Minor; }
  // The exact reverse of Pattern for every 32-bit value: 0xFFFE8000 splits into Minor 0x8000 and
  // the high half 0xFFFE, which reads as Major -2 once it is made signed.
  static constexpr TFixedRec FromPattern(uint32_t v) {
    return {static_cast<uint16_t>(v & 0xFFFF), static_cast<int16_t>(static_cast<uint16_t>(v >> 16))};
  }
  constexpr bool operator==(const TFixedRec&) const = default;
};

// At most four single-byte characters; shorter tags count as padded with
// spaces wherever they are compared, converted or written.
using TTag = std::string;

struct TPanose {
  uint8_t FamilyType = 0, SerifStyle = 0, Weight = 0, Proportion = 0, Contrast = 0, StrokeVariation = 0,
          ArmStyle = 0, Letterform = 0, Midline = 0, XHeight = 0;
  constexpr bool operator==(const TPanose&) const = default;
};

struct TCodePageRanges {
  uint32_t Range1 = 0, Range2 = 0;
};

// The four words form one field of 128 bits, as in the OS/2 table. Bit n lies in word n / 32 at
// position n % 32, so bit 57 is bit 25 of Range2.
struct TUnicodeRanges {
  uint32_t Range1 = 0, Range2 = 0, Range3 = 0, Range4 = 0;
};

// An encoding number has meaning only together with its platform, so the two are compared and
// looked up as a pair.
struct TEncodingEntryRecord {
  uint16_t PlatformID = 0;
  uint16_t PlatformSpecificEncodingID = 0;
};

enum TMetricsOrigin : uint8_t { moDefaultCap, moDefaultX, moSuffixCap, moSuffixX, moSuffixBase };
using TMetricsOrigins = TEnumSet<TMetricsOrigin>;

// The heights start at 0, which is also a possible value, so 0 alone does not show whether a
// height was set. fMetricsOrigin starts empty and has flags for a default and a suffix source of
// the cap and x heights, but only a suffix flag for the base.
struct TGlyphMetrics {
  int32_t CapHeightR = 0;
  int32_t xHeightR = 0;
  int32_t BaseR = 0;
  TMetricsOrigins fMetricsOrigin;
  std::string Suffix;
};

struct TSkewRecord {
  TCoordinatePoint PerformPoint;
  double AngleX = 0;  // radians
  double AngleY = 0;
};

struct TSlantData {
  int32_t SlantOffset = 0;
  double SlantAngle = 0;
};

struct TBoundingBoxInfo {
  TDoubleRect BoundingBox;
  // The indexes start at -1 because 0 is a usable index; -1 means that no entry has supplied this
  // edge yet.
  int32_t xMinIndex = -1, xMaxIndex = -1, yMinIndex = -1, yMaxIndex = -1;
};

// Most values are paired with an index field naming the entry that produced them, and -1 there
// means none. TotalPoints, AvgCharWidth and BreakChar have no such partner, and BoundingBoxInfo
// carries its own indexes.
struct TCalculatedProperties {
  int32_t TotalPoints = 0, MaxPoints = 0, MaxContours = 0, MaxCompositePoints = 0, MaxCompositeContours = 0,
          MaxComponentElements = 0, MaxComponentDepth = 0;
  int32_t MaxPointsIndex = -1, MaxContoursIndex = -1, MaxCompositePointsIndex = -1,
          MaxCompositeContoursIndex = -1, MaxComponentElementsIndex = -1, MaxComponentDepthIndex = -1;
  // The minimums start at 0 too, so they are meaningful only once their index is no longer -1. A
  // plain minimum against the start value would turn bearings of 20 and 35 into 0 instead of 20.
  int32_t AdvanceWidthMax = 0, MinLeftSideBearing = 0, MinRightSideBearing = 0, MaxXExtent = 0;
  int32_t AdvanceWidthMaxIndex = -1, MinLeftSideBearingIndex = -1, MinRightSideBearingIndex = -1,
          MaxXExtentIndex = -1;
  int32_t AdvanceHeightMax = 0, MinTopSideBearing = 0, MinBottomSideBearing = 0, MaxYExtent = 0;
  int32_t AdvanceHeightMaxIndex = -1, MinTopSideBearingIndex = -1, MinBottomSideBearingIndex = -1,
          MaxYExtentIndex = -1;
  int32_t MaxSizeOfInstructions = 0, MaxSizeOfInstructionsIndex = -1;
  // Character 0 is a possible code, so FirstCharacterIndex tells a real first character 0 from the
  // start value.
  int32_t FirstCharacter = 0, LastCharacter = 0, FirstCharacterIndex = -1, LastCharacterIndex = -1;
  int32_t AvgCharWidth = 0;
  TBoundingBoxInfo BoundingBoxInfo;
  int32_t BreakChar = 0;
};

// --- Enumerations (first = 0) -----------------------------------------------

enum TBezierCurve : uint8_t { bcQuadraticTTF, bcCubicCFF };
enum TGlyphType : uint8_t { gtEmpty, gtSimple, gtComposite, gtHybrid };
enum TMSIOperation : uint8_t { opUnion, opIntersection, opExclusion };
enum TGlyphDrawMode : uint8_t {
  gdmMonochrome, gdmColorCOLR, gdmColorIfAvailable, gdmColorDev, gdmColorSVG, gdmColorSBIX
};
// The two fill rules differ where contours overlap: for two nested contours running the same way,
// winding fills the inner area and alternate leaves it as a hole.
enum TGlyphOutlineMode : uint8_t { gomNotInitialized, gomFMX_Winding, gomFMX_Alternate, gomFMX_OpenContours };
enum TOpenContourMode : uint8_t { ocmOpen, ocmClose, ocmExclude };
enum TLayerType : uint8_t { ltPrimaryMaster, ltIntermediateMaster, ltNamed, ltInterpolated };
// Used as a set, so several states can hold at once. The 17 members take bits 0 to 16; gsNew, for
// instance, is bit 3, value 8.
enum TGlyphContainerState : uint8_t {
  gsLoading, gsDeletePending, gsStoreDataForUndo, gsNew, gsOutlineChanged, gsProcessedOutlineChanged,
  gsPropertyChanged, gsTagChanged, gsAnchorSelectionChanged, gsAnchorChanged, gsProcessedAnchors,
  gsAutoAttachProcessed, gsProcessedLinkedMetrics, gsChanging, gsChanged, gsProcessedChanged, gsGeneric
};
using TGlyphContainerStates = TEnumSet<TGlyphContainerState>;
enum TDeleteRange : uint8_t { drNone, drSome, drAll };
enum TTagType : uint8_t { ttNone, ttCustom, ttIndex };
enum TExpressionTarget : uint8_t { etGlyph, etLayer, etValue, etReset };
enum TGlyphOpenTypeType : uint8_t { gotUnassigned, gotBase, gotLigature, gotMark, gotComponent, gotAuto };
enum TLayerCompatibilityIssue : uint8_t {
  lciOutlines, lciOutlineContourMismatch, lciOutlineContourFlavour, lciOutlineNodeType, lciOutlineGlyphMatrix,
  lciOutlineGlyphMismatch
};
using TInterpolationIssues = TEnumSet<TLayerCompatibilityIssue>;
// Numbering starts again at 0, so lciOutlines and lciOutlineContourDirection share bit 0 in their
// own sets. The set types keep them apart, but raw words from Bits do not.
enum TLayerCompatibilityIssueExtended : uint8_t {
  lciOutlineContourDirection, lciOutlineContourStart, lciOutlineContourSwapped, lciOutlineAngles,
  lciOutlineGlyphSwapped, lciAnchors
};
using TInterpolationIssuesExtended = TEnumSet<TLayerCompatibilityIssueExtended>;
enum TUpdateStatus : uint8_t { usIdle, usUpdatingUI, usUpdatingValues };
enum TAnchorFlag : uint8_t { afLocked, afUsedBy, afInherited, afWasInherited };
using TAnchorFlags = TEnumSet<TAnchorFlag>;
// Three states, not a boolean: hoNo is 2, so a plain nonzero test would take "no" for "yes".
// Compare with the enumerators by name.
enum THasOverlap : uint8_t { hoUnknown, hoYes, hoNo };
enum TOpenTypeJoiningTypes : uint8_t {
  OTJTUndefined, OTJTRightJoining, OTJTLeftJoining, OTJTDualJoining, OTJTJoinCausing, OTJTNonJoining,
  OTJTTransparent
};
enum TOffsetFormat : uint8_t { ofuint16, ofuint32 };
enum TFontDataType : uint8_t {
  fdtUnknown, fdtRaster, fdtVector, fdtPostScript, fdtTrueTypeCollectionTT, fdtTrueTypeCollectionCFF,
  fdtTrueType, fdtOpenTypeTT, fdtOpenTypeTTVar, fdtOpenTypeCFF, fdtOpenTypeCFFVar, fdtError, fdtPostScriptMM
};
enum TGlyphSortBy : uint8_t {
  gsbRecommended, gsbCodepoint, gsbName, gsbGlyphType, gsbAlphanumeric, gsbGlyphReorderIndex
};
enum TGlyphPropertyFlag : uint8_t {
  gpAllLayers, gpActiveLayer, gpfName, gpNoteTagExport, gpType, gpOutline, gpOutlineDecomposed, gpMask,
  gpMetrics, gpExpressions, gpAnchors, gpOutlineColor, gpReservedLast
};
using TGlyphPropertyFlags = TEnumSet<TGlyphPropertyFlag>;
enum TMetricsPropertyFlag : uint8_t { mpLSB, mpRSB, mpAW, mpTSB, mpBSB, mpAH, mpORG };
using TMetricsPropertyFlags = TEnumSet<TMetricsPropertyFlag>;
enum TCharacterPropertyFlag : uint8_t { cpfNone, cpfKeep, cpfOverrule, cpfAdd };
// The order is a 3 by 3 grid read row by row, so ordinal / 3 is the row and ordinal % 3 the
// column: ckRight is 5, row 1, column 2. Arithmetic of that kind depends on this order.
enum TCornerKind : uint8_t {
  ckLeftTop, ckTop, ckRightTop, ckLeft, ckMiddle, ckRight, ckLeftBottom, ckBottom, ckRightBottom
};
enum TUserSelector : uint8_t { usNone, usMove, usResize, usRotateAndSkew };
// These ordinals do not line up with TUserSelector, where usNone takes 0: psmMove is 0 but usMove
// is 1. Convert by name and not by cast.
enum TPointSelectionMode : uint8_t { psmMove, psmResize, psmRotateAndSkew };
enum TContourSelectionMode : uint8_t { csmResize, csmRotateAndSkew };
enum TElementSelectionMode : uint8_t { smUnknown, smElement, smPoint, smColorCOLR, smColorSVG };
enum TOutlineState : uint8_t { osRecursiveCheck };
using TOutlineStates = TEnumSet<TOutlineState>;

// How one glyph outline is drawn. Colours are ARGB with alpha in the top byte.
struct TOutlineDrawOptions {
  TGlyphDrawMode GlyphDrawMode = gdmMonochrome;
  // Filled by default: a record made for drawing draws.
  TGlyphOutlineMode GlyphOutlineMode = gomFMX_Winding;
  TOpenContourMode OpenContourMode = ocmOpen;
  bool EditMode = false;
  // The start value 0 has alpha 0 and is fully transparent, so a part drawn with an unset colour
  // would not show. Opaque black is 0xFF000000.
  uint32_t LineColor = 0, FillColor = 0, NodeColor = 0;
  bool FillOutline = false;
  bool DrawLine = false;
  int32_t PaletteIndex = 0;
  float PenWidth = 0;
  float StrokeWidth = 0;
  bool FillBackground = false;
  uint32_t BackgroundColor = 0;
  bool IncludeLayerTag = false;
  uint32_t GlyphTagColor = 0, LayerTagColor = 0;
  bool ShowMetrics = false;
  int32_t AdvanceWidth = 0;
  int32_t SlantOffset = 0;
  double SlantAngle = 0;
  bool ShowNodes = false;
  float NodeRadiusOn = 0, NodeRadiusOff = 0;
  bool ShowUnderline = false;
  int32_t UnderlineThickness = 0, UnderlinePosition = 0;
  bool ShowStrikethrough = false;
  int32_t StrikethroughSize = 0, StrikethroughPosition = 0;
};

// Colours of a drawn run: one text colour, or base and mark glyphs told
// apart; selected entries in their own colour. With KeepFillColor the
// drawing options' fill colour is kept for every entry.
struct TPreviewColors {
  bool ColorByClass = false;
  uint32_t TextColor = 0;
  uint32_t SelectedColor = 0;
  uint32_t BaseColor = 0;
  uint32_t MarkColor = 0;
  bool KeepFillColor = false;
};

// Row-major 3x3; affine use: x' = m[0][0]x + m[0][1]y + m[0][2], y' = m[1][0]x + m[1][1]y + m[1][2].
using TCM = std::array<std::array<double, 3>, 3>;

// The pointers own nothing, so the text must outlive the record, as string literals do. They start
// as empty strings and not null, so a default record can be read as text.
struct TAxisRecord {
  bool Official = false;
  const char* Tag = "";
  const char* Name = "";
  const char* Description = "";
};

// --- Tolerant comparisons ----------------------------------------------------

bool SameValueCoarse(double a, double b);  // within 1e-4
// Neighbouring 2.14 values differ by 1/16384, about 0.000061, and 16.16 values by about 0.000015.
// Both steps are below the coarse tolerance but above this one, so only the fine test tells such
// neighbours apart.
bool SameValueFine(double a, double b);    // within 1e-7
bool GreaterValue(double a, double b);
bool LessValue(double a, double b);
bool GreaterOrSameValue(double a, double b);
bool LessOrSameValue(double a, double b);
int CompareF2Dot14(double a, double b);
bool F2Dot14GreaterOrEqual(double a, double b);
bool F2Dot14LessOrEqual(double a, double b);
bool SamePoint(const TCoordinatePoint& p, const TCoordinatePoint& q);
bool SameMatrix(const TCM& m, const TCM& n);

// Nearest integer, halves to the even neighbour.
int64_t RoundToInt(double x);

int CompareBooleans(bool a, bool b);
int CompareInt64(int64_t a, int64_t b);
int CompareDoubles(double a, double b);

// --- Points and angles ---------------------------------------------------------

TCoordinatePoint MakeCoordinatePoint(double x, double y);
TCoordinatePoint ClearCoordinatePoint();
TCoordinatePoint PointToCoordinatePoint(const TIntPoint& p);
TCoordinatePoint AddPoints(const TCoordinatePoint& p, const TCoordinatePoint& q);
TCoordinatePoint SubtractPoints(const TCoordinatePoint& p, const TCoordinatePoint& q);
TCoordinatePoint ScalePoint(const TCoordinatePoint& p, double f);
TCoordinatePoint MidPoint(const TCoordinatePoint& p, const TCoordinatePoint& q);
double PointDistance(const TCoordinatePoint& p, const TCoordinatePoint& q);
// Halves go to the even neighbour on each axis, so (2.5, 3.5) becomes (2, 4).
TIntPoint RoundPoint(const TCoordinatePoint& p);
TCoordinatePoint RoundCoordinatePoint(const TCoordinatePoint& p);
TSinglePoint PointToSinglePoint(const TCoordinatePoint& p);
TCoordinatePoint ClampPointToDesignRange(const TCoordinatePoint& p);

double VectorAngle(int32_t dx, int32_t dy);
double PointsAngle(const TCoordinatePoint& p, const TCoordinatePoint& q);
double CornerAngle(const TCoordinatePoint& p1, const TCoordinatePoint& p2, const TCoordinatePoint& p3);
// slope and intercept are written only for a line that is not vertical.
void LineEquation(const TLineDouble& aLine, double& aSlope, double& aIntercept, bool& aVertical);

// --- Rectangles ------------------------------------------------------------------

TDoubleRect MakeDoubleRect(double aLeft, double aTop, double aRight, double aBottom);
TDoubleRect DoubleRectFromPoint(const TCoordinatePoint& p);
// The points may be any two opposite corners when aNormalize is set: (10, 5) and (2, 9) give Left
// 2 and Right 10. Without it the first point supplies Left and Top as given, so Left can exceed
// Right.
TDoubleRect MakeDoubleRectFromPoints(const TCoordinatePoint& p1, const TCoordinatePoint& p2, bool aNormalize);
TDoubleRect NormalizeDoubleRect(const TDoubleRect& r);
TDoubleRect UnionDoubleRect(const TDoubleRect& a, const TDoubleRect& b);
// To collect the bounds of many points, start with DoubleRectFromPoint on the first one. Starting
// from a default rectangle would draw the origin in: (10, 10) and (20, 30) would give Left 0
// instead of 10.
TDoubleRect ExtendDoubleRect(const TDoubleRect& r, const TCoordinatePoint& p);
TDoubleRect BoundsOfPoints(const TCoordinatePoint& p1, const TCoordinatePoint& p2, const TCoordinatePoint& p3,
                           const TCoordinatePoint& p4);
TCoordinatePoint DoubleRectCenter(const TDoubleRect& r);
double DoubleRectWidth(const TDoubleRect& r);
// Bottom holds the larger Y, so the height is Bottom - Top: a box from -200 to 700 is 900 high.
double DoubleRectHeight(const TDoubleRect& r);
int32_t RectWidth(const TIntRect& r);
int32_t RectHeight(const TIntRect& r);
TIntRect DoubleRectToRect(const TDoubleRect& r);
TIntRect DoubleRectToOuterRect(const TDoubleRect& r);
TDoubleRect RoundDoubleRect(const TDoubleRect& r);
bool PointInDoubleRect(const TIntPoint& p, const TDoubleRect& r);
bool CoordinatePointInDoubleRect(const TCoordinatePoint& p, const TDoubleRect& r);
bool DoubleRectContainsRect(const TDoubleRect& aOuter, const TIntRect& aInner);
bool DoubleRectContains(const TDoubleRect& aOuter, const TDoubleRect& aInner);
bool DoubleRectsIntersect(const TDoubleRect& a, const TDoubleRect& b);
TCoordinatePoint GetRectAnchorPoint(const TDoubleRect& r, TCornerKind aCorner);
void InitBoundingBoxInfo(TBoundingBoxInfo& aInfo);

// --- Matrices --------------------------------------------------------------------

void IdentityMatrix(TCM& m);
// The layout of a TrueType composite transform.
TCM MakeMatrix(double dx, double dy, double xScale, double yScale, double scale01, double scale10);
TCM MultiplyMatrices(const TCM& a, const TCM& b);
// The builders post-multiply: m := m * T.
void MatrixTranslate(TCM& m, double dx, double dy);
void MatrixTranslateByPoint(TCM& m, const TCoordinatePoint& p);
// Since each step is multiplied on the right, the step added last acts on the point first. From
// the identity, a translation by (10, 0) followed by a scale of 2 maps x = 3 to 2 * 3 + 10 = 16;
// the other order gives 2 * (3 + 10) = 26.
void MatrixScale(TCM& m, double sx, double sy);
void MatrixScaleUniform(TCM& m, double s);
void MatrixRotate(TCM& m, double aAngle);
void MatrixSkew(TCM& m, double aAngleX, double aAngleY);
// The point p stays in place and distances from it are scaled: with p.X = 100 and sx = 2, x = 150
// moves to 200. A plain MatrixScale would instead keep the origin fixed.
void MatrixScaleAround(TCM& m, const TCoordinatePoint& p, double sx, double sy);
void TranslationMatrix(TCM& m, double dx, double dy);
TCM SkewMatrix(const TSkewRecord& aSkew);
void RoundSkewAngles(TSkewRecord& aSkew);
// Identity, then MatrixScaleAround with the reference point and the two factors.
TCM ScaleAroundMatrix(const TCoordinatePoint& aReference, double aScaleX, double aScaleY);
TCoordinatePoint TransformPoint(const TCM& m, const TCoordinatePoint& p);
// Rounding loses the fraction at each call, so a chain of transforms is more exact when the
// matrices are multiplied first and the point is rounded once. With a scale of 0.5, x = 3 gives
// 1.5 and then 2.
TIntPoint TransformPointRounded(const TCM& m, const TIntPoint& p);
bool IsIdentityMatrix(const TCM& m);
bool IsDefaultFontMatrix(const TCM& m);
void RoundMatrix(TCM& m);

// --- Fixed and 2.14 ----------------------------------------------------------------

double FixedToDouble(uint32_t v);
// The result is a bit pattern, not a number to calculate with: negative values appear in two's
// complement, so -1.5 is 0xFFFE8000. The format reaches from -32768 to just below 32768.
uint32_t DoubleToFixed(double x);
double FixedRecToDouble(const TFixedRec& r);
// Many decimal fractions have no exact 16.16 form. The nearest one to 0.1 is 6554 / 65536, about
// 0.100006, so a value converted here and back need not equal the original double.
TFixedRec DoubleToFixedRec(double x);
double F2Dot14ToDouble(uint16_t v);
// The pattern is signed 2.14 carried in an unsigned type: 1.5 is 24576 or 0x6000, and -1 is
// 0xC000. The format covers -2 to 2 - 1/16384.
uint16_t DoubleToF2Dot14(double x);
bool IsF2Dot14(double x);
bool SameFixedRec(const TFixedRec& a, const TFixedRec& b);
bool SameFixedValue(const TFixedRec& aRec, uint32_t aPattern);
bool IsFixedMaxValue(const TFixedRec& r);
bool IsFixedMinValue(const TFixedRec& r);
void SetFixedMaxValue(TFixedRec& r);
void SetFixedMinValue(TFixedRec& r);
// Only the Minor half matters for the fraction: 32768 of 65536 is 500 thousandths.
int32_t FixedFractionToThousandths(const TFixedRec& r);
std::string FixedRecToVersionText(const TFixedRec& r);
std::string FixedRecToInvariantText(const TFixedRec& r);
std::string FixedRecToDisplayText(const TFixedRec& r);
double FixedRecToShortestDouble(const TFixedRec& r);

// --- Tags ------------------------------------------------------------------------------

TTag NormalizeTag(std::string_view t);
std::string TagToString(std::string_view t);
// The first character goes into the highest byte, as in sfnt files, so "wght" is 0x77676874. The
// shorter "cvt" is padded to 0x63767420.
uint32_t TagToUInt32(std::string_view t);
// "cvt" and "cvt " are the same tag here, while the == of std::string calls them different.
// Containers keyed by TTag therefore need tags in one form, which NormalizeTag can supply.
bool SameTag(std::string_view a, std::string_view b);
bool GetRegisteredAxisName(std::string_view aTag, std::string& aName);
// The 39 registered axes in table order.
const std::array<TAxisRecord, 39>& RegisteredAxes();

// --- Bits, ranges and clamps ------------------------------------------------------------

bool IsBitSet(uint32_t v, int n);
// The argument is passed by value, so the result must be assigned to have an effect. SetBit(5, 1)
// returns 7 and ClearBit(5, 2) returns 1; bits are counted from 0, the lowest, to 31.
uint32_t SetBit(uint32_t v, int n);
uint32_t ClearBit(uint32_t v, int n);
uint32_t ChangeBit(uint32_t v, int n, bool aOn);
// The range tests take 64 bits so that a value can be checked before it is narrowed.
// IsInt16(40000) is false, while a cast to int16_t would silently give -25536.
bool IsInt8(int64_t v);
bool IsInt16(int64_t v);
bool IsUInt16(int64_t v);
bool IsUInt32(int64_t v);
// Values outside the range stop at its ends: -5 becomes 0 and 70000 becomes 65535.
int32_t ClampUInt16(int64_t v);
int32_t ClampInt16(int64_t v);
// a*b/c in 64 bits, halves away from zero; -1 for c = 0.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c);

// --- OS/2 classes --------------------------------------------------------------------------

int32_t WidthPercentToWidthClass(double aPercent);
// Returns a double because some classes stand for half percentages: class 2 is 62.5 and class 4 is
// 87.5.
double WidthClassToPercent(int32_t aClass);
int32_t WeightToWeightIndex(int32_t aWeight);

// --- Dates (date-time values are days since 1899-12-30) ----------------------------------------

double LongDateTimeToDateTime(int64_t aSeconds);
// sfnt dates count seconds from 1904-01-01, which is day 1462 on the day scale used here. So
// 1463.5 is 1.5 days later and becomes 1.5 * 86400 = 129600 seconds; earlier dates are negative.
int64_t DateTimeToLongDateTime(double aDateTime);
// Both kinds of time are plain doubles with no zone mark, so the caller must keep track of which
// one it holds. Converting twice shifts twice: two hours east of UTC, 12:00 becomes 10:00 and then
// 08:00.
double LocalTimeToUniversal(double aDateTime);
double UniversalTimeToLocal(double aDateTime);

// --- Glyph metrics and options -------------------------------------------------------------------

void ClearGlyphMetrics(TGlyphMetrics& m);
void SetDefaultCapHeight(TGlyphMetrics& m, int32_t v);
// The default and suffix setters have a single CapHeightR between them, so a record holds one cap
// height and not both; only the origin flags can tell its source. The x-height pair shares
// xHeightR in the same way.
void SetSuffixCapHeight(TGlyphMetrics& m, int32_t v);
void SetDefaultXHeight(TGlyphMetrics& m, int32_t v);
void SetSuffixXHeight(TGlyphMetrics& m, int32_t v);
void SetSuffixBase(TGlyphMetrics& m, int32_t v);
int32_t GetCapHeight(const TGlyphMetrics& m);
int32_t GetXHeight(const TGlyphMetrics& m);
int32_t GetSuffixBase(const TGlyphMetrics& m);
void InitOutlineDrawOptions(TOutlineDrawOptions& aOptions, int32_t aPixelsPerInch);
void InitPreviewColors(TPreviewColors& aColors);
void InitCalculatedProperties(TCalculatedProperties& aProperties);

} // namespace qv::fontengine
