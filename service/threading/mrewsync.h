#pragma once
// TMREWSynchronizer: the named multi-reader, exclusive-writer synchroniser of
// a database. Each worker brackets its work with a client's read or write
// sections; the synchroniser's own thread grants queued requests strictly in
// arrival order: reads at the head of the queue together, a write alone once
// nothing is granted, and a read that arrives after a waiting write waits for
// it. Priority and duration are recorded but change nothing. Open sections
// are recorded with the exception handler for error reports.
#include "foundation/threading/threadex.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(EMREWSynchronizerException, Exception);

enum class TMREWSAction { acRead, acWrite };

class TMREWSClient;
class TMREWSynchronizer;

class TMREWSRequest {
public:
  TMREWSRequest(TMREWSAction aAction, TMREWSClient* aClient, uint8_t aPriority, uint8_t aDuration);
  ~TMREWSRequest();

  TMREWSAction Action;
  TMREWSClient* Client;
  uint8_t Priority;
  uint8_t Duration;
  uint32_t ThreadId;
  std::unique_ptr<platform::Event> Event;  // set when granted (or refused)
  bool Granted = false;
};

class TMREWSClient : public TObjectEx {
  QV_OBJECT(TMREWSClient, EMREWSynchronizerException)

public:
  TMREWSClient(TMREWSynchronizer* aSynchronizer, std::string aName);
  ~TMREWSClient() override;

  void BeginRead(uint8_t aPriority = 0, uint8_t aDuration = 0);
  void EndRead();
  void BeginWrite(uint8_t aPriority = 0, uint8_t aDuration = 0);
  void EndWrite();

  const std::string& Name() const { return fName; }
  bool IsReading() const { return fIsReading; }
  bool IsWriting() const { return fIsWriting; }
  int ReadCount() const { return fReadCount; }
  int WriteCount() const { return fWriteCount; }

private:
  friend class TMREWSynchronizer;
  void Begin(TMREWSAction aAction, uint8_t aPriority, uint8_t aDuration);
  void End(TMREWSAction aAction);
  std::string LockName() const;

  TMREWSynchronizer* fSynchronizer;  // none once the synchroniser is gone
  std::string fSyncName;
  std::string fName;
  uint32_t fThreadId = 0;  // thread owning the current section, 0 when idle
  int fReadCount = 0;
  int fWriteCount = 0;
  bool fIsReading = false;
  bool fIsWriting = false;
  std::unique_ptr<TMREWSRequest> fActiveRequest;
  std::mutex fRequestLock;
};

// A read or write section of a client for the life of a scope.
class TMREWSSection {
public:
  TMREWSSection(TMREWSClient& aClient, TMREWSAction aAction, uint8_t aPriority, uint8_t aDuration)
      : fClient(aClient), fAction(aAction) {
    if (fAction == TMREWSAction::acRead)
      fClient.BeginRead(aPriority, aDuration);
    else
      fClient.BeginWrite(aPriority, aDuration);
  }
  ~TMREWSSection() {
    if (fAction == TMREWSAction::acRead)
      fClient.EndRead();
    else
      fClient.EndWrite();
  }
  TMREWSSection(const TMREWSSection&) = delete;
  TMREWSSection& operator=(const TMREWSSection&) = delete;

private:
  TMREWSClient& fClient;
  TMREWSAction fAction;
};

class TMREWSynchronizer : public TThreadEx {
  QV_OBJECT(TMREWSynchronizer, EMREWSynchronizerException)

public:
  // The owner starts the thread (Start). The clients it made are not freed.
  explicit TMREWSynchronizer(std::string aName);
  ~TMREWSynchronizer() override;

  // A new client; the caller owns it and frees it when it opens no more sections.
  std::unique_ptr<TMREWSClient> NewClient(std::string aName);
  std::unique_ptr<TMREWSClient> NewClient(std::string_view aFormat, TVarArgs aArgs);

  const std::string& SyncName() const { return fSyncName; }
  size_t WaitingCount();
  size_t GrantedCount();
  size_t HighWaterMark();

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  friend class TMREWSClient;
  void AddRequest(TMREWSRequest* aRequest);
  void RemoveRequest(TMREWSRequest* aRequest);
  void ForgetClient(TMREWSClient* aClient);
  void Serve();

  std::string fSyncName;
  std::deque<TMREWSRequest*> fRequests;        // waiting, in arrival order
  std::vector<TMREWSRequest*> fActiveRequests;  // granted
  std::mutex fRequestLock;
  std::unique_ptr<platform::Event> fRequestEvent;
  bool fAction = false;  // false: serving reads, true: serving writes
  size_t fHighWater = 0;
  std::mutex fClientLock;
  std::vector<TMREWSClient*> fClients;  // not owned
};

} // namespace qv
