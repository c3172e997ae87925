#pragma once
// What the outline elements need of the font model above them: the layer
// outline that owns an element list, the glyph a component refers to, the
// font container that finds glyphs by index and name, and the outline of a
// glyph at one location. The font model's classes (TOutlineBase,
// TGlyphContainer, TFontContainer, TLayerInstance) implement these; the
// geometry never reaches further up.
#include "fontengine/base/types.h"
#include "foundation/rtl/exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv::fontengine {

class TBaseLayer;
class TOutlineElements;
class TOutlineFont;

// An operation needed the layer, glyph or font of a list that has none.
QV_DECLARE_EXCEPTION(EInvalidCast, Exception);
[[noreturn]] void RaiseInvalidCast();

// A glyph's outline at one location (a master layer held by reference or an
// interpolated one), owned by whoever asked for it.
class TOutlineInstance {
public:
  virtual ~TOutlineInstance() = default;
  virtual TOutlineElements& Elements() = 0;
};

// A glyph as the outlines see it (TGlyphContainer).
class TOutlineGlyph {
public:
  virtual ~TOutlineGlyph() = default;

  virtual std::string GlyphName() const = 0;
  virtual int32_t GlyphIndex() const = 0;
  virtual TOutlineFont& FontContainer() = 0;
  // The glyph's outline at a master or location.
  virtual std::unique_ptr<TOutlineInstance> InstanceNeededEx(TBaseLayer* aBaseLayer) = 0;
  // The outline of the default master, or null when the glyph has none.
  virtual TOutlineElements* MainOutline() = 0;
  // Some outline of this glyph refers to glyph aGlyphIndex, directly or
  // through its components (TGlyphContainer.UsesGlyph).
  virtual bool UsesGlyph(int32_t aGlyphIndex) = 0;
  // The main outline refers to glyph aGlyphIndex, directly or through its
  // components; false without a main outline (TOutlineBase.UsesGlyph, which
  // counts a reference cycle as a use).
  virtual bool MainOutlineUsesGlyph(int32_t aGlyphIndex) = 0;

  // Dependency queries of the update bracket.
  virtual bool HasChangedDependancy() = 0;
  // The glyph's states together with its layers' changing dependencies.
  virtual TGlyphContainerStates HasChangingDependancy() = 0;
  virtual bool HasMemberChanges() = 0;
  // The horizontal shift of the default master's metrics.
  virtual double HorDiff() = 0;
  virtual bool AutoAttach() = 0;
  virtual void DoPositionGlyphMembers() = 0;
  // The code point that names the glyph best, -1 when it has none
  // (TGlyphContainer.PreferredCodePoint).
  virtual int32_t PreferredCodePoint() = 0;
  // The glyph carries the used-by mark of a usage search.
  virtual bool MarkedUsedBy() const = 0;
};

// A font container as the outlines see it (TFontContainer).
class TOutlineFont {
public:
  virtual ~TOutlineFont() = default;
  virtual bool ValidGlyphId(int32_t aGlyphIndex) const = 0;
  // The list's index error for an index outside the glyph list.
  virtual TOutlineGlyph& Glyph(int32_t aGlyphIndex) = 0;
  // Null when no glyph has the name (exact, case-sensitive).
  virtual TOutlineGlyph* GlyphByName(std::string_view aName) = 0;
};

// The layer outline that owns an element list (TOutlineBase).
class TOutlineOwner {
public:
  virtual ~TOutlineOwner() = default;
  virtual TOutlineGlyph& OwnerGlyph() = 0;
  // The master or location of the layer.
  virtual TBaseLayer* GetBaseLayer() = 0;
};

} // namespace qv::fontengine
