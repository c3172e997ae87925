#pragma once
// The client library's settings node (SETT, feature SETTINGS): a local copy
// of the service's settings store. GSET fetches the whole store, reads and
// writes work on the copy, and a save sends the changed values (SSET; the
// service does not answer) and then tells the registered notifiers.
//
// fLock guards the copy: the service's GSET replaces it on a router worker
// while callers read and write it on theirs. Notifiers are called on the
// saving thread, with the notifier list locked but not the copy.
#include "clientlib/fontlib/nodes.h"
#include "foundation/utils/settings.h"
#include "protocol/qvlmxapi/packets.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv::fontlib {

inline constexpr std::uint32_t kNodeSettings = QVLMXSig("SETT");

class TFontLibSettingsNode;

// The copy; its save hands the changed values to the node.
class TFontLibSettings : public TCustomSettings {
  QV_OBJECT(TFontLibSettings, ESettingsException)

public:
  explicit TFontLibSettings(TFontLibSettingsNode& aNode) : fNode(&aNode) {}
  // Whether a save was asked for (EndUpdate reaching 0) since the last call.
  bool TakeSaveRequest() { return std::exchange(fSaveRequested, false); }
  TFontLibSettingsNode& Node() const { return *fNode; }

protected:
  void SaveChanges() override { fSaveRequested = true; }

private:
  TFontLibSettingsNode* fNode;
  bool fSaveRequested = false;
};

struct TSettingsChangedCallbackEntry {
  TSettingsChangedCallback Callback = nullptr;
  void* UserData = nullptr;
};

class TFontLibSettingsNode final : public TFontLibFeatureNode<IFontLibSettings, TFontLibQVLMXClientNode> {
  QV_OBJECT(TFontLibSettingsNode, EFontLibNodeException)

public:
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  void ILoadSettings() override;
  bool ISettingsLoaded() override { return fLoaded.load(); }
  bool IRegisterNotifier(TSettingsChangedCallback aCallback, void* aUserData) override;
  std::int32_t IUnRegisterNotifier(TSettingsChangedCallback aCallback, void* aUserData) override;
  bool IGetNotificationsEnabled() override { return fNotificationsEnabled.load(); }
  void ISetNotificationsEnabled(bool aValue) override { fNotificationsEnabled = aValue; }
  void IBeginUpdate() override;
  void IEndUpdate() override;
  bool ISectionExists(const char16_t* aSection) override;
  void IDeleteSection(const char16_t* aSection) override;
  void ISaveChanges() override;
  bool IReadBool(const char16_t* aSection, const char16_t* aName, bool aDefault) override;
  double IReadFloat(const char16_t* aSection, const char16_t* aName, double aDefault) override;
  std::int32_t IReadInteger(const char16_t* aSection, const char16_t* aName, std::int32_t aDefault) override;
  std::int64_t IReadInt64(const char16_t* aSection, const char16_t* aName, std::int64_t aDefault) override;
  std::int32_t IReadString(const char16_t* aSection, const char16_t* aName, const char16_t* aDefault,
                           char16_t* aBuffer, std::int32_t aBufferLength) override;
  bool IReadBoolEx(const char16_t* aSection, const char16_t* aName, bool& aValue) override;
  bool IReadFloatEx(const char16_t* aSection, const char16_t* aName, double& aValue) override;
  bool IReadIntegerEx(const char16_t* aSection, const char16_t* aName, std::int32_t& aValue) override;
  bool IReadInt64Ex(const char16_t* aSection, const char16_t* aName, std::int64_t& aValue) override;
  bool IReadStringEx(const char16_t* aSection, const char16_t* aName, char16_t* aBuffer,
                     std::int32_t& aLength) override;
  void IWriteBool(const char16_t* aSection, const char16_t* aName, bool aValue) override;
  void IWriteInteger(const char16_t* aSection, const char16_t* aName, std::int32_t aValue) override;
  void IWriteString(const char16_t* aSection, const char16_t* aName, const char16_t* aValue,
                    std::int32_t aLength) override;
  void IWriteInt64(const char16_t* aSection, const char16_t* aName, std::int64_t aValue) override;
  void IWriteFloat(const char16_t* aSection, const char16_t* aName, double aValue) override;

  void ProcessCommand(TQVLMXCommand& aCommand) override;
  int GetLogTag() const override;

private:
  explicit TFontLibSettingsNode(std::shared_ptr<TClientRouterLink> aRouter);
  ~TFontLibSettingsNode() override;

  // Sends what changed (nothing when nothing did) and then notifies.
  void Save();
  void Notify();

  std::vector<TSettingsChangedCallbackEntry> fCallbacks;
  std::recursive_mutex fCallbacksLock;  // a notifier may read settings, or register
  std::unique_ptr<TFontLibSettings> fSettings;
  std::recursive_mutex fLock;
  std::atomic<bool> fLoaded{false};
  std::atomic<bool> fNotificationsEnabled{false};
};

} // namespace qv::fontlib
