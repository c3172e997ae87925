#pragma once
// TFontLibQVLMXClient: the one client object of a process. It owns the client
// router with its single connection to the service, hands out feature
// interfaces from the node registry, and turns the router's connection events
// and the service's status reports into calls on the caller's IFontLibClient.
// A stop thread stops the router after a disconnect request, so that the
// caller's thread never waits for the router's workers.
#include "clientlib/fontlib/interfaces.h"
#include "clientlib/fontlib/routerlink.h"
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {
struct TQVLMXIdentInfo;
class TMethodThread;
class TCrashInstance;
class TServiceController;
} // namespace qv

namespace qv::fontlib {

QV_DECLARE_EXCEPTION(EFontLibClientException, Exception);

// The service the library talks to (its pipe is the protocol's service pipe).
inline constexpr const char* kServiceName = "QVlmx";

struct TThunkRec {
  TThunkMethod fMethod = nullptr;
  std::uintptr_t fUserData = 0;
};

class TFontLibQVLMXClient final : public TObjectEx, public IQVLMXClient {
  QV_OBJECT(TFontLibQVLMXClient, EFontLibClientException)

public:
  // Starts with one reference, the caller's. Sets the handshake identities
  // from the record.
  TFontLibQVLMXClient(const TQVLMXAppInfo& aAppInfo, IFontLibClient* aLibClient);

  std::int32_t QueryInterface(const TGUID& aIID, void** aObj) override;
  std::int32_t _AddRef() override;
  std::int32_t _Release() override;

  std::int32_t IGetInterface(TGUID aFeature, IInterface** aIntf) override;
  std::int32_t IHasInterface(TGUID aFeature) override;
  std::int32_t IConnect() override;
  std::int32_t IDisconnect(TThunkMethod aMethod, std::uintptr_t aUserData) override;
  void IForceCrash() override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  ~TFontLibQVLMXClient() override;
  void OnRouterStatus(TQVLMXStatusCode aStatus, std::int32_t aErrCode, const std::string& aMsg);
  void OnSocketEvent(TRouterSocketEvent aEvent);
  void ReceiveError(std::int32_t aErrCode, const std::string& aMsg);

  IFontLibClient* fLibClient;
  std::shared_ptr<TClientRouterLink> fRouter;
  std::unique_ptr<TMethodThread> fStopThread;
  TThunkRec fStopMethod;
  std::atomic<bool> fDisconnnecting{false};
  std::atomic<std::int32_t> fRefCount{1};
  std::unique_ptr<TCrashInstance> fCrash;
};

// The handshake identities: the application's from its record, the
// library's own with the library identity GUID of the handshake settings
// (the one value the service expects).
TQVLMXIdentInfo BuildApplicationIdent(const TQVLMXAppInfo& aAppInfo);
TQVLMXIdentInfo BuildLibraryIdent();

inline constexpr const char* kLibraryTitle = "Quorvane Nimbrel client library";

// Process-wide state of the library: the client-exists slot and the service
// controller (made at initialisation, with the node registry).
TFontLibQVLMXClient* CurrentClient();
TServiceController* ServiceController();

} // namespace qv::fontlib
