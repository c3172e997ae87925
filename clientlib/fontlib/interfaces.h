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
