#pragma once
// Client modules: one object per service feature the desktop program uses
// (plus a few that only serve other modules), driven through five hooks by
// the application shell. The list holds them in creation order and runs a
// hook over all of them; a module that fails its hook is logged and skipped,
// the others still run. Stop and Unload go in reverse creation order, so a
// module that listens to another is stopped and unloaded first.
#include "clientlib/fontlib/interfaces.h"
#include "foundation/utils/exceptions.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenClientModuleException, Exception);

// The 16-character text form of a feature identifier: its bytes in name
// order, each byte below 32 shown as a space.
std::string FeatureIdText(const fontlib::TGUID& aFeature);

class TGlyphwardenClientModule : public TObjectEx {
  QV_OBJECT(TGlyphwardenClientModule, EGlyphwardenClientModuleException)

public:
  TGlyphwardenClientModule();
  ~TGlyphwardenClientModule() override;
  TGlyphwardenClientModule(const TGlyphwardenClientModule&) = delete;
  TGlyphwardenClientModule& operator=(const TGlyphwardenClientModule&) = delete;

  virtual void Start() {}
  // Binds the module's feature from the client interface (borrowed).
  virtual void Load(fontlib::IQVLMXClient* /*aClient*/) {}
  virtual void SettingsChanged() {}
  virtual void Stop() {}
  virtual void Unload() {}

  // Raises the module's own exception class: "GUID dependency error.
  // "<class>" requires "<feature>"".
  [[noreturn]] void RaiseDependencyError(const fontlib::TGUID& aFeature) const;

protected:
  // The module's exception class raises the error; each family overrides.
  [[noreturn]] virtual void RaiseModuleError(const std::string& aMessage) const;

  // Binds aFeature into aIntf (releasing what it held), or raises the
  // dependency error. I is the feature's interface type.
  template <class I>
  void BindFeature(fontlib::IQVLMXClient* aClient, const fontlib::TGUID& aFeature, I*& aIntf) {
    ReleaseFeature(aIntf);
    fontlib::IInterface* intf = nullptr;
    if (aClient == nullptr || aClient->IGetInterface(aFeature, &intf) == 0 || intf == nullptr)
      RaiseDependencyError(aFeature);
    aIntf = static_cast<I*>(intf);
  }
  template <class I>
  static void ReleaseFeature(I*& aIntf) {
    if (aIntf != nullptr)
      aIntf->_Release();
    aIntf = nullptr;
  }
};

// Owns its modules. Whole walks are serialised by the list's lock.
class TGlyphwardenClientModuleList : public TObjectEx {
  QV_OBJECT(TGlyphwardenClientModuleList, EGlyphwardenClientModuleException)

public:
  TGlyphwardenClientModuleList() = default;
  // Frees the modules in creation order.
  ~TGlyphwardenClientModuleList() override;
  TGlyphwardenClientModuleList(const TGlyphwardenClientModuleList&) = delete;
  TGlyphwardenClientModuleList& operator=(const TGlyphwardenClientModuleList&) = delete;

  // Appends (no duplicate check) and returns the module, now owned.
  TGlyphwardenClientModule* AddModule(std::unique_ptr<TGlyphwardenClientModule> aModule);
  template <class M>
  M* Add(std::unique_ptr<M> aModule) {
    M* module = aModule.get();
    AddModule(std::move(aModule));
    return module;
  }

  void Load(fontlib::IQVLMXClient* aClient);
  void Start();
  void SettingsChanged();
  void Stop();
  void Unload();

  std::size_t Count() const;
  // The first module of class M, or none.
  template <class M>
  M* Find() const {
    std::lock_guard guard(fLock);
    for (const auto& module : fModules)
      if (auto* found = dynamic_cast<M*>(module.get()))
        return found;
    return nullptr;
  }

  // The failures of the last walks, as logged ("  [Load] Loading module at
  // index 3 caused an exception: ..."); for diagnostics and tests.
  std::vector<std::string> TakeFailures();

private:
  template <class F>
  void Walk(bool aForward, const char* aFailureText, F&& aHook);

  mutable std::recursive_mutex fLock;
  std::vector<std::unique_ptr<TGlyphwardenClientModule>> fModules;
  std::vector<std::string> fFailures;
};

} // namespace qv::desktop
