/*
 * Keeps a local copy of the service's settings and offers typed reads and writes on it.
 * ILoadSettings asks for the store, and ProcessCommand fills the copy when the answer arrives.
 * Writes change the copy under fLock; ISaveChanges, or an IEndUpdate that leaves a save request,
 * runs Save, which serialises the changes, sends them and calls the notifiers. Sending and
 * notifying happen after Save has released fLock, and the notifier list has a lock of its own.
 */
#include "clientlib/fontlib/nodes/settings.h"

#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

#include <algorithm>

namespace qv::fontlib {

namespace {

constexpr std::uint32_t cmdGSET = QVLMXSig("GSET");
constexpr std::uint32_t cmdSSET = QVLMXSig("SSET");

// A null text becomes an empty string, so a null section or name is looked up as an empty one.
std::string Text(const char16_t* aText) { return aText ? Utf16ToUtf8(std::u16string_view(aText)) : std::string(); }

// At most aLength characters of a zero-terminated text: never past its end.
std::u16string_view Prefix(const char16_t* aText, std::int32_t aLength) {
  if (!aText || aLength <= 0)
    return {};
  std::size_t n = 0;
  // The length test comes first, so aText[aLength] is not read. With length 5, "abc" stops at its
  // zero and gives 3 characters, while "abcdefg" gives 5.
  while (n < static_cast<std::size_t>(aLength) && aText[n] != 0)
    ++n;
  return std::u16string_view(aText, n);
}

void SettingsNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(SettingsNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeatureSettings, &TFontLibSettingsNode::CreateInstance);
}

const TUnitRegistration gRegistration(SettingsNodeUnit);

} // namespace

// The copy receives a reference to a node still under construction; that works because its
// constructor merely stores the address.
TFontLibSettingsNode::TFontLibSettingsNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("settings", std::move(aRouter), kNodeSettings),
      fSettings(std::make_unique<TFontLibSettings>(*this)) {}

TFontLibSettingsNode::~TFontLibSettingsNode() = default;

TFontLibQVLMXClientNode* TFontLibSettingsNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibSettingsNode(std::move(aRouter));
  node->AddRef();
  return node;
}

int TFontLibSettingsNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.Settings"); }

// Returns once the request is sent, not when the settings are there. Until the answer has been
// read in, reads work on whatever the copy holds; ISettingsLoaded tells when a load has succeeded.
void TFontLibSettingsNode::ILoadSettings() {
  LogText("[ACT] Loading settings");
  try {
    SendData(cmdGSET, nullptr, 0);
  } catch (const std::exception& e) {
    LogError("ILoadSettings: %s", {std::string(e.what())});
  }
}

void TFontLibSettingsNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case cmdGSET: {
      const std::span<const std::uint8_t> payload = aCommand.Payload();
      // Held across the whole deserialisation, so no reader on another thread sees a half-filled
      // copy.
      std::lock_guard guard(fLock);
      LogText("[CMD] Receiving settings from service");
      try {
        fSettings->Deserialize(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        // Reached only if Deserialize did not throw. A malformed answer leaves the flag as it was,
        // so after an earlier good load it stays true.
        fLoaded = true;
      } catch (const Exception& e) {
        LogError("Malformed settings from the service: %s", {e.Message()});
      }
      break;
    }
    case cmdSSET:
      break;  // the service sends none; other clients' changes are not announced
    default:
      UnknownCommand(aCommand);
  }
}

// Duplicates are kept: a pair registered twice is called twice per notification and needs two
// calls to unregister.
bool TFontLibSettingsNode::IRegisterNotifier(TSettingsChangedCallback aCallback, void* aUserData) {
  std::lock_guard guard(fCallbacksLock);
  fCallbacks.push_back({aCallback, aUserData});
  return true;
}

std::int32_t TFontLibSettingsNode::IUnRegisterNotifier(TSettingsChangedCallback aCallback, void* aUserData) {
  std::lock_guard guard(fCallbacksLock);
  // Callback and user data must both match, so one function can serve several owners. Only the
  // first match is removed.
  const auto it = std::find_if(fCallbacks.begin(), fCallbacks.end(), [&](const TSettingsChangedCallbackEntry& e) {
    return e.Callback == aCallback && e.UserData == aUserData;
  });
  if (it == fCallbacks.end())
    return 0;
  fCallbacks.erase(it);
  return 1;
}

// Notifications are off until ISetNotificationsEnabled(true); a save made while they are off is
// not reported later.
void TFontLibSettingsNode::Notify() {
  if (!fNotificationsEnabled)
    return;
  // Stays locked while the callbacks run. The mutex is recursive, so a callback may register on
  // this thread, but other threads wait until the walk ends.
  std::lock_guard guard(fCallbacksLock);
  // By index: a notifier that registers another one does not break the walk.
  for (std::size_t i = 0; i < fCallbacks.size(); ++i) {
    // A copy, not a reference: a callback that registers another can make the vector reallocate
    // and move its entries.
    const TSettingsChangedCallbackEntry entry = fCallbacks[i];
    // Caught per entry, so one failing notifier does not keep the later ones from being called.
    try {
      if (entry.Callback)
        entry.Callback(entry.UserData);
    } catch (const Exception& e) {
      LogError("Got an exception while trying to dispatch settings changed notification: %s", {e.Message()});
    }
  }
}

void TFontLibSettingsNode::Save() {
  std::string blob;
  {
    std::lock_guard guard(fLock);
    // This save covers any request still pending; clearing it keeps a later IEndUpdate from saving
    // again on its account.
    fSettings->TakeSaveRequest();
    blob = fSettings->SerializeDirty();
  }
  // With nothing changed, neither a command nor a notification goes out.
  if (blob.empty())
    return;
  try {
    SendData(cmdSSET, blob.data(), static_cast<std::uint32_t>(blob.size()));
  } catch (const std::exception& e) {
    LogError("ISaveChanges: %s", {std::string(e.what())});
    // Notifiers are told only of changes that were handed to the router, so a failed send ends
    // here.
    return;
  }
  Notify();
}

// Saves at once, whether or not a save request is pending.
void TFontLibSettingsNode::ISaveChanges() { Save(); }

void TFontLibSettingsNode::IBeginUpdate() {
  std::lock_guard guard(fLock);
  fSettings->BeginUpdate();
}

void TFontLibSettingsNode::IEndUpdate() {
  bool save = false;
  {
    std::lock_guard guard(fLock);
    try {
      fSettings->EndUpdate();
    } catch (const Exception& e) {
      LogError("IEndUpdate: %s", {e.Message()});
    }
    // Read even after EndUpdate threw, and under fLock because the flag is a plain bool. Save runs
    // after the block: calling notifiers with fLock held would take the two locks in the opposite
    // order to a notifier that reads settings, and two threads could block each other.
    save = fSettings->TakeSaveRequest();
  }
  if (save)
    Save();
}

bool TFontLibSettingsNode::ISectionExists(const char16_t* aSection) {
  std::lock_guard guard(fLock);
  return fSettings->SectionExists(Text(aSection));
}

void TFontLibSettingsNode::IDeleteSection(const char16_t* aSection) {
  std::lock_guard guard(fLock);
  fSettings->DeleteSection(Text(aSection));
}

bool TFontLibSettingsNode::IReadBool(const char16_t* aSection, const char16_t* aName, bool aDefault) {
  std::lock_guard guard(fLock);
  return fSettings->ReadBool(Text(aSection), Text(aName), aDefault);
}

double TFontLibSettingsNode::IReadFloat(const char16_t* aSection, const char16_t* aName, double aDefault) {
  std::lock_guard guard(fLock);
  return fSettings->ReadFloat(Text(aSection), Text(aName), aDefault);
}

std::int32_t TFontLibSettingsNode::IReadInteger(const char16_t* aSection, const char16_t* aName,
                                                std::int32_t aDefault) {
  std::lock_guard guard(fLock);
  return fSettings->ReadInteger(Text(aSection), Text(aName), aDefault);
}

std::int64_t TFontLibSettingsNode::IReadInt64(const char16_t* aSection, const char16_t* aName,
                                              std::int64_t aDefault) {
  std::lock_guard guard(fLock);
  return fSettings->ReadInt64(Text(aSection), Text(aName), aDefault);
}

// Copies the text without a terminating zero; the returned count is its length. With room for 8, a
// stored text of 12 characters is passed over and the default "none" is copied, giving 4. A
// default that is too long is cut to the room.
std::int32_t TFontLibSettingsNode::IReadString(const char16_t* aSection, const char16_t* aName,
                                               const char16_t* aDefault, char16_t* aBuffer,
                                               std::int32_t aBufferLength) {
  // A null buffer or a length of 0 or less means no room, so nothing is copied and the result is
  // 0.
  const std::size_t room = aBuffer && aBufferLength > 0 ? static_cast<std::size_t>(aBufferLength) : 0;
  std::string stored;
  bool found;
  {
    std::lock_guard guard(fLock);
    found = fSettings->ReadStringEx(Text(aSection), Text(aName), stored);
  }
  // Converted first, because the room is counted in UTF-16 units while the store holds UTF-8.
  std::u16string value = found ? Utf8ToUtf16(stored) : std::u16string();
  // A stored text that does not fit is not cut: the default stands in.
  if (!found || value.size() > room)
    value = aDefault ? std::u16string(aDefault) : std::u16string();
  const std::size_t count = std::min(value.size(), room);
  std::copy_n(value.data(), count, aBuffer);
  return static_cast<std::int32_t>(count);
}

bool TFontLibSettingsNode::IReadBoolEx(const char16_t* aSection, const char16_t* aName, bool& aValue) {
  std::lock_guard guard(fLock);
  return fSettings->ReadBoolEx(Text(aSection), Text(aName), aValue);
}

bool TFontLibSettingsNode::IReadFloatEx(const char16_t* aSection, const char16_t* aName, double& aValue) {
  std::lock_guard guard(fLock);
  return fSettings->ReadFloatEx(Text(aSection), Text(aName), aValue);
}

bool TFontLibSettingsNode::IReadIntegerEx(const char16_t* aSection, const char16_t* aName, std::int32_t& aValue) {
  std::lock_guard guard(fLock);
  return fSettings->ReadIntegerEx(Text(aSection), Text(aName), aValue);
}

bool TFontLibSettingsNode::IReadInt64Ex(const char16_t* aSection, const char16_t* aName, std::int64_t& aValue) {
  std::lock_guard guard(fLock);
  return fSettings->ReadInt64Ex(Text(aSection), Text(aName), aValue);
}

// aLength is the buffer's capacity on entry and the text's length on success, again without a
// terminator. False means either no value or no room: 12 characters with aLength 8 fail and leave
// aLength at 8.
bool TFontLibSettingsNode::IReadStringEx(const char16_t* aSection, const char16_t* aName, char16_t* aBuffer,
                                         std::int32_t& aLength) {
  std::string stored;
  {
    std::lock_guard guard(fLock);
    if (!fSettings->ReadStringEx(Text(aSection), Text(aName), stored))
      return false;
  }
  const std::u16string value = Utf8ToUtf16(stored);
  // The sign is tested before the cast, which would turn -1 into a huge capacity. An empty text
  // succeeds even with a null buffer.
  if (aLength < 0 || value.size() > static_cast<std::size_t>(aLength) || (!aBuffer && !value.empty()))
    return false;
  aLength = static_cast<std::int32_t>(value.size());
  std::copy_n(value.data(), value.size(), aBuffer);
  return true;
}

// Like the other writes, changes the copy and does not call Save itself.
void TFontLibSettingsNode::IWriteBool(const char16_t* aSection, const char16_t* aName, bool aValue) {
  std::lock_guard guard(fLock);
  fSettings->WriteBool(Text(aSection), Text(aName), aValue);
}

void TFontLibSettingsNode::IWriteInteger(const char16_t* aSection, const char16_t* aName, std::int32_t aValue) {
  std::lock_guard guard(fLock);
  fSettings->WriteInteger(Text(aSection), Text(aName), aValue);
}

void TFontLibSettingsNode::IWriteString(const char16_t* aSection, const char16_t* aName, const char16_t* aValue,
                                        std::int32_t aLength) {
  // Converted before locking to keep the lock short. A null text or a length of 0 or less writes
  // an empty string.
  const std::string value = Utf16ToUtf8(Prefix(aValue, aLength));
  std::lock_guard guard(fLock);
  fSettings->WriteString(Text(aSection), Text(aName), value);
}

void TFontLibSettingsNode::IWriteInt64(const char16_t* aSection, const char16_t* aName, std::int64_t aValue) {
  std::lock_guard guard(fLock);
  fSettings->WriteInt64(Text(aSection), Text(aName), aValue);
}

void TFontLibSettingsNode::IWriteFloat(const char16_t* aSection, const char16_t* aName, double aValue) {
  std::lock_guard guard(fLock);
  fSettings->WriteFloat(Text(aSection), Text(aName), aValue);
}

} // namespace qv::fontlib
