/*
 * Runs the module hooks and turns a module's exception into a logged, collected failure. Each
 * public hook of the list is a thin call to Walk, which holds the list's lock throughout, picks
 * the direction and catches errors per module. Failures pile up over successive walks until
 * TakeFailures empties them. Modules report a missing feature through RaiseModuleError, a virtual
 * method, so the exception has the class chosen by the module's override.
 */
#include "desktop/client/gwmodule.h"

#include <cstdlib>
#include <utility>

#include "foundation/debug/logging.h"

namespace qv::desktop {

std::string FeatureIdText(const fontlib::TGUID& aFeature) {
  // The numeric fields are split with the high byte first, so the text is the same on any byte
  // order: a D1 of 0x41424344 begins it with "ABCD".
  const std::uint8_t bytes[16] = {
      static_cast<std::uint8_t>(aFeature.D1 >> 24), static_cast<std::uint8_t>(aFeature.D1 >> 16),
      static_cast<std::uint8_t>(aFeature.D1 >> 8),  static_cast<std::uint8_t>(aFeature.D1),
      static_cast<std::uint8_t>(aFeature.D2 >> 8),  static_cast<std::uint8_t>(aFeature.D2),
      static_cast<std::uint8_t>(aFeature.D3 >> 8),  static_cast<std::uint8_t>(aFeature.D3),
      aFeature.D4[0], aFeature.D4[1], aFeature.D4[2], aFeature.D4[3],
      aFeature.D4[4], aFeature.D4[5], aFeature.D4[6], aFeature.D4[7]};
  std::string text;
  text.reserve(16);
  // Control bytes become spaces so that the text stays on one line in a log; bytes from 128 up
  // pass unchanged.
  for (std::uint8_t b : bytes)
    text.push_back(b < 32 ? ' ' : static_cast<char>(b));
  return text;
}

TGlyphwardenClientModule::TGlyphwardenClientModule() { LogText("Creating module \"%s\"", {StaticClassName()}); }

TGlyphwardenClientModule::~TGlyphwardenClientModule() { LogText("Destroying module \"%s\"", {StaticClassName()}); }

void TGlyphwardenClientModule::RaiseDependencyError(const fontlib::TGUID& aFeature) const {
  RaiseModuleError(SafeFormat("GUID dependency error. \"%s\" requires \"%s\"", {ClassName(), FeatureIdText(aFeature)}));
  std::abort();  // RaiseModuleError never returns
}

void TGlyphwardenClientModule::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenClientModuleException(aMessage);
}

TGlyphwardenClientModuleList::~TGlyphwardenClientModuleList() {
  std::lock_guard guard(fLock);
  for (std::size_t i = 0; i < fModules.size(); ++i) {
    try {
      fModules[i].reset();
    } catch (const Exception& e) {
      LogError("  [Free] Freeing module at index %d caused an exception: %s", {i, e.Message()});
    }
  }
}

TGlyphwardenClientModule* TGlyphwardenClientModuleList::AddModule(std::unique_ptr<TGlyphwardenClientModule> aModule) {
  std::lock_guard guard(fLock);
  fModules.push_back(std::move(aModule));
  return fModules.back().get();
}

std::size_t TGlyphwardenClientModuleList::Count() const {
  std::lock_guard guard(fLock);
  return fModules.size();
}

std::vector<std::string> TGlyphwardenClientModuleList::TakeFailures() {
  std::lock_guard guard(fLock);
  // The exchange hands over the texts and leaves an empty list, so each failure is returned once.
  return std::exchange(fFailures, {});
}

template <class F>
void TGlyphwardenClientModuleList::Walk(bool aForward, const char* aFailureText, F&& aHook) {
  // The lock is recursive, so a hook may call Count, Find or AddModule on its own thread, while
  // other threads wait until the walk ends.
  std::lock_guard guard(fLock);
  // The count is fixed before the first hook, so a module added by a hook is not visited in this
  // walk. Since modules are only appended, the indexes stay valid in both directions.
  const std::size_t count = fModules.size();
  for (std::size_t step = 0; step < count; ++step) {
    // With three modules, a backward walk visits 2, 1, 0.
    const std::size_t index = aForward ? step : count - 1 - step;
    try {
      aHook(*fModules[index]);
    } catch (const Exception& e) {
      // Only the suite's own errors are a module's failure; anything else
      // is a fault of the program and goes on up.
      std::string text = SafeFormat(aFailureText, {index, e.Message()});
      LogError(text);
      fFailures.push_back(std::move(text));
    }
  }
}

void TGlyphwardenClientModuleList::Load(fontlib::IQVLMXClient* aClient) {
  Walk(true, "  [Load] Loading module at index %d caused an exception: %s",
       [aClient](TGlyphwardenClientModule& m) { m.Load(aClient); });
}

void TGlyphwardenClientModuleList::Start() {
  Walk(true, "  [Start] Starting module at index %d caused an exception: %s",
       [](TGlyphwardenClientModule& m) { m.Start(); });
}

void TGlyphwardenClientModuleList::SettingsChanged() {
  Walk(true, "  [Start] Notifying module at index %d caused an exception: %s",
       [](TGlyphwardenClientModule& m) { m.SettingsChanged(); });
}

void TGlyphwardenClientModuleList::Stop() {
  Walk(false, "  [Stop] Stopping module at index %d caused an exception: %s",
       [](TGlyphwardenClientModule& m) { m.Stop(); });
}

void TGlyphwardenClientModuleList::Unload() {
  Walk(false, "Unloading module at index %d caused an exception: %s",
       [](TGlyphwardenClientModule& m) { m.Unload(); });
}

} // namespace qv::desktop
