#pragma once
// Font format objects: every font file the service reads is recognised by
// its first bytes (TFontFormats.FindSuitableFormat), loaded into an object
// of its format class and read by that format's reader. Each format object
// owns the findings list its readers fill.
#include "foundation/oop/patterns/classfactory.h"
#include "service/fontformats/integrity.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class TStream;
class TPointerStream;

enum TFontFormatLoadFlag : uint8_t {
  lfCharacterCount = 0,        // count the characters the character map covers
  lfCharacterInformation = 1,  // keep the bytes of the character map subtable in use
  lfTableInfo = 2,
  lfExtendedNaming = 3,  // read the extended naming strings
};

class TFontFormatLoadFlags {
public:
  constexpr TFontFormatLoadFlags() = default;
  constexpr TFontFormatLoadFlags(std::initializer_list<TFontFormatLoadFlag> aFlags) {
    for (TFontFormatLoadFlag f : aFlags)
      fBits = static_cast<uint8_t>(fBits | (1u << f));
  }
  constexpr bool Contains(TFontFormatLoadFlag aFlag) const { return (fBits >> aFlag) & 1u; }
  constexpr void Include(TFontFormatLoadFlag aFlag) { fBits = static_cast<uint8_t>(fBits | (1u << aFlag)); }
  constexpr uint8_t Bits() const { return fBits; }

private:
  uint8_t fBits = 0;
};

class TFontFormat;

// The class reference of a format class: its name, constructor and the two
// class-level tests.
struct TFontFormatClass {
  const char* ClassName;
  std::unique_ptr<TFontFormat> (*Create)();
  // Does the content at the stream's position look like this format? The
  // stream's position does not move.
  bool (*CanLoadFromStream)(const TPointerStream& aStream);
  // Is the extension (with its dot) an official one for this format?
  bool (*IsKnownFileExtension)(std::string_view aExtension);
};
using TFontFormatClassRef = const TFontFormatClass*;

template <class T>
std::unique_ptr<TFontFormat> CreateFontFormat() {
  return std::make_unique<T>();
}

// Declares a format class's class reference and its two class-level tests;
// the unit defines the class reference with QV_FONT_FORMAT_CLASS.
#define QV_FONT_FORMAT(cls)                                                         \
public:                                                                             \
  static const ::qv::TFontFormatClass Class;                                        \
  ::qv::TFontFormatClassRef ClassType() const override { return &Class; }           \
  static bool CanLoadFromStream(const ::qv::TPointerStream& aStream);               \
  static bool IsKnownFileExtension(std::string_view aExtension);

#define QV_FONT_FORMAT_CLASS(cls)                                                   \
  constinit const ::qv::TFontFormatClass cls::Class {                               \
    #cls, &::qv::CreateFontFormat<cls>, &cls::CanLoadFromStream, &cls::IsKnownFileExtension \
  }

class TFontFormat {
public:
  TFontFormat();
  virtual ~TFontFormat();
  TFontFormat(const TFontFormat&) = delete;
  TFontFormat& operator=(const TFontFormat&) = delete;

  // Reads the font from the stream; the index picks the file of a font made
  // of several files (0 the main file, 1 the second).
  virtual void LoadFontData(TPointerStream& aStream, int aIndex) = 0;
  virtual TFontFormatClassRef ClassType() const = 0;
  // Empties the findings (and what the format read).
  virtual void Clear();

  // Reads the whole file into memory and loads it; an unreadable file loads
  // nothing and makes no finding.
  void LoadFromFile(const std::string& aFileName, int aIndex, TFontFormatLoadFlags aFlags);
  // A memory stream is read in place; any other stream is copied first.
  void LoadFromStream(TStream& aStream, int aIndex, TFontFormatLoadFlags aFlags);
  void LoadFromStream(TPointerStream& aStream, int aIndex, TFontFormatLoadFlags aFlags);
  void LoadFromMemory(const void* aMemory, uint32_t aSize, int aIndex, TFontFormatLoadFlags aFlags);

  std::string ClassName() const { return ClassType()->ClassName; }
  TFontIntegrity& Integrity() { return *fIntegrity; }
  const TFontIntegrity& Integrity() const { return *fIntegrity; }
  TFontFormatLoadFlags LoadFlags() const { return fLoadFlags; }

protected:
  std::unique_ptr<TFontIntegrity> fIntegrity;
  TFontFormatLoadFlags fLoadFlags;
};

class TFontFormats : public TClassFactory<TFontFormats, TFontFormatClassRef, TFontFormat> {
public:
  // Out of line, so that every program creating format objects links the
  // unit whose start-up registers the format classes.
  static std::unique_ptr<TFontFormat> DoCreateInstance(TFontFormatClassRef aClass);

  // The first registered class whose CanLoadFromStream answers true, in
  // registration order; nullptr when none does.
  static TFontFormatClassRef FindSuitableFormat(const TPointerStream& aStream);
};

} // namespace qv
