#pragma once
// TPipeUNCLocatorNode (UNCL): the service's side of network folders. The
// service's account cannot see the shares of the users, so a client of a
// user session lists and reads them: clients that can announce themselves
// (SUNC), the first of them still connected is the active UNC client, and
// every listing request (IDXP), file request (IDXF), abort (ABRT) and read
// request (GETR) goes to it alone. Its listings (IDXD) go to the network
// locator provider; its read answers fill the waiting requests. The node is
// the provider's session-client interface while it lives.
//
// Only a peer whose kernel credentials were taken may announce itself, and
// listings and answers count only from the active client; a read request
// waits at most a bound (HKLM "Software\Quorvane\Lettermill" value
// "UNCResourceTimeOut", seconds, default 120), after which the file is not
// accessible and a late answer is logged and dropped.
#include "protocol/qvlmxapi/commands/sockets/monitor.h"
#include "service/connectors/pipeserver.h"
#include "service/fontlocators/network.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class TFontLocator;
class TFontStatusMonitor;
class TLibraryManager;
class TQVLMXCommand;

inline constexpr std::uint32_t kNodeUNCL = QVLMXSig("UNCL");
inline constexpr std::string_view kUNCResourceTimeOutValue = "UNCResourceTimeOut";
inline constexpr std::uint32_t kUNCResourceTimeOutDefault = 120;  // seconds

// The bound of a read request, in ms (the setting, else the default).
std::uint32_t UNCResourceTimeOut();

class TPipeUNCLocatorNode : public TPipeServerNode, public INetworkLocatorProvider {
  QV_OBJECT(TPipeUNCLocatorNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TPipeUNCLocatorNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TPipeUNCLocatorNode() override;

  bool IIndexDirectory(const std::string& aPath, bool aRecursive, bool aAllFiles, uint32_t aLibEntry) override;
  bool IIndexFile(const std::string& aFileName) override;
  bool IGetResources(TFontIndexData& aIndexData) override;
  bool IAbortDirectory(uint32_t aLibEntry) override;
  bool IFileRequestDone(uint32_t aRequestId, std::string& aFileName) override;

  // The active UNC client (0: none), and the read and file requests pending.
  std::uint32_t ActiveClient() const;
  std::size_t PendingReads() const;
  std::size_t PendingFiles() const;

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;
  void SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) override;

private:
  struct TResRequest {
    std::int32_t RequestId = 0;
    std::uint32_t SocketId = 0;  // the client it went to
    TFontIndexData* IndexData = nullptr;
    bool Done = false;
    bool Result = false;
  };

  void HandleAnnounce(const TQVLMXCommand& aCommand);
  void HandleListing(TQVLMXCommand& aCommand);
  void HandleResources(const TQVLMXCommand& aCommand);
  // Runs a change of the socket monitor (under the change lock).
  void ChangeMonitor(bool aAdd, std::uint32_t aSocketId);
  void ActiveChanged(std::uint32_t aOld, std::uint32_t aNew);
  // Every waiting read returns false; pending files are told to the
  // provider as not accessible when aTellProvider.
  void AbortAll(bool aTellProvider);
  bool SendTo(std::uint32_t aSocketId, std::uint32_t aCommandSig, const std::string& aPayload);
  // The payload of IDXP and IDXF: four bytes, two bytes, the text.
  static std::string PathPayload(std::uint32_t aFirst, std::uint8_t aByte4, std::uint8_t aByte5,
                                 const std::string& aPath);

  TFontLocator* fLocator = nullptr;
  TNetworkLocatorProvider* fUNCLocator = nullptr;
  TFontStatusMonitor* fFontStatusMonitor = nullptr;
  TLibraryManager* fFontLibrary = nullptr;
  std::uint32_t fTimeOut;

  // Serialises monitor changes with their consequences, in order.
  std::mutex fChangeLock;
  mutable std::mutex fLock;  // the monitor and the pending changes
  std::unique_ptr<TQVLMXActiveSocketMonitor> fSocketMonitor;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fChanges;

  mutable std::mutex fResLock;  // the read requests and fClosing
  std::condition_variable fResChanged;
  std::vector<TResRequest*> fResRequests;
  bool fClosing = false;
  mutable std::mutex fFileLock;
  std::map<std::uint32_t, std::string> fFileRequests;
  std::atomic<std::int32_t> fRequestCounter{0};
};

// Registers the node class with the pipe server connector at priority 55.
void PipeNodeUNCLocatorUnit(TInitializerEvent aEvent);

} // namespace qv
