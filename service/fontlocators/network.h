#pragma once
// TNetworkLocatorProvider: the locator provider "N" for folders and files on
// network shares ("//server/share/..."). The service's account cannot reach
// a user's shares, so the provider lists nothing itself: a session client
// (a program of the user's session, through the client library) lists the
// folders and sends the listings back as packets, and reads the files' bytes
// when the indexer needs them. The link to that client is
// INetworkLocatorProvider, implemented by the service's UNC locator pipe
// node, which registers itself as the one session-client interface while it
// lives.
//
// The provider's thread takes the listing packets strictly in order (cycle
// id, then packet counter without gaps), turns their records into folder
// and single-file jobs with their files and commits them through the
// provider base. A packet that cannot be read, or that names a job the
// provider does not have, is logged and dropped; the thread goes on.
#include "foundation/utils/initializer.h"
#include "service/lettermill/fontlocator.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class TBinaryDeSerializer;

QV_DECLARE_EXCEPTION(ENetworkLocatorProviderException, Exception);

// The session client, as the provider sees it. Each of the first four
// answers false when no session client is active.
class INetworkLocatorProvider {
public:
  // Asks the session client to list a folder.
  virtual bool IIndexDirectory(const std::string& aPath, bool aRecursive, bool aAllFiles, uint32_t aLibEntry) = 0;
  // Asks the session client for one file's (or "metrics|outline" pair's) information.
  virtual bool IIndexFile(const std::string& aFileName) = 0;
  // Reads the bytes of the data's files through the session client and
  // waits, within a bound, for them; true when they arrived.
  virtual bool IGetResources(TFontIndexData& aIndexData) = 0;
  virtual bool IAbortDirectory(uint32_t aLibEntry) = 0;
  // A single-file request was answered: it leaves the pending ones, and
  // aFileName gets the name it asked for. False for a request that is not
  // pending (never made, answered or aborted).
  virtual bool IFileRequestDone(uint32_t aRequestId, std::string& aFileName) = 0;

protected:
  ~INetworkLocatorProvider() = default;
};

// The process's one session-client interface. Set clears a previous one;
// Set(nullptr) returns only once no call through the old one is running,
// so that its owner may go right after.
void SetNetworkLocatorProxy(INetworkLocatorProvider* aProxy);

// One received listing packet over bytes it does not own. Creation reads the
// cycle id and the packet counter; a block that does not start with them
// raises ENetworkLocatorProviderException.
class TNetworkLocatorUNCData : public TObjectEx {
  QV_OBJECT(TNetworkLocatorUNCData, ENetworkLocatorProviderException)

public:
  TNetworkLocatorUNCData(const void* aData, uint32_t aSize);
  ~TNetworkLocatorUNCData() override;

  uint32_t CycleId() const { return fCycleId; }
  uint32_t PacketCounter() const { return fPacketCounter; }
  const uint8_t* Data() const { return fData; }
  uint32_t Size() const { return fSize; }

private:
  const uint8_t* fData;
  uint32_t fSize;
  uint32_t fCycleId = 0;
  uint32_t fPacketCounter = 0;
};

// The markers of a listing: four letters in memory order.
constexpr uint32_t UNCMarker(const char (&aLetters)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(aLetters[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(aLetters[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(aLetters[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(aLetters[3])) << 24;
}
inline constexpr uint32_t kUNCMarkerFLDR = UNCMarker("FLDR");
inline constexpr uint32_t kUNCMarkerFILE = UNCMarker("FILE");
inline constexpr uint32_t kUNCMarkerFINS = UNCMarker("FINS");
inline constexpr uint32_t kUNCMarkerSEOD = UNCMarker("SEOD");

// Folder record flags.
inline constexpr uint8_t kUNCFolderScanned = 1;
inline constexpr uint8_t kUNCFolderRoot = 4;
inline constexpr uint8_t kUNCFolderMore = 8;

class TNetworkLocatorProvider : public TAbstractFontLocatorProvider {
  QV_OBJECT(TNetworkLocatorProvider, ENetworkLocatorProviderException)

public:
  TNetworkLocatorProvider(TFontLocator& aLocator, TMREWSynchronizer& aSync);
  ~TNetworkLocatorProvider() override;

  char ProvidedLocation() const override { return 'N'; }
  bool CanLocate(const std::string& aPath) override;
  bool GetResources(TFontIndexData& aIndexData) override;
  bool IndexDirectory(const std::string& aPath, bool aRecursive, bool aAllFiles, bool aShowStatus,
                      uint32_t aLibEntry) override;
  bool IndexFile(const std::string& aFileName, bool aShowStatus) override;
  void AbortDirectory(uint32_t aLibEntry) override;

  // The file (or pair) is recorded as not accessible.
  void AbortFile(const std::string& aFileName);
  // Takes the packet over; on the node's thread.
  void AddLocatorUNCData(std::unique_ptr<TNetworkLocatorUNCData> aData);
  // The active session client changed: queued packets go, the numbering
  // restarts, and the jobs of the work queue end as far as they got.
  void ProviderLost();

  // Packets waiting in the list, and packets taken (read or dropped), for tests.
  size_t QueuedPackets();
  uint64_t PacketsTaken() const { return fPacketsTaken.load(); }
  void WaitForPacketsTaken(uint64_t aCount, uint32_t aTimeOut);

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  // The next packet in order, or none (a missing one is waited for).
  std::unique_ptr<TNetworkLocatorUNCData> TakeNextPacket();
  void ProcessPacket(const TNetworkLocatorUNCData& aPacket);
  void DeSerializeUNCLocatorData(const TNetworkLocatorUNCData& aPacket);
  void DeSerializeFile(TBinaryDeSerializer& aReader);
  bool DeSerializeFolder(TBinaryDeSerializer& aReader);
  // The file list of a folder record; aParent is the job of the folder above.
  std::vector<std::unique_ptr<TFontIndexData>> DeSerializeFiles(TBinaryDeSerializer& aReader, const std::string& aPath,
                                                                const TFontLocatorFolder* aParent);
  TFontLocatorFolder* FindJob(const std::string& aPath) const;
  void ProcessAbortedFiles();
  void DoProviderLost();
  void ResetCycles();
  void PacketTaken();
  // A request went to the client and no closing batch came after it.
  bool AwaitingListing() const;

  std::mutex fDataLock;
  std::vector<std::unique_ptr<TNetworkLocatorUNCData>> fDataList;
  std::mutex fAbortLock;
  std::vector<std::string> fAbortList;
  // Root folders asked for and not listed yet: (path, library entry).
  std::mutex fRootsLock;
  std::multiset<std::pair<std::string, uint32_t>> fRequestedRoots;
  uint32_t fCurrentCycleId = 0;
  uint32_t fExpectedCounter = 1;
  bool fStartNewCycle = true;
  std::atomic<bool> fProviderLost{false};
  std::atomic<bool> fShowStatus{false};
  std::atomic<uint64_t> fPacketsTaken{0};
  std::atomic<uint64_t> fRequestSerial{0};
  std::atomic<uint64_t> fClosedSerial{0};
  std::mutex fTakenLock;
  std::condition_variable fTakenChanged;
};

// Registers the provider class with the locator at priority 41.
void NetworkProviderUnit(TInitializerEvent aEvent);

} // namespace qv
