#pragma once
// The variable fonts to be produced from one project (each restricting axes
// by name to user values and ranges), and the reference lists of masters and
// axis tags that collect or order them.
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

class TFontMaster;

enum TVFSubsetInclude : uint8_t { siUserValue, siUserMinimum, siUserMaximum, siUserDefault };
using TVFSubsetIncludes = TEnumSet<TVFSubsetInclude>;

// One axis (by name) restricted to a user value, minimum, maximum and
// default; writing a value adds it to Includes.
class TVFSubset : public TObjectEx {
  QV_OBJECT(TVFSubset, FontException)

public:
  const std::string& Name() const { return fName; }
  void SetName(std::string_view aValue) { fName = aValue; }
  TVFSubsetIncludes Includes() const { return fIncludes; }
  void SetIncludes(TVFSubsetIncludes aValue) { fIncludes = aValue; }
  double UserValue() const { return fUserValue; }
  double UserMinimum() const { return fUserMinimum; }
  double UserMaximum() const { return fUserMaximum; }
  double UserDefault() const { return fUserDefault; }
  void SetUserValue(double aValue) { Store(fUserValue, aValue, siUserValue); }
  void SetUserMinimum(double aValue) { Store(fUserMinimum, aValue, siUserMinimum); }
  void SetUserMaximum(double aValue) { Store(fUserMaximum, aValue, siUserMaximum); }
  void SetUserDefault(double aValue) { Store(fUserDefault, aValue, siUserDefault); }

  void Assign(const TVFSubset& aSource);
  // Name, the four values (doubles), includes (Int32 bits 1, 2, 4, 8).
  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;

private:
  void Store(double& aField, double aValue, TVFSubsetInclude aInclude) {
    aField = aValue;
    fIncludes.Include(aInclude);
  }

  std::string fName;
  double fUserValue = 0;
  double fUserMinimum = 0;
  double fUserMaximum = 0;
  double fUserDefault = 0;
  TVFSubsetIncludes fIncludes;
};

class TVFVariableFont : public TObjectEx, public TOwnedList<TVFSubset> {
  QV_OBJECT(TVFVariableFont, FontException)

public:
  const std::string& Name() const { return fName; }
  void SetName(std::string_view aValue) { fName = aValue; }
  const std::string& FileName() const { return fFileName; }
  void SetFileName(std::string_view aValue) { fFileName = aValue; }

  TVFSubset& AddSubset() { return Add(); }
  // The last subset of that name, none when there is none.
  TVFSubset* FindSubset(std::string_view aName) const;
  void Assign(const TVFVariableFont& aSource);
  // Name, file name, Int32 count, the subsets. Reading appends.
  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;

private:
  std::string fName;
  std::string fFileName;
};

class TVFVariableFonts : public TObjectEx, public TOwnedList<TVFVariableFont> {
  QV_OBJECT(TVFVariableFonts, FontException)

public:
  void Assign(const TVFVariableFonts& aSource);
  // Int32 version (1), Int32 count, the variable fonts. A later version is
  // not read beyond its number; reading appends, and only when the whole
  // block was read.
  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;
};

// Masters by reference (the list owns none).
class TFontMasterReferenceList : public TValueList<TFontMaster*> {
public:
  void AddUnique(TFontMaster* aMaster);
  // The first master whose location equals the tuple.
  TFontMaster* FindByTuple(const TVarTuple& aTuple) const;
  // Ascending by the distance of each master's location from the origin's.
  void SortByOrigin(const TFontMaster& aOrigin);
};

// Axis tags.
class TDesignAxes : public TValueList<TTag> {};

} // namespace qv::fontengine
