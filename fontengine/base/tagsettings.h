#pragma once
// Coloured tags of glyphs and layers: a font's list of tag definitions
// (colour and description) and the small reference a tagged object holds,
// either to a definition by index or to a colour of its own.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

struct TTagRecord {
  uint32_t TagColor;
  const char* TagDescription;
};

class TTagEntry : public TObjectEx {
public:
  uint32_t fTagColor = 0;  // ARGB
  std::string fTagDescription;
  int32_t fItemIndex = -1;

  // The position (0-4) of the default tag with the same colour, -1 when none.
  int32_t DefaultIndex() const;
};

class TTagSettings : public TObjectEx {
public:
  TTagSettings() { Reset(); }

  std::function<void(TTagSettings&)> fOnChange;

  int32_t Count() const { return static_cast<int32_t>(fEntries.size()); }
  TTagEntry& Items(int32_t i);
  void Clear() { fEntries.clear(); }

  // The five default tags.
  void Reset();
  // The twelve glyph colour tags.
  void InitGlyphs();
  TTagEntry& AddTag();
  int32_t ForceColor(uint32_t aColor);
  uint32_t TagColor(int32_t aIndex) const;
  bool ValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  void RebuildIds();
  void Assign(const TTagSettings& aOther);
  void SaveToStream(TStream& aStream) const;
  void LoadFromStream(TStream& aStream);

  // The name of the last colour-name row within an RGB distance of 32.
  static std::string TagColorName(uint32_t aColor);
  static const std::vector<TTagRecord>& DefaultTags();
  static const std::vector<TTagRecord>& GlyphTags();

private:
  void Fill(const std::vector<TTagRecord>& aRows);
  std::vector<std::unique_ptr<TTagEntry>> fEntries;
};

class TTagObject : public TObjectEx {
public:
  explicit TTagObject(TTagSettings* aTags) : fTags(aTags) {}

  std::function<void()> fOnChange;

  TTagType TagType() const { return fTagType; }
  uint32_t TagData() const { return fTagData; }
  void SetTagType(TTagType aType);
  void SetTagData(uint32_t aData);
  void SetTagColor(uint32_t aColor);
  void SetTagIndex(int32_t aIndex);
  uint32_t GetTagColor() const;
  int32_t GetTagIndex() const;
  bool GetAvailable() const;
  void Assign(const TTagObject& aOther);
  bool EqualsEx(const TTagObject& aOther) const;
  void SaveToStream(TStream& aStream) const;
  void LoadFromStream(TStream& aStream);

private:
  void Changed() {
    if (fOnChange)
      fOnChange();
  }

  TTagSettings* fTags;  // not owned
  TTagType fTagType = ttNone;
  uint32_t fTagData = 0;
};

} // namespace qv::fontengine
