#pragma once
// The location model of the engine: TBaseLayer (anything that stands at a
// place in design space), masters and the font's master list with its cached
// font-metrics interpolators, interpolated locations, the holder of the
// current location, and locations written as axis tag / value pairs.
//
// A master keeps its location in both forms, a normalised tuple and design
// coordinates; setting one recomputes the other through the font's axes.
#include "fontengine/base/combinedproperties.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"
#include "fontengine/model/ownedlist.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TDSLocation;
class TFontMaster;
class TFontMasters;
class TFontMetricsExInterpolator;
class TFontMetricsInterpolator;
class TMetricsExtended;
class TMetricsInstance;
class TVariationAxes;
class TVariationAxis;
class TVariationMetrics;
class TVariationMetricsExPrimary;
class TVariationMetricsPrimary;

enum TLocationUnit : uint8_t { luUser, luDesign, luNormalized };
enum TPositionSpecifier : uint8_t { psNone, psPlus, psMinus };
enum TMasterState : uint8_t { msProcessed };
using TMasterStates = TEnumSet<TMasterState>;
using TAlphaColor = uint32_t;

class TBaseLayer : public TObjectEx {
  QV_OBJECT(TBaseLayer, FontException)

public:
  TBaseLayer() = default;
  TBaseLayer(const TBaseLayer&) = delete;
  TBaseLayer& operator=(const TBaseLayer&) = delete;

  virtual const TVarTuple& GetTuple() const = 0;
  virtual TLayerType GetLayerType() const = 0;
  virtual std::string GetName() const { return {}; }
  // Called after Enabled changes; does nothing in every class so far.
  virtual void Changed() {}

  const TVarTuple& Tuple() const { return GetTuple(); }
  TLayerType LayerType() const { return GetLayerType(); }
  std::string Name() const { return GetName(); }
  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool aValue);
  bool Locked() const { return fLocked; }
  void SetLocked(bool aValue) { fLocked = aValue; }
  int32_t ItemIndex() const { return fItemIndex; }
  void SetItemIndex(int32_t aValue) { fItemIndex = aValue; }

  bool IsMaster() const { return LayerType() == ltPrimaryMaster || LayerType() == ltIntermediateMaster; }
  // A master that is its list's default master.
  bool IsDefault() const;
  // A master whose Visible flag is set.
  bool IsVisible() const;
  // Exception "Error TBaseLayer.GetAsMaster but no master!" for any other layer.
  TFontMaster& AsMaster();
  const TFontMaster& AsMaster() const;

  // Tuples first, then the names (ordinal).
  int32_t Compare(const TBaseLayer& aBaseLayer) const;
  // For layers that are not masters (masters change through TFontMasters):
  // a 0.0 coordinate inserted at aIndex (appended when negative), deleted, moved.
  void AddVariationAxis(int32_t aIndex);
  void DeleteVariationAxis(int32_t aIndex);
  void MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo);

protected:
  // The tuple a layer owns itself, for the axis operations; none for masters.
  virtual TVarTuple* OwnTuple() { return nullptr; }

private:
  bool fEnabled = true;
  bool fLocked = false;
  int32_t fItemIndex = 0;
};

class TFontMaster : public TBaseLayer {
  QV_OBJECT(TFontMaster, FontException)

public:
  explicit TFontMaster(TFontMasters& aOwner);
  ~TFontMaster() override;

  const TVarTuple& GetTuple() const override { return fTuple; }
  TLayerType GetLayerType() const override { return fLayerType; }
  std::string GetName() const override { return fName; }

  TFontMasters& Owner() const { return fOwner; }
  const std::string& ID() const { return fID; }
  void SetID(std::string_view aValue) { fID = aValue; }
  TVariationMetricsPrimary& Metrics() const { return *fMetrics; }
  TVariationMetricsExPrimary& MetricsEx() const { return *fMetricsEx; }
  const std::string& Note() const { return fNote; }
  void SetNote(std::string_view aValue) { fNote = aValue; }
  const TVarCoordinates& Coordinates() const { return fCoordinates; }
  bool IsPrimary() const { return fLayerType == ltPrimaryMaster; }
  bool Visible() const { return fVisible; }
  void SetVisible(bool aValue) { fVisible = aValue; }
  bool Selected() const { return fSelected; }
  void SetSelected(bool aValue) { fSelected = aValue; }
  TAlphaColor Color() const { return fColor; }
  void SetColor(TAlphaColor aValue) { fColor = aValue; }
  const TMasterStates& States() const { return fStates; }
  bool MarkedForDeletion() const { return fMarkedForDeletion; }

  // Copies the item index, Enabled, the layer type, the name, the metrics of
  // a primary master, the note, the location, Visible, Locked and the colour.
  void Assign(const TFontMaster& aSource);
  // Coordinates first, then the names (ordinal).
  int32_t Compare(const TFontMaster& aMaster) const;
  void SetName(std::string_view aName) { fName = aName; }
  void SetNameFromCoordinates();
  void SetTuple(const TVarTuple& aTuple);
  void SetCoordinates(const TVarCoordinates& aCoordinates);
  void RecalcCoordinates();
  void RecalcTuple();
  // Every used axis's coordinate equals what the location gives for it (its
  // axis default when the location has no entry) within 1e-4.
  bool MatchLocation(const TDSLocation& aLocation) const;

  void MarkForDeletion() { fMarkedForDeletion = true; }
  void MarkProcessed() { fStates.Include(msProcessed); }
  void ResetStates() { fStates.Clear(); }
  // The master palette's colour number ItemIndex mod 12, opaque.
  void ForceColor();
  // An upright caret (rise 1, run 0) of a primary master gets offset 0.
  void NormalizeCaret();

  // The master record of the project stream; reading returns its default flag.
  bool LoadFromProjectStream(TStream& aStream, int32_t aVersion);
  void SaveToProjectStream(TStream& aStream) const;
  // Name and both metrics pieces, whatever the master's type.
  void LoadFromUndoStream(TStream& aStream);
  void SaveToUndoStream(TStream& aStream) const;

private:
  friend class TFontMasters;

  TFontMasters& fOwner;
  std::string fID;
  TLayerType fLayerType = ltPrimaryMaster;
  std::string fName;
  std::unique_ptr<TVariationMetricsPrimary> fMetrics;
  std::unique_ptr<TVariationMetricsExPrimary> fMetricsEx;
  TVarTuple fTuple;
  TVarCoordinates fCoordinates;
  bool fVisible = false;
  TAlphaColor fColor = 0;
  bool fSelected = false;
  std::string fNote;
  TMasterStates fStates;
  bool fMarkedForDeletion = false;
};

// The font's masters. In use it holds at least one master and its default
// master is primary; ItemIndex is the list position after every change but
// DeleteNonDefault. The two font-metrics interpolators are built on first
// use and dropped (InvalidateInstance) whenever the set of masters, their
// kinds or the default master change.
class TFontMasters : public TObjectEx {
  QV_OBJECT(TFontMasters, FontException)

public:
  // ForceIntersections refuses more master locations than this: k values on
  // n axes make k^n masters, and each one made primary rebuilds the metrics
  // interpolators over all primary masters before it, so the time grows with
  // the fourth power of the count (81 take a tenth of a second, 256 twenty).
  static constexpr int64_t kMaxIntersections = 128;

  explicit TFontMasters(TVariationAxes& aVariationAxes);
  ~TFontMasters() override;
  TFontMasters(const TFontMasters&) = delete;
  TFontMasters& operator=(const TFontMasters&) = delete;

  TVariationAxes& VariationAxes() const { return fVariationAxes; }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TFontMaster& Items(int32_t aIndex) const;
  TFontMaster* DefaultMaster() const { return fDefaultMaster; }
  // Makes the master primary first.
  void SetDefaultMaster(TFontMaster& aValue);

  // A master at the default location (zeros) that becomes the default master.
  TFontMaster& AddDefault();
  // Appended, with the default master's metrics copied.
  TFontMaster& AddMaster(const TVarTuple& aTuple);
  TFontMaster& AddMaster();
  // At the default master's location, metrics at their initial values.
  TFontMaster& InsertMaster(int32_t aIndex);
  // The master at the tuple (optionally neutralised first): an existing one
  // or a new one with interpolated metrics, primary when the tuple lies on
  // an axis, else intermediate.
  TFontMaster& ForceMaster(const TVarTuple& aTuple, bool aNeutralize);
  TFontMaster& ForceByLocation(const TDSLocation& aLocation, bool aSameName);
  // A master at every combination of the per-axis values that occur among
  // the masters and the three design-space limits, all primary afterwards.
  // More than kMaxIntersections combinations are refused with an error and
  // nothing changes.
  void ForceIntersections(const TVarCoordinates& aCoordinatesMin, const TVarCoordinates& aCoordinatesDef,
                          const TVarCoordinates& aCoordinatesMax);

  // An intermediate master receives the metrics interpolated at its location.
  void ForcePrimary(TFontMaster& aFontMaster);
  void ForceIntermediate(TFontMaster& aFontMaster);
  // A primary master's metrics replaced by those of the other primary masters.
  void Reinterpolate(TFontMaster& aFontMaster);

  void DeleteMaster(int32_t aIndex);
  // Keeps the default master; does not renumber.
  void DeleteNonDefault();
  void ClearFull();

  bool FindByCoordinates(const TVarCoordinates& aCoordinates, TFontMaster*& aFontMaster) const;
  bool FindByTuple(const TVarTuple& aTuple, TFontMaster*& aFontMaster) const;
  bool FindByLayer(const TBaseLayer& aLayer, TFontMaster*& aFontMaster) const;
  bool FindByName(std::string_view aName, TFontMaster*& aFontMaster) const;
  bool FindByID(std::string_view aID, TFontMaster*& aFontMaster) const;
  // A master at the location, preferring the one named like the location;
  // with aSameName only that one.
  TFontMaster* FindByLocation(const TDSLocation& aLocation, bool aSameName) const;
  // The master after / before aLayer, wrapping; the first master for a layer
  // not in the list.
  TFontMaster& FindNextLayer(const TBaseLayer& aLayer) const;
  TFontMaster& FindPreviousLayer(const TBaseLayer& aLayer) const;
  TFontMaster* SingleSelected() const;

  // The font-wide metrics at the layer's location; the caller frees them.
  std::unique_ptr<TMetricsInstance> MetricsNeeded(const TBaseLayer& aLayer);
  bool HasVariableMetrics();
  // Both targets filled at their own tuples from the enabled primary masters.
  void InterpolateMetrics(TVariationMetrics& aMetrics, TMetricsExtended& aMetricsEx);
  TFontMetricsInterpolator& GetInterpolator();
  TFontMetricsExInterpolator& GetInterpolatorEx();
  void PrepareInterpolators();
  void InvalidateInstance();
  TCombinedMasterProperties CalcCombinedProperties();
  void NormalizeCaret();

  // Applied to the coordinates and the tuple of every master.
  void AddVariationAxis(int32_t aIndex);
  void DeleteVariationAxis(int32_t aIndex);
  void MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo);

  void ForceUniqueName(TFontMaster& aFontMaster, std::string_view aName);
  void ForceUniqueNames();
  void ForceColors();
  void SortByTags();
  void RebuildIds();
  void ClearSelection();
  void SyncSelection(TIntegerList& aSelection, bool aToList);

  void Assign(const TFontMasters& aSource);
  // Int32 version (5), Int32 count, the master records. Reading appends the
  // masters only when the whole block was read.
  void SaveToProjectStream(TStream& aStream) const;
  void LoadFromProjectStream(TStream& aStream);
  // One tuple per master; reading recomputes the coordinates without extrapolation.
  void SaveToUndoStreamAxis(TStream& aStream) const;
  void LoadFromUndoStreamAxis(TStream& aStream);

private:
  TFontMaster& NewMasterAt(int32_t aIndex, const TVarTuple& aTuple, bool aInterpolateMetrics);
  TFontMaster& NewMaster(const TVarTuple& aTuple, bool aInterpolateMetrics);
  TVarTuple DefaultMasterTuple() const;
  template <class F>
  bool FindFirst(F aMatches, TFontMaster*& aFontMaster) const;
  int32_t IndexOf(const TBaseLayer& aLayer) const;

  TVariationAxes& fVariationAxes;
  std::vector<std::unique_ptr<TFontMaster>> fItems;
  TFontMaster* fDefaultMaster = nullptr;
  std::unique_ptr<TFontMetricsInterpolator> fInterpolator;
  std::unique_ptr<TFontMetricsExInterpolator> fInterpolatorEx;
};

// A layer at a tuple of its own (a copy), of the interpolated kind.
template <class TBase>
class TTupleLayer : public TBase {
public:
  explicit TTupleLayer(const TVarTuple& aTuple) : fTuple(aTuple) {}
  const TVarTuple& GetTuple() const override { return fTuple; }
  TLayerType GetLayerType() const override { return ltInterpolated; }

protected:
  TVarTuple* OwnTuple() override { return &fTuple; }

private:
  TVarTuple fTuple;
};

// A location that is not a master: a tuple only.
class TLayerInterpolated : public TTupleLayer<TBaseLayer> {
public:
  using TTupleLayer::TTupleLayer;
};

// The current location: a master by reference, or an interpolated location
// it owns. An owner that deletes the referenced master resets it first.
class TBaseLayerInstance : public TObjectEx {
  QV_OBJECT(TBaseLayerInstance, FontException)

public:
  TBaseLayerInstance() = default;
  TBaseLayerInstance(const TBaseLayerInstance&) = delete;
  TBaseLayerInstance& operator=(const TBaseLayerInstance&) = delete;

  TBaseLayer* Layer() const { return fLayer; }
  bool OwnsLayer() const { return fOwnsLayer; }
  // An interpolated layer is copied (SetInstance); any other is referenced.
  void SetLayer(TBaseLayer& aLayer);
  // A private copy of the tuple (which may be the current location's own).
  void SetInstance(const TVarTuple& aTuple);
  void Assign(const TBaseLayerInstance& aSource);
  // Same type; equal tuples for an interpolated location, else the same object.
  bool Matches(const TBaseLayer& aLayer) const;
  // Forwarded to an owned layer only.
  void AddVariationAxis(int32_t aIndex);
  void DeleteVariationAxis(int32_t aIndex);
  void MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo);

private:
  bool fOwnsLayer = false;
  TBaseLayer* fLayer = nullptr;
  std::unique_ptr<TLayerInterpolated> fOwned;
};

class TAxisValue : public TObjectEx {
public:
  TTag Tag;
  double Value = 0;
  TLocationUnit UnitType = luUser;
  TPositionSpecifier PositionSpecifier = psNone;
};

// A location as axis tag / value pairs: survives a change of the axes.
class TDSLocation : public TObjectEx, public TOwnedList<TAxisValue> {
  QV_OBJECT(TDSLocation, FontException)

public:
  const std::string& Name() const { return fName; }
  void SetName(std::string_view aName) { fName = aName; }

  // The tag is cut to four characters.
  TAxisValue& AddAxisValue(std::string_view aTag, double aValue, TLocationUnit aUnitType,
                           TPositionSpecifier aPositionSpecifier);
  // Exact, case-sensitive.
  TAxisValue* FindAxis(std::string_view aTag) const;
  // Name, Int32 count, per entry tag, value (double) and unit (byte); the
  // position specifier is not stored (entries read back carry psNone).
  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;

private:
  std::string fName;
};

// Axes by reference.
class TVariationAxesRef : public TValueList<TVariationAxis*> {
public:
  // Ascending by ordering, ties by location index.
  void SortByOrder();
};

} // namespace qv::fontengine
