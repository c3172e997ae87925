#pragma once
// The base of every sfnt table model (a tag fixed at construction, reading,
// writing, emptiness, copying and comparison through its own serialisation),
// the raw-bytes table, a font's general naming and style facts, and the
// process-wide collector of non-fatal import findings.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

QV_DECLARE_EXCEPTION(EAbstractError, Exception);

class TFontTable : public TObjectEx {
  QV_OBJECT(TFontTable, FontException)

public:
  // Keeps the first four characters of the tag.
  explicit TFontTable(std::string_view aTableTag);

  const TTag& TableTag() const { return fTableTag; }

  // "Abstract Error" unless a derived table implements them.
  virtual void LoadFromStream(TStream& aStream);
  virtual void SaveToStream(TStream& aStream);
  virtual bool IsEmpty() { return false; }

  // Through a temporary stream: the two tables need compatible serialisations.
  void Assign(TFontTable& aSource);
  // Equal serialisations.
  bool Equals(TFontTable& aOther);

protected:
  TTag fTableTag;
};

// A table kept as its bytes.
class TStreamTable : public TFontTable {
public:
  explicit TStreamTable(std::string_view aTableTag) : TFontTable(aTableTag) {}

  // The whole content of the stream from its start.
  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;
  void Clear() { fStream.Clear(); }
  // aCount bytes from the stream's position (0: the whole stream from its
  // start); the stream read error when they are not there.
  void CopyFrom(TStream& aStream, int64_t aCount);
  TMemoryStream& Stream() { return fStream; }

protected:
  TMemoryStream fStream;
};

class TGeneralFontInfoItem {
public:
  const std::string& FullFontNameKnownByWindows() const { return fFullFontNameKnownByWindows; }
  const std::string& PreferredFontFamilyName() const { return fPreferredFontFamilyName; }
  const std::string& FontNameForRegistry() const { return fFontNameForRegistry; }
  const std::string& FontFamilyName() const { return fFontFamilyName; }
  const std::string& PreferredFontStyle() const { return fPreferredFontStyle; }
  const std::string& FontStyle() const { return fFontStyle; }
  const std::string& FullFontName() const { return fFullFontName; }
  const std::string& Copyright() const { return fCopyright; }

  // Trimmed.
  void SetFontNameForRegistry(std::string_view aValue);
  void SetFontStyle(std::string_view aValue);
  void SetFullFontName(std::string_view aValue);
  void SetPreferredFontFamilyName(std::string_view aValue);
  void SetPreferredFontStyle(std::string_view aValue);
  // As given.
  void SetCopyright(std::string_view aValue) { fCopyright = aValue; }
  void SetFontFamilyName(std::string_view aValue) { fFontFamilyName = aValue; }
  void SetFullFontNameKnownByWindows(std::string_view aValue) { fFullFontNameKnownByWindows = aValue; }

  bool Selected = false;
  uint16_t FontSelection = 0;  // OS/2 fsSelection
  uint16_t Weight = 0;
  uint8_t Italic = 0;
  bool IsRegular = false;
  bool IsSymbol = false;
  TFontDataType FVFontType = fdtUnknown;

private:
  std::string fFullFontNameKnownByWindows, fPreferredFontFamilyName, fFontNameForRegistry, fFontFamilyName,
      fPreferredFontStyle, fFontStyle, fFullFontName, fCopyright;
};

// The hook for non-fatal import findings; it keeps nothing, so Warnings
// stays empty.
class TWarningCollector {
public:
  static void AddFmt(std::string_view aFormat, TVarArgs aArgs);
  static void Add(std::string_view aMessage);
  static void Clear();
  static std::vector<std::string> Warnings();
};

// While it lives, sees every warning reported on its thread as it is
// reported (tools and tests that show findings); the collector itself still
// keeps nothing. Observers nest: the innermost one sees the warnings.
class TWarningObserver {
public:
  explicit TWarningObserver(std::function<void(std::string_view)> aObserve);
  ~TWarningObserver();
  TWarningObserver(const TWarningObserver&) = delete;
  TWarningObserver& operator=(const TWarningObserver&) = delete;

private:
  friend class TWarningCollector;
  std::function<void(std::string_view)> fObserve;
  TWarningObserver* fOuter;
};

} // namespace qv::fontengine
