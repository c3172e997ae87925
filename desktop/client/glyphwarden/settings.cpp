/*
 * Gives the client typed access to the settings interface, converting UTF-8 text to the UTF-16 it
 * takes and back. Load binds the interface, wraps it and registers for changes; Start then turns
 * notifications on and loads the settings, and Unload undoes the binding. Reads with a default
 * call the interface directly, while the Ex reads and the writes go through the wrapper, after
 * Checked has made sure that there is one. A change report passes through Synchronize to
 * DeliverChange, which calls the registered handlers.
 */
#include "desktop/client/glyphwarden/settings.h"

#include "foundation/rtl/unicode.h"
#include "foundation/threading/threadex.h"

namespace qv::desktop {

namespace {

// Capacity of a string read in UTF-16 units, not bytes; lengths reported by the interface are
// capped at it.
constexpr std::int32_t kStringBuffer = 65535;

// Zero-terminated UTF-16 for the interface.
struct U16 {
  explicit U16(std::string_view aText) : text(Utf8ToUtf16(aText)) {}
  // The pointer belongs to this object. A temporary lives until the end of the full expression,
  // which covers the interface call, but the pointer must not be kept after that.
  operator const char16_t*() const { return text.c_str(); }
  std::u16string text;
};

} // namespace

// Unknown numbers fall back to the default quality: a stored 7 reads as kQualityDefault, and
// writing that back stores 0.
std::int32_t StoredToQuality(std::int32_t aStored) {
  switch (aStored) {
    case 1: return kQualityNonAntialiased;
    case 2: return kQualityClearType;
    case 3: return kQualityAntialiased;
    default: return kQualityDefault;
  }
}

// The inverse of StoredToQuality for 1, 2 and 3. Both switches must change together, or a saved
// quality would come back as another one.
std::int32_t QualityToStored(std::int32_t aQuality) {
  switch (aQuality) {
    case kQualityNonAntialiased: return 1;
    case kQualityAntialiased: return 3;
    case kQualityClearType: return 2;
    default: return 0;
  }
}

// ---- TGlyphwardenSettingsImpl ----------------------------------------------

TGlyphwardenSettingsImpl::TGlyphwardenSettingsImpl(fontlib::IFontLibSettings* aIntf) : fIntf(aIntf) {
  // Takes a reference of its own, which the destructor gives back, so the interface stays alive as
  // long as this wrapper. aIntf must not be null.
  fIntf->_AddRef();
}

TGlyphwardenSettingsImpl::~TGlyphwardenSettingsImpl() { fIntf->_Release(); }

bool TGlyphwardenSettingsImpl::ReadBoolEx(std::string_view aSection, std::string_view aName, bool& aValue) {
  return fIntf->IReadBoolEx(U16(aSection), U16(aName), aValue);
}
bool TGlyphwardenSettingsImpl::ReadFloatEx(std::string_view aSection, std::string_view aName, double& aValue) {
  return fIntf->IReadFloatEx(U16(aSection), U16(aName), aValue);
}
bool TGlyphwardenSettingsImpl::ReadInt64Ex(std::string_view aSection, std::string_view aName, int64_t& aValue) {
  return fIntf->IReadInt64Ex(U16(aSection), U16(aName), aValue);
}
bool TGlyphwardenSettingsImpl::ReadIntegerEx(std::string_view aSection, std::string_view aName, int32_t& aValue) {
  return fIntf->IReadIntegerEx(U16(aSection), U16(aName), aValue);
}
bool TGlyphwardenSettingsImpl::ReadStringEx(std::string_view aSection, std::string_view aName, std::string& aValue) {
  std::u16string buffer(kStringBuffer, u'\0');
  // Goes in as the capacity of the buffer and comes back as the length of the text.
  std::int32_t length = kStringBuffer;
  // On failure aValue keeps what the caller put in it.
  if (!fIntf->IReadStringEx(U16(aSection), U16(aName), buffer.data(), length))
    return false;
  // The clamp comes before the cast: 12 keeps 12 units, 70000 keeps 65535, and -1 gives an empty
  // string instead of a huge size_t.
  buffer.resize(static_cast<std::size_t>(std::max(0, std::min(length, kStringBuffer))));
  aValue = Utf16ToUtf8(buffer);
  return true;
}
bool TGlyphwardenSettingsImpl::SectionExists(std::string_view aSection) { return fIntf->ISectionExists(U16(aSection)); }
void TGlyphwardenSettingsImpl::DeleteSection(std::string_view aSection) { fIntf->IDeleteSection(U16(aSection)); }
void TGlyphwardenSettingsImpl::BeginUpdate() { fIntf->IBeginUpdate(); }
void TGlyphwardenSettingsImpl::EndUpdate() { fIntf->IEndUpdate(); }
void TGlyphwardenSettingsImpl::WriteBool(std::string_view aSection, std::string_view aName, bool aValue) {
  fIntf->IWriteBool(U16(aSection), U16(aName), aValue);
}
void TGlyphwardenSettingsImpl::WriteFloat(std::string_view aSection, std::string_view aName, double aValue) {
  fIntf->IWriteFloat(U16(aSection), U16(aName), aValue);
}
void TGlyphwardenSettingsImpl::WriteInt64(std::string_view aSection, std::string_view aName, int64_t aValue) {
  fIntf->IWriteInt64(U16(aSection), U16(aName), aValue);
}
void TGlyphwardenSettingsImpl::WriteInteger(std::string_view aSection, std::string_view aName, int32_t aValue) {
  fIntf->IWriteInteger(U16(aSection), U16(aName), aValue);
}
void TGlyphwardenSettingsImpl::WriteString(std::string_view aSection, std::string_view aName, std::string_view aValue) {
  const std::u16string value = Utf8ToUtf16(aValue);
  // The length counts UTF-16 units of the converted text, not bytes of aValue: an accented letter
  // of two UTF-8 bytes can count as 1.
  fIntf->IWriteString(U16(aSection), U16(aName), value.c_str(), static_cast<std::int32_t>(value.size()));
}

// ---- TGlyphwardenSettings ----------------------------------------------------

TGlyphwardenSettings::TGlyphwardenSettings() = default;

TGlyphwardenSettings::~TGlyphwardenSettings() {
  // The wrapper gives back its own reference before the module releases the feature.
  fWrapper.reset();
  ReleaseFeature(fSettings);
}

void TGlyphwardenSettings::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenClientModuleException(aMessage);
}

void TGlyphwardenSettings::Load(fontlib::IQVLMXClient* aClient) {
  // Has to come first: the wrapper's constructor calls into fSettings at once, and the notifier is
  // registered on it.
  BindFeature(aClient, fontlib::kFeatureSettings, fSettings);
  fWrapper = std::make_unique<TGlyphwardenSettingsImpl>(fSettings);
  fSettings->IRegisterNotifier(&SettingsChangedCallback, this);
}

void TGlyphwardenSettings::Start() {
  if (fSettings == nullptr)
    return;  // not bound: nothing to call
  // Notifications go on before the load, so that changes reported by the load itself can reach the
  // handlers.
  fSettings->ISetNotificationsEnabled(true);
  fSettings->ILoadSettings();
}

void TGlyphwardenSettings::Unload() {
  // The order matters: the callback is removed while fSettings is still bound, with the same
  // function and user data as in Load, and only then is the feature released.
  fWrapper.reset();
  if (fSettings != nullptr)
    fSettings->IUnRegisterNotifier(&SettingsChangedCallback, this);
  ReleaseFeature(fSettings);
}

// Raises an error when nothing is bound, so callers may use the result without a null check.
// Settings that are not loaded yet only cause a warning, and the call goes ahead.
fontlib::IFontLibSettings* TGlyphwardenSettings::Checked(const char* aOperation) {
  if (fSettings == nullptr)
    RaiseError("%s: Settings are not bound", {aOperation});
  if (!fSettings->ISettingsLoaded())
    LogWarning("%s: Settings not loaded yet", {aOperation});
  return fSettings;
}

bool TGlyphwardenSettings::ReadBool(std::string_view aSection, std::string_view aName, bool aDefault) {
  return Checked("ReadBool")->IReadBool(U16(aSection), U16(aName), aDefault);
}
std::int32_t TGlyphwardenSettings::ReadInteger(std::string_view aSection, std::string_view aName,
                                               std::int32_t aDefault) {
  return Checked("ReadInteger")->IReadInteger(U16(aSection), U16(aName), aDefault);
}
std::int64_t TGlyphwardenSettings::ReadInt64(std::string_view aSection, std::string_view aName, std::int64_t aDefault) {
  return Checked("ReadInt64")->IReadInt64(U16(aSection), U16(aName), aDefault);
}
double TGlyphwardenSettings::ReadFloat(std::string_view aSection, std::string_view aName, double aDefault) {
  return Checked("ReadFloat")->IReadFloat(U16(aSection), U16(aName), aDefault);
}
std::string TGlyphwardenSettings::ReadString(std::string_view aSection, std::string_view aName,
                                             std::string_view aDefault) {
  auto* intf = Checked("ReadString");
  std::u16string buffer(kStringBuffer, u'\0');
  const std::int32_t length =
      intf->IReadString(U16(aSection), U16(aName), U16(aDefault), buffer.data(), kStringBuffer);
  // The same clamp as in ReadStringEx of the wrapper, here on the returned length; the unused rest
  // of the buffer is cut off.
  buffer.resize(static_cast<std::size_t>(std::max(0, std::min(length, kStringBuffer))));
  return Utf16ToUtf8(buffer);
}
bool TGlyphwardenSettings::ReadBoolEx(std::string_view aSection, std::string_view aName, bool& aValue) {
  // Called for its check alone: without a binding it raises the error before the null fWrapper is
  // used. The other Ex reads and the writes rely on this too.
  Checked("ReadBoolEx");
  return fWrapper->ReadBoolEx(aSection, aName, aValue);
}
bool TGlyphwardenSettings::ReadIntegerEx(std::string_view aSection, std::string_view aName, std::int32_t& aValue) {
  Checked("ReadIntegerEx");
  return fWrapper->ReadIntegerEx(aSection, aName, aValue);
}
bool TGlyphwardenSettings::ReadInt64Ex(std::string_view aSection, std::string_view aName, std::int64_t& aValue) {
  Checked("ReadInt64Ex");
  return fWrapper->ReadInt64Ex(aSection, aName, aValue);
}
bool TGlyphwardenSettings::ReadFloatEx(std::string_view aSection, std::string_view aName, double& aValue) {
  Checked("ReadFloatEx");
  return fWrapper->ReadFloatEx(aSection, aName, aValue);
}
bool TGlyphwardenSettings::ReadStringEx(std::string_view aSection, std::string_view aName, std::string& aValue) {
  Checked("ReadStringEx");
  return fWrapper->ReadStringEx(aSection, aName, aValue);
}
void TGlyphwardenSettings::WriteBool(std::string_view aSection, std::string_view aName, bool aValue) {
  Checked("WriteBool");
  fWrapper->WriteBool(aSection, aName, aValue);
}
void TGlyphwardenSettings::WriteInteger(std::string_view aSection, std::string_view aName, std::int32_t aValue) {
  Checked("WriteInteger");
  fWrapper->WriteInteger(aSection, aName, aValue);
}
void TGlyphwardenSettings::WriteInt64(std::string_view aSection, std::string_view aName, std::int64_t aValue) {
  Checked("WriteInt64");
  fWrapper->WriteInt64(aSection, aName, aValue);
}
void TGlyphwardenSettings::WriteFloat(std::string_view aSection, std::string_view aName, double aValue) {
  Checked("WriteFloat");
  fWrapper->WriteFloat(aSection, aName, aValue);
}
void TGlyphwardenSettings::WriteString(std::string_view aSection, std::string_view aName, std::string_view aValue) {
  Checked("WriteString");
  fWrapper->WriteString(aSection, aName, aValue);
}

std::int32_t TGlyphwardenSettings::ReadQualityValue(std::string_view aSection, std::string_view aName,
                                                    std::int32_t aDefault) {
  // The default passes through the same mapping as a stored value, so it is a stored number: 2
  // gives kQualityClearType.
  return StoredToQuality(ReadInteger(aSection, aName, aDefault));
}

void TGlyphwardenSettings::WriteQualityValue(std::string_view aSection, std::string_view aName,
                                             std::int32_t aQuality) {
  WriteInteger(aSection, aName, QualityToStored(aQuality));
}

bool TGlyphwardenSettings::SectionExists(std::string_view aSection) {
  return Checked("SectionExists")->ISectionExists(U16(aSection));
}
// Does nothing when unbound, where SectionExists raises an error. BeginUpdate, EndUpdate,
// SaveChanges and SetNotificationsEnabled behave the same way, so they can be called before Load
// or after Unload.
void TGlyphwardenSettings::DeleteSection(std::string_view aSection) {
  if (fSettings != nullptr)
    fSettings->IDeleteSection(U16(aSection));
}
void TGlyphwardenSettings::BeginUpdate() {
  if (fSettings != nullptr)
    fSettings->IBeginUpdate();
}
void TGlyphwardenSettings::EndUpdate() {
  if (fSettings != nullptr)
    fSettings->IEndUpdate();
}
void TGlyphwardenSettings::SaveChanges() {
  if (fSettings != nullptr)
    fSettings->ISaveChanges();
}
// Answers false both when unbound and when not loaded, without the error or warning of Checked.
bool TGlyphwardenSettings::SettingsLoaded() { return fSettings != nullptr && fSettings->ISettingsLoaded(); }
void TGlyphwardenSettings::SetNotificationsEnabled(bool aValue) {
  if (fSettings != nullptr)
    fSettings->ISetNotificationsEnabled(aValue);
}

void TGlyphwardenSettings::SettingsChangedCallback(void* aUserData) {
  // The user data is the pointer given to IRegisterNotifier in Load, so the type of this cast must
  // match it.
  auto* self = static_cast<TGlyphwardenSettings*>(aUserData);
  TThreadEx::Synchronize("TGlyphwardenSettings._SettingsChangedCallback", [self] { self->DeliverChange(); });
}

void TGlyphwardenSettings::DeliverChange() {
  // A handler may unregister itself or others: call a copy, and only those
  // still registered.
  std::vector<TOnSettingsChange> handlers;
  for (std::size_t i = 0; i < fHandlers.Count(); ++i)
    handlers.push_back(fHandlers.GetItem(i));
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    // If the first of three handlers unregisters the second, the second is skipped here and the
    // third still runs. A handler added during the round waits for the next change.
    if (fHandlers.IndexOf(handlers[i]) < 0)
      continue;
    // Caught for each handler, so one that fails does not keep the change from those after it. The
    // logged index is the position in the copy.
    try {
      handlers[i]();
    } catch (const Exception& e) {
      ++fHandlerFailures;
      LogError("TGlyphwardenSettings.SettingsChangedCallback: callback at index %d caused exception: %s",
               {i, e.Message()});
    }
  }
}

} // namespace qv::desktop
