/*
 * Answers the library's settings calls by converting UTF-16 names and values to UTF-8 and passing
 * them to one store, the only place where values are kept. A caller gets the settings face through
 * IGetInterface, registers a callback and then writes, usually between IBeginUpdate and
 * IEndUpdate. The store can only raise a flag when it wants saving; IEndUpdate takes that flag and
 * runs the save. A write made outside a batch therefore calls no handler by itself and waits for
 * the next IEndUpdate or ISaveChanges. There is no lock, so calls from several threads need
 * outside ordering.
 */
#pragma once
// The client library's settings feature kept in memory, for the real
// settings module without a service: writes land in a settings store of the
// foundation, a batch's end or an explicit save of dirty values notifies the
// registered handlers on the calling thread, as the library's node does.
#include "clientlib/fontlib/interfaces.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/settings.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qv::testing {

// The store knows nothing of the handlers, so its save hook leaves a flag for the owner to collect
// once the store's own call has returned.
class MemorySettingsStore : public TCustomSettings {
public:
  // Reading and clearing are one step, so several requests raised before the call lead to one save
  // and a second call returns false.
  bool TakeSaveRequest() { return std::exchange(fSaveRequested, false); }

protected:
  void SaveChanges() override { fSaveRequested = true; }

private:
  bool fSaveRequested = false;
};

class MemorySettingsFeature : public fontlib::IFontLibSettings, public fontlib::IQVLMXClient {
public:
  MemorySettingsStore Store;
  // Counts the saves that found dirty values, not the calls to ISaveChanges or IEndUpdate.
  int Saves = 0;

  // IInterface: both faces live as long as the test's object.
  std::int32_t QueryInterface(const fontlib::TGUID&, void**) override { return fontlib::kE_NOINTERFACE; }
  // The counts are constants, so releasing never destroys the object; its owner must keep it alive
  // longer than every pointer handed out.
  std::int32_t _AddRef() override { return 2; }
  std::int32_t _Release() override { return 1; }

  // IQVLMXClient: serves the settings feature only.
  std::int32_t IGetInterface(fontlib::TGUID aFeature, fontlib::IInterface** aIntf) override {
    // For another feature aIntf stays untouched, so the caller has to test the result before using
    // it.
    if (aFeature != fontlib::kFeatureSettings)
      return 0;
    *aIntf = static_cast<fontlib::IFontLibSettings*>(this);
    return 1;
  }
  std::int32_t IHasInterface(fontlib::TGUID aFeature) override { return aFeature == fontlib::kFeatureSettings; }
  std::int32_t IConnect() override { return 1; }
  std::int32_t IDisconnect(fontlib::TThunkMethod, std::uintptr_t) override { return 1; }
  void IForceCrash() override {}

  // IFontLibSettings
  void ILoadSettings() override {}
  bool ISettingsLoaded() override { return true; }
  bool IRegisterNotifier(fontlib::TSettingsChangedCallback aCallback, void* aUserData) override {
    fCallbacks.emplace_back(aCallback, aUserData);
    return true;
  }
  std::int32_t IUnRegisterNotifier(fontlib::TSettingsChangedCallback aCallback, void* aUserData) override {
    // Callback and user data must both match. A pair registered twice is called twice, and one
    // unregister removes just the first of the two.
    const auto it = std::find(fCallbacks.begin(), fCallbacks.end(), std::make_pair(aCallback, aUserData));
    if (it == fCallbacks.end())
      return 0;
    fCallbacks.erase(it);
    return 1;
  }
  bool IGetNotificationsEnabled() override { return true; }
  void ISetNotificationsEnabled(bool) override {}
  void IBeginUpdate() override { Store.BeginUpdate(); }
  void IEndUpdate() override {
    // The flag is looked at after this call because the store may raise it while closing the
    // batch.
    Store.EndUpdate();
    if (Store.TakeSaveRequest())
      Save();
  }
  bool ISectionExists(const char16_t* aSection) override { return Store.SectionExists(T(aSection)); }
  void IDeleteSection(const char16_t* aSection) override { Store.DeleteSection(T(aSection)); }
  void ISaveChanges() override {
    // Drops a pending request first, as the save below covers it; otherwise the next IEndUpdate
    // would start another.
    Store.TakeSaveRequest();
    Save();
  }
  bool IReadBool(const char16_t* s, const char16_t* n, bool d) override { return Store.ReadBool(T(s), T(n), d); }
  double IReadFloat(const char16_t* s, const char16_t* n, double d) override { return Store.ReadFloat(T(s), T(n), d); }
  std::int32_t IReadInteger(const char16_t* s, const char16_t* n, std::int32_t d) override {
    return Store.ReadInteger(T(s), T(n), d);
  }
  std::int64_t IReadInt64(const char16_t* s, const char16_t* n, std::int64_t d) override {
    return Store.ReadInt64(T(s), T(n), d);
  }
  std::int32_t IReadString(const char16_t* s, const char16_t* n, const char16_t* aDefault, char16_t* aBuffer,
                           std::int32_t aLength) override {
    std::string stored;
    std::u16string value = Store.ReadStringEx(T(s), T(n), stored) ? Utf8ToUtf16(stored)
                           : aDefault                               ? std::u16string(aDefault)
                                                                    : std::u16string();
    // Truncates to the buffer's length in UTF-16 units and writes no terminator: "abcdef" with a
    // length of 4 copies "abcd" and returns 4. A negative length counts as 0.
    const std::size_t count = std::min(value.size(), static_cast<std::size_t>(std::max(aLength, 0)));
    std::copy_n(value.data(), count, aBuffer);
    return static_cast<std::int32_t>(count);
  }
  bool IReadBoolEx(const char16_t* s, const char16_t* n, bool& v) override { return Store.ReadBoolEx(T(s), T(n), v); }
  bool IReadFloatEx(const char16_t* s, const char16_t* n, double& v) override {
    return Store.ReadFloatEx(T(s), T(n), v);
  }
  bool IReadIntegerEx(const char16_t* s, const char16_t* n, std::int32_t& v) override {
    return Store.ReadIntegerEx(T(s), T(n), v);
  }
  bool IReadInt64Ex(const char16_t* s, const char16_t* n, std::int64_t& v) override {
    return Store.ReadInt64Ex(T(s), T(n), v);
  }
  bool IReadStringEx(const char16_t* s, const char16_t* n, char16_t* aBuffer, std::int32_t& aLength) override {
    std::string stored;
    if (!Store.ReadStringEx(T(s), T(n), stored))
      return false;
    const std::u16string value = Utf8ToUtf16(stored);
    // Unlike IReadString this one never truncates. Six units into a length of 5 return false with
    // buffer and length unchanged, the same answer as for a missing value.
    if (aLength < 0 || value.size() > static_cast<std::size_t>(aLength))
      return false;
    aLength = static_cast<std::int32_t>(value.size());
    std::copy_n(value.data(), value.size(), aBuffer);
    return true;
  }
  void IWriteBool(const char16_t* s, const char16_t* n, bool v) override { Store.WriteBool(T(s), T(n), v); }
  void IWriteInteger(const char16_t* s, const char16_t* n, std::int32_t v) override {
    Store.WriteInteger(T(s), T(n), v);
  }
  void IWriteString(const char16_t* s, const char16_t* n, const char16_t* v, std::int32_t aLength) override {
    // The explicit length lets the text hold null characters and come without a terminator.
    Store.WriteString(T(s), T(n), Utf16ToUtf8(std::u16string_view(v, static_cast<std::size_t>(aLength))));
  }
  void IWriteInt64(const char16_t* s, const char16_t* n, std::int64_t v) override { Store.WriteInt64(T(s), T(n), v); }
  void IWriteFloat(const char16_t* s, const char16_t* n, double v) override { Store.WriteFloat(T(s), T(n), v); }

private:
  // A null name becomes the empty string, since a string view must not be built from a null
  // pointer.
  static std::string T(const char16_t* aText) { return aText ? Utf16ToUtf8(std::u16string_view(aText)) : ""; }
  void Save() {
    if (Store.SerializeDirty().empty())
      return;
    ++Saves;
    // Works on a copy because a handler may register or unregister during the loop, which would
    // invalidate iterators into the member. A handler removed meanwhile is still called in this
    // round.
    const auto callbacks = fCallbacks;
    for (const auto& [callback, userData] : callbacks)
      callback(userData);
  }

  std::vector<std::pair<fontlib::TSettingsChangedCallback, void*>> fCallbacks;
};

} // namespace qv::testing
