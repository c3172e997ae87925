/*
 * Fans change notifications of a font out to its registered listeners. Each public Dispatch method
 * logs itself and hands Dispatch a lambda that calls one listener method; Dispatch opens a
 * bracket, lets ToListeners run the lambda over the list, and closes the bracket even when a
 * listener throws. fUpdateCount is the bracket depth, shared by these brackets and those a caller
 * opens itself, so a caller can wrap several notifications in one pair.
 */
#include "fontengine/model/fontcontainereventmanager.h"

#include "fontengine/model/glyphlists.h"

#include <algorithm>

namespace qv::fontengine {

int TFontContainerEventManager::GetLogTag() const {
  static const int tag = RegLogTag("FontContainerEvents");
  return tag;
}

void TFontContainerEventManager::AddListener(IFontContainerEventListenerRef aListener) {
  // A null reference is dropped here, which lets ToListeners dereference its entries unchecked.
  if (aListener)
    fListeners.push_back(std::move(aListener));
}

void TFontContainerEventManager::RemoveListener(const IFontContainerEventListener* aListener) {
  // Matches by address, so the caller needs no owning reference. Erasing moves later entries down
  // one place, which ToListeners has to allow for.
  const auto it = std::find_if(fListeners.begin(), fListeners.end(),
                               [&](const IFontContainerEventListenerRef& l) { return l.get() == aListener; });
  if (it != fListeners.end())
    fListeners.erase(it);
}

template <class F>
void TFontContainerEventManager::ToListeners(F&& aCall) {
  // Last registered first; each reference is held for its call, so a
  // listener that unregisters itself (or another) meanwhile stays alive.
  for (size_t i = fListeners.size(); i-- > 0;) {
    // Calls may shrink the list. With 4 listeners, if the call at index 3 removes three, indexes 2
    // and 1 are skipped and index 0 is still called.
    if (i >= fListeners.size())
      continue;
    const IFontContainerEventListenerRef listener = fListeners[i];
    aCall(*listener);
  }
}

template <class F>
void TFontContainerEventManager::Dispatch(F&& aCall) {
  BeginDispatch();
  try {
    ToListeners(aCall);
  } catch (...) {
    // Closed before rethrowing, otherwise the depth would stay raised and later brackets would no
    // longer count as outermost.
    EndDispatch();
    throw;
  }
  EndDispatch();
}

void TFontContainerEventManager::BeginDispatch() {
  // The depth is already 1 when listeners hear this, so a notification sent from inside their
  // BeginDispatch nests and does not announce a second bracket.
  if (++fUpdateCount == 1) {
    LogFmt("Dispatching BeginDispatch to %d listeners", {ListenerCount()});
    ToListeners([this](IFontContainerEventListener& l) { l.BeginDispatch(*this); });
  }
}

void TFontContainerEventManager::EndDispatch() {
  // The depth is already 0 here, so a notification sent from a listener's EndDispatch opens a new
  // outermost bracket.
  if (--fUpdateCount == 0) {
    LogFmt("Dispatching EndDispatch to %d listeners", {ListenerCount()});
    ToListeners([this](IFontContainerEventListener& l) { l.EndDispatch(*this); });
  }
}

void TFontContainerEventManager::DispatchFontChanged(TFontChangeStates aChanges) {
  LogFmt("Dispatching GlyphIndexesChanged to %d listeners", {ListenerCount()});
  Dispatch([&](IFontContainerEventListener& l) { l.FontChanged(*this, aChanges); });
}

// An empty glyph list is sent like any other; the same holds for the other glyph list
// notifications.
void TFontContainerEventManager::DispatchGlyphsInserted(const TGlyphListEx& aGlyphs) {
  LogFmt("Dispatching GlyphsInserted (%d glyphs) to %d listeners", {aGlyphs.Count(), ListenerCount()});
  Dispatch([&](IFontContainerEventListener& l) { l.GlyphsInserted(*this, aGlyphs); });
}

void TFontContainerEventManager::DispatchGlyphsChanged(const TGlyphListEx& aGlyphs) {
  LogFmt("Dispatching GlyphsChanged (%d glyphs) to %d listeners", {aGlyphs.Count(), ListenerCount()});
  Dispatch([&](IFontContainerEventListener& l) { l.GlyphsChanged(*this, aGlyphs); });
}

void TFontContainerEventManager::DispatchGlyphsDeleted(const TGlyphListEx& aGlyphs) {
  LogFmt("Dispatching GlyphsDeleted (%d glyphs) to %d listeners", {aGlyphs.Count(), ListenerCount()});
  Dispatch([&](IFontContainerEventListener& l) { l.GlyphsDeleted(*this, aGlyphs); });
}

void TFontContainerEventManager::DispatchGlyphPropertiesChanged(const TGlyphListEx& aGlyphs) {
  LogFmt("Dispatching GlyphPropertiesChanged (%d glyphs) to %d listeners", {aGlyphs.Count(), ListenerCount()});
  Dispatch([&](IFontContainerEventListener& l) { l.GlyphPropertiesChanged(*this, aGlyphs); });
}

void TFontContainerEventManager::DispatchGlyphOutlineSelectionChanged(const TGlyphListEx& aGlyphs) {
  LogFmt("Dispatching GlyphOutlineSelectionChanged (%d glyphs) to %d listeners",
         {aGlyphs.Count(), ListenerCount()});
  Dispatch([&](IFontContainerEventListener& l) { l.GlyphOutlineSelectionChanged(*this, aGlyphs); });
}

void TFontContainerEventManager::DispatchGlyphSyncSelection() {
  LogFmt("Dispatching GlyphSyncSelection to %d listeners", {ListenerCount()});
  Dispatch([&](IFontContainerEventListener& l) { l.GlyphSyncSelection(*this); });
}

} // namespace qv::fontengine
