#pragma once
// What a client program sees of the client library libNimbrel.so: the
// application record it hands in, the interfaces that cross the library
// boundary and the seven exports it binds by name.
//
// The interfaces are abstract classes whose virtual functions sit in the
// order given here: the three reference-counting slots first, then each
// interface's own operations. Nothing else may be added to them, because a
// caller built separately calls them by slot. Nothing raised inside the
// library crosses into the caller: every operation answers with a code.
//
// Ownership: the caller owns one reference to every interface it obtained
// and gives it up with _Release. Data handed to a callback belongs to the
// library and is valid only during the call.
//
// This header depends on nothing of the suite, so any program can include it.
#include <cstddef>
#include <cstdint>

namespace qv::fontlib {

// A 16-byte identifier laid out as Windows lays out a GUID.
struct TGUID {
  std::uint32_t D1;
  std::uint16_t D2;
  std::uint16_t D3;
  std::uint8_t D4[8];
};
static_assert(sizeof(TGUID) == 16);

inline bool operator==(const TGUID& a, const TGUID& b) {
  if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3)
    return false;
  for (int i = 0; i < 8; ++i)
    if (a.D4[i] != b.D4[i])
      return false;
  return true;
}

// A feature identifier: the feature's name (upper-case ASCII, at most 16
// characters) padded with zero bytes, so that the GUID's text form spells
// the name's codes in hexadecimal in name order.
constexpr TGUID FeatureGuid(const char* aName) {
  std::uint8_t b[16] = {};
  for (int i = 0; i < 16 && aName[i] != 0; ++i)
    b[i] = static_cast<std::uint8_t>(aName[i]);
  TGUID g{};
  g.D1 = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
  g.D2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
  g.D3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
  for (int i = 0; i < 8; ++i)
    g.D4[i] = b[8 + i];
  return g;
}

inline constexpr TGUID kFeatureSettings = FeatureGuid("SETTINGS");
inline constexpr TGUID kFeatureViewGenerator = FeatureGuid("VIEWGENERATOR");
inline constexpr TGUID kFeaturePreviewGenerator = FeatureGuid("PREVIEWGENERATOR");
inline constexpr TGUID kFeatureSummaryGenerator = FeatureGuid("SUMMARYGENERATOR");
inline constexpr TGUID kFeatureCycleManager = FeatureGuid("CYCLEMANAGER");
inline constexpr TGUID kFeatureChangeNotifier = FeatureGuid("CHANGENOTIFIER");
inline constexpr TGUID kFeatureFontOperator = FeatureGuid("FONTOPERATOR");
inline constexpr TGUID kFeatureFontStatMonitor = FeatureGuid("FONTSTATMONITOR");
inline constexpr TGUID kFeatureGroupManager = FeatureGuid("GROUPMANAGER");
inline constexpr TGUID kFeatureLibraryManager = FeatureGuid("LIBRARYMANAGER");
inline constexpr TGUID kFeatureUserDataManager = FeatureGuid("USERDATAMANAGER");
inline constexpr TGUID kFeaturePluginManager = FeatureGuid("PLUGINMANAGER");
inline constexpr TGUID kFeatureIgnoredFonts = FeatureGuid("IGNOREDFONTS");
inline constexpr TGUID kFeatureRegistryFixer = FeatureGuid("REGISTRYFIXER");
inline constexpr TGUID kFeatureUNCLocator = FeatureGuid("UNCLOCATOR");

// The record a caller passes to GetClientInterface: 167 bytes, packed,
// little-endian, UTF-16 texts.
struct __attribute__((packed)) TQVLMXAppInfo {
  std::uint32_t Size;      // must be sizeof(TQVLMXAppInfo)
  std::uint8_t Valid;      // passed on unchanged
  char16_t Id[4];          // "GWCL" desktop program, "LMXP" session proxy
  std::uint16_t Version[4];  // Major, Minor, Release, Build
  char16_t Name[65];       // title, at most 64 characters, zero terminated and padded
  TGUID AppGUID;
};
static_assert(sizeof(TQVLMXAppInfo) == 167);
inline constexpr std::uint32_t kQVLMXAppInfoSize = 167;

// The three slots every interface starts with. Objects are freed by their
// last _Release, never through this type, hence no virtual destructor.
class IInterface {
public:
  virtual std::int32_t QueryInterface(const TGUID& aIID, void** aObj) = 0;
  virtual std::int32_t _AddRef() = 0;
  virtual std::int32_t _Release() = 0;

protected:
  ~IInterface() = default;
};

// QueryInterface results.
inline constexpr std::int32_t kS_OK = 0;
inline constexpr std::int32_t kE_NOINTERFACE = static_cast<std::int32_t>(0x80004002u);

// The stop callback of IDisconnect; the user data is handed back unchanged.
using TThunkMethod = void (*)(std::uintptr_t aUserData);

// IConnect results.
inline constexpr std::int32_t kConnectStarted = 0;
inline constexpr std::int32_t kConnectNotInstalled = 256;
inline constexpr std::int32_t kConnectNotRunning = 257;
inline constexpr std::int32_t kConnectNoPipe = 258;
inline constexpr std::int32_t kConnectFailed = 2147483647;

// The client interface handed out by GetClientInterface.
class IQVLMXClient : public IInterface {
public:
  // 1 and the feature interface (one reference for the caller) when a node
  // class serves the feature; 0 otherwise.
  virtual std::int32_t IGetInterface(TGUID aFeature, IInterface** aIntf) = 0;
  virtual std::int32_t IHasInterface(TGUID aFeature) = 0;
  virtual std::int32_t IConnect() = 0;
  // Returns at once; the router stops on the library's stop thread, which
  // then calls aMethod(aUserData) when aMethod is set. Never release the
  // last reference from inside aMethod.
  virtual std::int32_t IDisconnect(TThunkMethod aMethod, std::uintptr_t aUserData) = 0;
  virtual void IForceCrash() = 0;

protected:
  ~IQVLMXClient() = default;
};

// Error codes of IOnReceiveError.
enum TQVLMXErrorCode : std::int32_t { ecUnknown = 0, ecDiskFull = 1 };

// Implemented by the caller. Every call arrives on a thread of the library,
// never on the caller's own; several may run at once.
class IFontLibClient : public IInterface {
public:
  virtual void IOnConnectFailed(std::int32_t aErrorCode) = 0;  // never called
  virtual void IOnConnected() = 0;
  virtual void IOnReadyToRock() = 0;
  virtual void IOnDisconnected() = 0;
  virtual void IOnServiceStarting() = 0;
  virtual void IOnServiceStopping() = 0;
  virtual void IOnReceiveError(std::int32_t aErrorCode, const char16_t* aMessage, std::int32_t aLength) = 0;

protected:
  ~IFontLibClient() = default;
};

// A feature request's reply: the caller's context first, then the request id
// and the reply data, valid only during the call.
using TFontLibRequestCallback = void (*)(void* aUserData, std::uint32_t aRequestId, const void* aData,
                                         std::uint32_t aDataSize);

// The reply of a view generator request: the caller's context, the request
// id, then the three blocks of the service's answer (static result set, font
// rows, tag set) and their sizes; a block of size 0 was not filled. The data
// is valid only during the call.
using TViewGeneratorReadyCallback = void (*)(void* aUserData, std::uint32_t aViewID, const std::uint8_t* aSet1,
                                             const std::uint8_t* aSet2, const std::uint8_t* aSet3,
                                             std::uint32_t aSet1Size, std::uint32_t aSet2Size,
                                             std::uint32_t aSet3Size);

// The view generator feature (VIEWGENERATOR). Every operation sends one
// request and returns its id; the answer reaches aCallBack on a library
// thread. Texts are zero-terminated UTF-16; a null text is empty; names are
// cut at 129 characters.
class IFontLibViewGenerator : public IInterface {
public:
  virtual std::uint32_t ICompileView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                     const char16_t* aViewName, const char16_t* aViewSource) = 0;
  virtual std::uint32_t IDeleteView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                    const char16_t* aViewName) = 0;
  virtual std::uint32_t IRequestActiveView(TViewGeneratorReadyCallback aCallBack, void* aUserData) = 0;
  virtual std::uint32_t IRequestGroupView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                          std::uint32_t aGroupId, bool aRecursive) = 0;
  virtual std::uint32_t IRequestNamedView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                          const char16_t* aViewName) = 0;
  virtual std::uint32_t IRequestViewList(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                         std::uint8_t aSection) = 0;
  virtual std::uint32_t IRequestViewSource(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                           const char16_t* aViewName) = 0;
  virtual std::uint32_t IRequestResErrorView(TViewGeneratorReadyCallback aCallBack, void* aUserData) = 0;
  virtual std::uint32_t IRenameView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                    const char16_t* aCurrentName, const char16_t* aNewName) = 0;

protected:
  ~IFontLibViewGenerator() = default;
};

// USERDATAMANAGER: notes, ratings and tags of fonts, the tag list, and the
// user data exchange file. Sends take the caller's serialised request record
// and send it unchanged (no answer; changes come back as change
// notifications). Requests answer with the tag list (a serialised result
// set) through the callback and return their id.
class IFontLibUserDataManager : public IInterface {
public:
  virtual void INoteFonts(const void* aData, std::uint32_t aSize) = 0;
  virtual void IRateFont(std::uint32_t aFontId, std::int32_t aRating) = 0;
  virtual void IRateFonts(const void* aData, std::uint32_t aSize) = 0;
  virtual void IRandomRatings() = 0;
  virtual void ITagFontsSet(const void* aData, std::uint32_t aSize) = 0;
  virtual void ITagFontsAdd(const void* aData, std::uint32_t aSize) = 0;
  virtual void ITagFontsDel(const void* aData, std::uint32_t aSize) = 0;
  virtual std::uint32_t IRequestTagList(TFontLibRequestCallback aCallBack, void* aUserData) = 0;
  virtual std::uint32_t IRequestFullTagList(TFontLibRequestCallback aCallBack, void* aUserData) = 0;
  virtual std::uint32_t ITagDelete(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                   std::uint32_t aSize) = 0;
  virtual std::uint32_t ITagRename(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                   std::uint32_t aSize) = 0;
  virtual std::uint32_t ITagCleanUnused(TFontLibRequestCallback aCallBack, void* aUserData) = 0;
  virtual std::uint32_t ITagAddNew(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                   std::uint32_t aSize) = 0;
  virtual std::uint32_t ITagMerge(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                  std::uint32_t aSize) = 0;
  virtual void ITagFontsSetById(const void* aData, std::uint32_t aSize) = 0;
  virtual void ITagFontsAddById(const void* aData, std::uint32_t aSize) = 0;
  virtual void ITagFontsDelById(const void* aData, std::uint32_t aSize) = 0;
  virtual void IDataExport(const void* aData, std::uint32_t aSize) = 0;
  virtual void IDataImport(const void* aData, std::uint32_t aSize) = 0;

protected:
  ~IFontLibUserDataManager() = default;
};

// GROUPMANAGER: the group tree and the fonts in groups. Every request is
// answered with the whole group list (a serialised result set) through the
// callback; each returns its id (1 or more).
class IFontLibGroupManager : public IInterface {
public:
  virtual std::int32_t IAddGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                 std::uint32_t aSize) = 0;
  virtual std::int32_t IDelGroup(TFontLibRequestCallback aCallBack, void* aUserData, std::uint32_t aGroupId) = 0;
  virtual std::int32_t IModGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                 std::uint32_t aSize) = 0;
  virtual std::int32_t IMoveGroup(TFontLibRequestCallback aCallBack, void* aUserData, std::uint32_t aSourceId,
                                  std::uint32_t aDestId, std::uint8_t aPlacement) = 0;
  virtual std::int32_t IAddToGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                   std::uint32_t aSize) = 0;
  virtual std::int32_t IMovToGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                   std::uint32_t aSize) = 0;
  virtual std::int32_t IDelFromGroup(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                     std::uint32_t aSize) = 0;
  virtual std::int32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) = 0;

protected:
  ~IFontLibGroupManager() = default;
};

// FONTSTATMONITOR: a program that hosts the library in a user session and
// relays the session's font changes. It announces that once, then reports
// every WM_FONTCHANGE its window receives (from the thread of that window).
class IFontLibFontStatusMonitor : public IInterface {
public:
  virtual void IAnnouncePassthrough() = 0;
  virtual void IFontChangeReceived() = 0;

protected:
  ~IFontLibFontStatusMonitor() = default;
};

// SETTINGS: a local copy of the service's settings. ILoadSettings asks the
// service for all of them (ISettingsLoaded turns true when they arrived);
// reads answer from the copy, writes change the copy, ISaveChanges sends
// what changed and then calls the registered notifiers (when enabled), on
// the saving thread. Texts are zero-terminated UTF-16; string reads copy no
// terminator.
using TSettingsChangedCallback = void (*)(void* aUserData);

class IFontLibSettings : public IInterface {
public:
  virtual void ILoadSettings() = 0;
  virtual bool ISettingsLoaded() = 0;
  virtual bool IRegisterNotifier(TSettingsChangedCallback aCallback, void* aUserData) = 0;
  virtual std::int32_t IUnRegisterNotifier(TSettingsChangedCallback aCallback, void* aUserData) = 0;
  virtual bool IGetNotificationsEnabled() = 0;
  virtual void ISetNotificationsEnabled(bool aValue) = 0;
  virtual void IBeginUpdate() = 0;
  virtual void IEndUpdate() = 0;
  virtual bool ISectionExists(const char16_t* aSection) = 0;
  virtual void IDeleteSection(const char16_t* aSection) = 0;
  virtual void ISaveChanges() = 0;
  virtual bool IReadBool(const char16_t* aSection, const char16_t* aName, bool aDefault) = 0;
  virtual double IReadFloat(const char16_t* aSection, const char16_t* aName, double aDefault) = 0;
  virtual std::int32_t IReadInteger(const char16_t* aSection, const char16_t* aName, std::int32_t aDefault) = 0;
  virtual std::int64_t IReadInt64(const char16_t* aSection, const char16_t* aName, std::int64_t aDefault) = 0;
  // The stored text, or aDefault when none is stored or the stored one does
  // not fit aBufferLength characters; returns the characters copied.
  virtual std::int32_t IReadString(const char16_t* aSection, const char16_t* aName, const char16_t* aDefault,
                                   char16_t* aBuffer, std::int32_t aBufferLength) = 0;
  virtual bool IReadBoolEx(const char16_t* aSection, const char16_t* aName, bool& aValue) = 0;
  virtual bool IReadFloatEx(const char16_t* aSection, const char16_t* aName, double& aValue) = 0;
  virtual bool IReadIntegerEx(const char16_t* aSection, const char16_t* aName, std::int32_t& aValue) = 0;
  virtual bool IReadInt64Ex(const char16_t* aSection, const char16_t* aName, std::int64_t& aValue) = 0;
  // True, with aLength set to the text's length, when a stored text fits
  // aLength characters; otherwise false and nothing changed.
  virtual bool IReadStringEx(const char16_t* aSection, const char16_t* aName, char16_t* aBuffer,
                             std::int32_t& aLength) = 0;
  virtual void IWriteBool(const char16_t* aSection, const char16_t* aName, bool aValue) = 0;
  virtual void IWriteInteger(const char16_t* aSection, const char16_t* aName, std::int32_t aValue) = 0;
  // Stores the first aLength characters of aValue.
  virtual void IWriteString(const char16_t* aSection, const char16_t* aName, const char16_t* aValue,
                            std::int32_t aLength) = 0;
  virtual void IWriteInt64(const char16_t* aSection, const char16_t* aName, std::int64_t aValue) = 0;
  virtual void IWriteFloat(const char16_t* aSection, const char16_t* aName, double aValue) = 0;

protected:
  ~IFontLibSettings() = default;
};

// PLUGINMANAGER: the plug-ins the service installs into other applications.
// IRequestList is answered with the plug-in list (a serialised result set)
// through the callback; install, uninstall and update are carried out
// without an answer (their records wait until the node goes), so a caller
// that wants the new state asks for the list again. Each returns its id.
class IFontLibPluginManager : public IInterface {
public:
  virtual std::uint32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) = 0;
  virtual std::uint32_t IInstallPlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                       void* aUserData) = 0;
  virtual std::uint32_t IUnInstallPlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                         void* aUserData) = 0;
  virtual std::uint32_t IUpdatePlugin(std::uint32_t aPluginId, TFontLibRequestCallback aCallBack,
                                      void* aUserData) = 0;

protected:
  ~IFontLibPluginManager() = default;
};

// LIBRARYMANAGER: the library folders. Every request is answered with the
// folder list (after the change) through the callback and returns its id;
// IConvertToGroups is a plain send without an answer. An entry is the
// caller's serialised one-row result set; IRefresh with 0xFFFFFFFF
// refreshes every entry.
class IFontLibLibraryManager : public IInterface {
public:
  virtual std::uint32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) = 0;
  virtual std::uint32_t IAddEntry(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                  std::uint32_t aSize) = 0;
  virtual std::uint32_t IRemoveEntry(TFontLibRequestCallback aCallBack, void* aUserData, std::uint32_t aEntryId) = 0;
  virtual std::uint32_t IRefresh(TFontLibRequestCallback aCallBack, void* aUserData, std::uint32_t aEntryId) = 0;
  virtual std::uint32_t IRefreshAll(TFontLibRequestCallback aCallBack, void* aUserData) = 0;
  virtual void IConvertToGroups(std::uint32_t aEntryId) = 0;
  virtual std::uint32_t IModifyEntry(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                     std::uint32_t aSize) = 0;

protected:
  ~IFontLibLibraryManager() = default;
};

// REGISTRYFIXER: the font registry issues, answered with their list; a
// rescan is answered once it has finished.
class IFontLibRegistryFixer : public IInterface {
public:
  virtual std::uint32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) = 0;
  virtual std::uint32_t IReScanForIssues(TFontLibRequestCallback aCallBack, void* aUserData) = 0;

protected:
  ~IFontLibRegistryFixer() = default;
};

// IGNOREDFONTS: the fonts the catalogue ignores, answered with their list;
// IUnIgnoreItems takes the caller's serialised id list and is answered with
// what remains.
class IFontLibIgnoredFonts : public IInterface {
public:
  virtual std::uint32_t IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) = 0;
  virtual std::uint32_t IUnIgnoreItems(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                                       std::uint32_t aSize) = 0;

protected:
  ~IFontLibIgnoredFonts() = default;
};

// PREVIEWGENERATOR, SUMMARYGENERATOR, CYCLEMANAGER: one request each; the
// answer reaches the callback (user data, request id, data, size) on a
// library thread. Previews: the data is the serialised list of collection
// ids (negative for a path, positive for the bytes); the answer a
// serialised preview list. Summaries: the data is the serialised list of
// font ids and aBlocks the wanted summary blocks (bit n = block n); the
// answer a serialised summary list. Cycle info: the answer is the
// service's cycle report, UTF-16LE text in the form of an INI file.
using TPreviewGeneratorReadyCallback = TFontLibRequestCallback;
using TSummaryGeneratorReadyCallback = TFontLibRequestCallback;
using TOnCycleManagerInfoReady = TFontLibRequestCallback;

class IFontLibPreviewGenerator : public IInterface {
public:
  virtual std::uint32_t IRequestPreviews(TPreviewGeneratorReadyCallback aCallBack, void* aUserData,
                                         const void* aData, std::uint32_t aDataSize) = 0;

protected:
  ~IFontLibPreviewGenerator() = default;
};

class IFontLibSummaryGenerator : public IInterface {
public:
  virtual std::uint32_t IRequestSummaries(TSummaryGeneratorReadyCallback aCallBack, std::uint16_t aBlocks,
                                          void* aUserData, const void* aData, std::uint32_t aDataSize) = 0;

protected:
  ~IFontLibSummaryGenerator() = default;
};

class IFontLibCycleManager : public IInterface {
public:
  virtual std::uint32_t IRequestCycleInfo(TOnCycleManagerInfoReady aCallBack, void* aUserData) = 0;

protected:
  ~IFontLibCycleManager() = default;
};

// CHANGENOTIFIER: the interface's first use registers the connection for
// the service's change messages; each Set stores the handler (and its
// context) of one kind, replacing the earlier one; a null handler switches
// the kind off. Handlers run on library threads, possibly two at once.
using TChangedHandler = void (*)(void* aUserData);
using TTwoValuesChangedHandler = void (*)(void* aUserData, std::uint32_t aFirst, std::uint32_t aSecond);
using TUserDataChangedHandler = void (*)(void* aUserData, const void* aData, std::uint32_t aDataSize);

class IFontLibChangeNotifier : public IInterface {
public:
  virtual void ISetActiveChangedHandler(void* aUserData, TChangedHandler aHandler) = 0;
  virtual void ISetLibraryChangedHandler(void* aUserData, TChangedHandler aHandler) = 0;
  virtual void ISetLibraryManagerChangedHandler(void* aUserData, TChangedHandler aHandler) = 0;
  virtual void ISetPluginManagerChangedHandler(void* aUserData, TChangedHandler aHandler) = 0;
  virtual void ISetGroupChangedHandler(void* aUserData, TTwoValuesChangedHandler aHandler) = 0;
  virtual void ISetUserDataChangedHandler(void* aUserData, TUserDataChangedHandler aHandler) = 0;
  virtual void ISetRegistryFixerChangedHandler(void* aUserData, TTwoValuesChangedHandler aHandler) = 0;
  virtual void ISetTagManagerChangedHandler(void* aUserData, TChangedHandler aHandler) = 0;

protected:
  ~IFontLibChangeNotifier() = default;
};

// GetClientInterface results.
inline constexpr std::int32_t kClientCreated = 0;
inline constexpr std::int32_t kClientExists = 1;
inline constexpr std::int32_t kClientBadArguments = 2;
inline constexpr std::int32_t kClientCreateFailed = 4;

// The seven exports, as a caller binds them with dlsym.
using TGetClientInterface = std::int32_t (*)(const TQVLMXAppInfo* aAppInfo, IFontLibClient* aClient,
                                             IQVLMXClient** aIntf);
using TFinalizeLibrary = void (*)();
using TIsServiceInstalled = bool (*)();
using TIsServiceRunning = bool (*)();
using TIsProxyRunning = bool (*)();
using TIsProxyConnected = bool (*)();
using TStartProxy = std::int32_t (*)();

inline constexpr const char* kLibraryFileName = "libNimbrel.so";

} // namespace qv::fontlib
