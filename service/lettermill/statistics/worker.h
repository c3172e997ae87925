#pragma once
// The statistics worker: recounts the available and the active fonts of the
// catalogue at start and whenever it is woken; wake-ups while it counts lead
// to one more count.
#include "foundation/threading/threadex.h"

#include <cstdint>
#include <memory>

namespace qv {

class TDBQuery;
class TFontStatisticsStatus;
class TMREWSClient;
class TMREWSynchronizer;
class TSQLite3Connection;

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(EStatisticsWorkerException, EThreadExException);

class TStatisticsWorkerThread : public TThreadEx {
  QV_OBJECT(TStatisticsWorkerThread, EStatisticsWorkerException)

public:
  // Made blocked; a failed preparation raises (with an empty message).
  explicit TStatisticsWorkerThread(TMREWSynchronizer& aSync);
  ~TStatisticsWorkerThread() override;

  void Refresh();
  void SetUpdateInterval(int32_t aValue);
  void SetStatus(TFontStatisticsStatus* aStatus) { fStatus = aStatus; }
  // Counts done so far (tests wait for one more).
  uint64_t UpdateCount() const { return fUpdateCount.load(); }

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  void UpdateStatistics();
  int32_t Count(TDBQuery& aQuery);

  std::unique_ptr<platform::Event> fWakeEvent;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TMREWSClient> fDBSync;
  std::unique_ptr<TDBQuery> fSelFontCount;
  std::unique_ptr<TDBQuery> fSelActiveCount;
  TFontStatisticsStatus* fStatus = nullptr;
  int32_t fUpdateInterval = 30000;
  std::atomic<uint64_t> fUpdateCount{0};
};

} // namespace qv
