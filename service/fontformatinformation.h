#pragma once
// Font information that knows how to extract itself from a format object,
// and the factory that maps a format class name to its information class.
#include "foundation/oop/patterns/classfactory.h"
#include "protocol/tanglewood/fontinformation.h"

#include <memory>
#include <vector>

namespace qv {

class TFontFormat;

class TFontFormatInformation : public TFontInformation {
public:
  // Reads what the catalogue keeps from a loaded format object; the base
  // reads nothing. Errors raise through the font's findings list.
  virtual void ExtractFromFont(TFontFormat& aFont);
  // Values the catalogue does not accept become "unknown"; flags still
  // undecided become "Y" (regular) or "N".
  virtual void Normalize();
  // Copies every field except the variation flag and the variations.
  void Assign(const TFontFormatInformation& aSource);

  std::string fJoinedCopyright;
  bool fContainsFamilyPref = false;
  bool fContainsSubFamilyPref = false;
};

struct TFontFormatInformationClass {
  const char* ClassName;
  std::unique_ptr<TFontFormatInformation> (*Create)();
};
using TFontFormatInformationClassRef = const TFontFormatInformationClass*;

template <class T>
std::unique_ptr<TFontFormatInformation> CreateFontInformation() {
  return std::make_unique<T>();
}

// Information classes by the name of the format class they read.
class TFontFormatInformationFactory
    : public TClassFactory<TFontFormatInformationFactory, TFontFormatInformationClassRef, TFontFormatInformation> {
public:
  // Out of line, so that every program creating information objects links
  // the unit whose start-up registers the information classes.
  static std::unique_ptr<TFontFormatInformation> DoCreateInstance(TFontFormatInformationClassRef aClass);
};

using TFontFormatInformationList = std::vector<std::unique_ptr<TFontFormatInformation>>;

} // namespace qv
