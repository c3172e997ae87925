#pragma once
// The program's settings, kept by the service and reached through the client
// library's SETTINGS feature, which holds a copy in the client: typed access
// by section and name, a batch bracket, an explicit save, and change handlers
// that run on the GUI thread after a save of this program. The module owns
// no key; the keys belong to their users.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "foundation/lists/methodlist.h"
#include "foundation/utils/settings.h"

#include <memory>
#include <string>
#include <string_view>

namespace qv::desktop {

using TOnSettingsChange = TMethod<>;

// Windows font quality constants and their stored numbers.
inline constexpr std::int32_t kQualityDefault = 0;
inline constexpr std::int32_t kQualityNonAntialiased = 3;
inline constexpr std::int32_t kQualityAntialiased = 4;
inline constexpr std::int32_t kQualityClearType = 5;
std::int32_t StoredToQuality(std::int32_t aStored);
std::int32_t QualityToStored(std::int32_t aQuality);

// The feature as abstract settings, for code written against those.
class TGlyphwardenSettingsImpl : public TAbstractSettings {
  QV_OBJECT(TGlyphwardenSettingsImpl, ESettingsException)

public:
  // Holds its own reference to aIntf.
  explicit TGlyphwardenSettingsImpl(fontlib::IFontLibSettings* aIntf);
  ~TGlyphwardenSettingsImpl() override;

  bool ReadBoolEx(std::string_view aSection, std::string_view aName, bool& aValue) override;
  bool ReadFloatEx(std::string_view aSection, std::string_view aName, double& aValue) override;
  bool ReadInt64Ex(std::string_view aSection, std::string_view aName, int64_t& aValue) override;
  bool ReadIntegerEx(std::string_view aSection, std::string_view aName, int32_t& aValue) override;
  bool ReadStringEx(std::string_view aSection, std::string_view aName, std::string& aValue) override;
  bool SectionExists(std::string_view aSection) override;
  void DeleteSection(std::string_view aSection) override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void WriteBool(std::string_view aSection, std::string_view aName, bool aValue) override;
  void WriteFloat(std::string_view aSection, std::string_view aName, double aValue) override;
  void WriteInt64(std::string_view aSection, std::string_view aName, int64_t aValue) override;
  void WriteInteger(std::string_view aSection, std::string_view aName, int32_t aValue) override;
  void WriteString(std::string_view aSection, std::string_view aName, std::string_view aValue) override;

private:
  fontlib::IFontLibSettings* fIntf;
};

class TGlyphwardenSettings : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenSettings, EGlyphwardenClientModuleException)

public:
  TGlyphwardenSettings();
  ~TGlyphwardenSettings() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Start() override;
  void Unload() override;

  bool ReadBool(std::string_view aSection, std::string_view aName, bool aDefault);
  std::int32_t ReadInteger(std::string_view aSection, std::string_view aName, std::int32_t aDefault);
  std::int64_t ReadInt64(std::string_view aSection, std::string_view aName, std::int64_t aDefault);
  double ReadFloat(std::string_view aSection, std::string_view aName, double aDefault);
  std::string ReadString(std::string_view aSection, std::string_view aName, std::string_view aDefault);
  bool ReadBoolEx(std::string_view aSection, std::string_view aName, bool& aValue);
  bool ReadIntegerEx(std::string_view aSection, std::string_view aName, std::int32_t& aValue);
  bool ReadInt64Ex(std::string_view aSection, std::string_view aName, std::int64_t& aValue);
  bool ReadFloatEx(std::string_view aSection, std::string_view aName, double& aValue);
  bool ReadStringEx(std::string_view aSection, std::string_view aName, std::string& aValue);
  void WriteBool(std::string_view aSection, std::string_view aName, bool aValue);
  void WriteInteger(std::string_view aSection, std::string_view aName, std::int32_t aValue);
  void WriteInt64(std::string_view aSection, std::string_view aName, std::int64_t aValue);
  void WriteFloat(std::string_view aSection, std::string_view aName, double aValue);
  void WriteString(std::string_view aSection, std::string_view aName, std::string_view aValue);
  // A stored number read as a Windows font quality; aDefault in stored form.
  std::int32_t ReadQualityValue(std::string_view aSection, std::string_view aName, std::int32_t aDefault);
  void WriteQualityValue(std::string_view aSection, std::string_view aName, std::int32_t aQuality);

  bool SectionExists(std::string_view aSection);
  void DeleteSection(std::string_view aSection);
  void BeginUpdate();
  void EndUpdate();
  void SaveChanges();

  bool SettingsLoaded();
  void SetNotificationsEnabled(bool aValue);
  void RegisterNotifier(TOnSettingsChange aHandler) { fHandlers.Add(aHandler); }
  void UnRegisterNotifier(TOnSettingsChange aHandler) { fHandlers.Remove(aHandler); }

  // The abstract-settings view; empty while unbound.
  TAbstractSettings* Wrapper() const { return fWrapper.get(); }
  // Failures of change handlers, as logged; for diagnostics and tests.
  std::size_t HandlerFailures() const { return fHandlerFailures; }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  static void SettingsChangedCallback(void* aUserData);
  void DeliverChange();
  // Access before the settings arrived is let through (reads give their
  // defaults); the check only notes it.
  fontlib::IFontLibSettings* Checked(const char* aOperation);

  fontlib::IFontLibSettings* fSettings = nullptr;
  std::unique_ptr<TGlyphwardenSettingsImpl> fWrapper;
  TMethodList<TOnSettingsChange> fHandlers;
  std::size_t fHandlerFailures = 0;
};

// A settings batch for a scope: the values written in it reach the service
// once, when the outermost batch ends (at the scope's end, an exception
// included, or at End).
class TSettingsBatch {
public:
  explicit TSettingsBatch(TGlyphwardenSettings& aSettings) : fSettings(aSettings) { fSettings.BeginUpdate(); }
  ~TSettingsBatch() { End(); }
  TSettingsBatch(const TSettingsBatch&) = delete;
  TSettingsBatch& operator=(const TSettingsBatch&) = delete;
  void End() {
    if (fOpen) {
      fOpen = false;
      fSettings.EndUpdate();
    }
  }

private:
  TGlyphwardenSettings& fSettings;
  bool fOpen = true;
};

} // namespace qv::desktop
