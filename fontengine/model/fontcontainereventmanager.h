#pragma once
// Change notifications of one font to its views. Every notification runs in
// a dispatch bracket; listeners hear one BeginDispatch before and one
// EndDispatch after everything sent within the outermost bracket. The most
// recently registered listener hears first. Used from the thread that owns
// the font; there is no locking.
#include "fontengine/base/types.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TFontContainer;
class TFontContainerEventManager;
class TGlyphListEx;

enum TFontChangeState : uint8_t {
  fsSettings, fsIndexes, fsEncoding, fsOpenTypeFeatures, fsOptions, fsValidation, fsMasters, fsAxes
};
using TFontChangeStates = TEnumSet<TFontChangeState>;

// A view of a font. The glyph lists passed belong to the caller and are
// valid only during the call.
class IFontContainerEventListener {
public:
  virtual ~IFontContainerEventListener() = default;
  virtual void BeginDispatch(TFontContainerEventManager& aSender) = 0;
  virtual void EndDispatch(TFontContainerEventManager& aSender) = 0;
  virtual void FontChanged(TFontContainerEventManager& aSender, TFontChangeStates aChanges) = 0;
  virtual void GlyphsInserted(TFontContainerEventManager& aSender, const TGlyphListEx& aGlyphs) = 0;
  virtual void GlyphsChanged(TFontContainerEventManager& aSender, const TGlyphListEx& aGlyphs) = 0;
  virtual void GlyphsDeleted(TFontContainerEventManager& aSender, const TGlyphListEx& aGlyphs) = 0;
  virtual void GlyphPropertiesChanged(TFontContainerEventManager& aSender, const TGlyphListEx& aGlyphs) = 0;
  virtual void GlyphOutlineSelectionChanged(TFontContainerEventManager& aSender, const TGlyphListEx& aGlyphs) = 0;
  virtual void GlyphSyncSelection(TFontContainerEventManager& aSender) = 0;
};
using IFontContainerEventListenerRef = std::shared_ptr<IFontContainerEventListener>;

class TFontContainerEventManager : public TObjectEx {
  QV_OBJECT(TFontContainerEventManager, FontException)

public:
  explicit TFontContainerEventManager(TFontContainer& aFont) : fFontContainer(aFont) {}
  TFontContainerEventManager(const TFontContainerEventManager&) = delete;
  TFontContainerEventManager& operator=(const TFontContainerEventManager&) = delete;

  int GetLogTag() const override;
  TFontContainer& FontContainer() const { return fFontContainer; }
  int32_t ListenerCount() const { return static_cast<int32_t>(fListeners.size()); }
  int32_t UpdateCount() const { return fUpdateCount; }

  // Adding a listener twice holds it twice.
  void AddListener(IFontContainerEventListenerRef aListener);
  // Removes the first registration; an unknown listener is ignored.
  void RemoveListener(const IFontContainerEventListener* aListener);

  // Nesting brackets: listeners hear only the outermost pair. Unbalanced
  // EndDispatch calls take the depth below 0; the next BeginDispatch then
  // does not notify.
  void BeginDispatch();
  void EndDispatch();

  // Each runs its own bracket; a listener's exception ends the loop, closes
  // the bracket and propagates.
  void DispatchFontChanged(TFontChangeStates aChanges);
  void DispatchGlyphsInserted(const TGlyphListEx& aGlyphs);
  void DispatchGlyphsChanged(const TGlyphListEx& aGlyphs);
  void DispatchGlyphsDeleted(const TGlyphListEx& aGlyphs);
  void DispatchGlyphPropertiesChanged(const TGlyphListEx& aGlyphs);
  void DispatchGlyphOutlineSelectionChanged(const TGlyphListEx& aGlyphs);
  void DispatchGlyphSyncSelection();

private:
  template <class F>
  void ToListeners(F&& aCall);
  template <class F>
  void Dispatch(F&& aCall);

  int32_t fUpdateCount = 0;
  TFontContainer& fFontContainer;
  std::vector<IFontContainerEventListenerRef> fListeners;
};

} // namespace qv::fontengine
