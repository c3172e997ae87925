/*
 * Runs TThreadPool with small jobs that write to a shared log or count their runs, and with
 * subclasses that record the pool's hooks. Work happens on worker threads, so the tests poll or
 * wait with a limit before they compare. Logs and counters are declared ahead of the pool that
 * uses them, so they outlive its workers and the jobs it cancels at the end.
 */
#include "foundation/threading/threadpool.h"

#include "foundation/threading/threadlist.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include "testing/eventually.h"

#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
namespace threadpool_test {

using namespace qv;
using namespace std::chrono_literals;

using qv::testing::Eventually;

// Worker threads add events while the test reads them. Get returns a copy made under the lock, so
// the caller can compare it without holding anything.
struct Log {
  std::mutex lock;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
};

// Logs its name before it fails, so a failing job still shows in the log. A fail value of 1 throws
// the library's own Exception, 2 a standard one, and 0 lets the job succeed.
class NamedJob : public TPoolJob {
public:
  NamedJob(Log& log, std::string name, int fail = 0) : fLog(log), fName(std::move(name)), fFail(fail) {}
  void BeforeExecute(int) override { fLog.Add("before " + fName); }
  void Execute(int) override {
    fLog.Add(fName);
    if (fFail == 1)
      throw Exception("job failed");
    if (fFail == 2)
      throw std::runtime_error("job failed differently");
  }
  void AfterExecute(int) override { fLog.Add("after " + fName); }
  const std::string& Name() const { return fName; }

private:
  Log& fLog;
  std::string fName;
  int fFail;
};

// Records the pool's hooks; refuses jobs whose name starts with "no".
class RecordingPool : public TThreadPool {
public:
  Log& log;
  // Atomic because the test polls these while the pool may be raising them.
  std::atomic<int> started{0}, finished{0}, stopped{0}, collected{0};
  RecordingPool(Log& aLog, int aSize) : TThreadPool(aSize, 0, "RecordingPool"), log(aLog) {}
  // Shutdown has to run here, while the overrides and members of this class still exist. From the
  // base destructor the virtual calls would no longer reach them, and cancelled jobs would not be
  // logged.
  ~RecordingPool() override { Shutdown(); }

  // rfind with position 0 is a prefix test. The cast is unchecked, so this pool must be given
  // NamedJob objects only.
  bool JobCanStart(TPoolJob& aJob) override { return static_cast<NamedJob&>(aJob).Name().rfind("no", 0) != 0; }
  void JobFinished(std::unique_ptr<TPoolJob> aJob) override {
    ++collected;
    TThreadPool::JobFinished(std::move(aJob));
  }
  // The base is not called, so the job is freed when aJob goes out of scope. The name has to be
  // logged before that.
  void JobRefused(std::unique_ptr<TPoolJob> aJob) override {
    log.Add("refused " + static_cast<NamedJob&>(*aJob).Name());
  }
  void JobCancelled(std::unique_ptr<TPoolJob> aJob) override {
    log.Add("cancelled " + static_cast<NamedJob&>(*aJob).Name());
  }
  void PoolStarted() override { ++started; }
  void PoolFinished() override { ++finished; }
  void PoolStopped() override { ++stopped; }
};

// Drops the before and after events, leaving job names, refusals and cancellations in their order.
std::vector<std::string> Plain(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (auto& e : events)
    if (e.rfind("before ", 0) != 0 && e.rfind("after ", 0) != 0)
      out.push_back(e);
  return out;
}

// AddJob puts a job at the end from which workers take, InsertJob at the opposite end. The queue
// thus stands as D, A, no-B, C and is worked off from the right: C, the refused no-B, A, then D.
// One worker makes that order certain.
TEST(ThreadPool, QueueOrderRefusalAndBursts) {
  Log log;
  {
    RecordingPool pool(log, 1);
    pool.AddJob(std::make_unique<NamedJob>(log, "A"));
    pool.AddJob(std::make_unique<NamedJob>(log, "no-B"));
    pool.AddJob(std::make_unique<NamedJob>(log, "C"));
    pool.InsertJob(std::make_unique<NamedJob>(log, "D"));
    // Without AutoStart nothing runs before StartPool.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(log.Get().empty());
    EXPECT_EQ(pool.JobCount(), 4);
    pool.StartPool();
    ASSERT_TRUE(Eventually([&] { return pool.finished == 1; }));
    EXPECT_EQ(Plain(log.Get()), (std::vector<std::string>{"C", "refused no-B", "A", "D"}));
    EXPECT_EQ(pool.started, 1);
    // Only jobs that ran reach JobFinished: A, C and D count, the refused no-B does not.
    EXPECT_EQ(pool.collected, 3);

    // A second burst, started by each add under AutoStart.
    pool.SetAutoStart(true);
    pool.AddJob(std::make_unique<NamedJob>(log, "E"));
    ASSERT_TRUE(Eventually([&] { return pool.finished == 2; }));
    EXPECT_EQ(pool.started, 2);
    // The single worker did A, C and D in the first burst and E in the second. The refusal is not
    // counted as a job done.
    EXPECT_EQ(pool.Worker(0).JobsDone(), 4);
    pool.Terminate();
    // Terminate reports the stop once and does not count as the end of another burst.
    EXPECT_EQ(pool.stopped, 1);
    EXPECT_EQ(pool.finished, 2);
  }
}

TEST(ThreadPool, FailingJobsLeaveTheWorkerRunning) {
  Log log;
  RecordingPool pool(log, 1);
  pool.SetAutoStart(true);
  pool.AddJob(std::make_unique<NamedJob>(log, "bad1", 1));
  // Waiting for each job before adding the next fixes the order, since jobs queued together would
  // run last one first. It also shows that the worker is still there after each failure.
  ASSERT_TRUE(Eventually([&] { return pool.collected == 1; }));
  pool.AddJob(std::make_unique<NamedJob>(log, "bad2", 2));
  ASSERT_TRUE(Eventually([&] { return pool.collected == 2; }));
  pool.AddJob(std::make_unique<NamedJob>(log, "good"));
  ASSERT_TRUE(Eventually([&] { return pool.collected == 3; }));
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"before bad1", "bad1", "after bad1", "before bad2", "bad2",
                                                 "after bad2", "before good", "good", "after good"}));
  // Jobs that threw count as done too, and the log shows that AfterExecute ran for them.
  EXPECT_EQ(pool.Worker(0).JobsDone(), 3);
}

TEST(ThreadPool, DestroyingCancelsQueuedJobs) {
  Log log;
  {
    // The pool is never started, so all four jobs are still queued when the block ends.
    RecordingPool pool(log, 2);
    std::vector<std::unique_ptr<TPoolJob>> jobs;
    for (const char* name : {"x", "y", "z"})
      jobs.push_back(std::make_unique<NamedJob>(log, name));
    pool.AddJobs(jobs);
    // The pool takes over the jobs and leaves the caller's vector empty.
    EXPECT_TRUE(jobs.empty());
    pool.InsertJob(std::make_unique<NamedJob>(log, "w"));
    std::vector<std::unique_ptr<TPoolJob>> none;
    pool.AddJobs(none);
  }
  // InsertJob put w ahead of the batch, and cancelling goes through the queue from that end.
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"cancelled w", "cancelled x", "cancelled y", "cancelled z"}));
}

// Reports itself busy from the hand-over of a job on and idle at the end of
// each burst, as the indexing stages do; the end of its first burst waits
// until the test lets it go.
class ReportingPool : public TThreadPool {
public:
  std::mutex lock;
  std::condition_variable changed;
  int finishing = 0;
  bool release = false;
  std::vector<std::pair<bool, int>> reports;  // busy, jobs queued then

  ReportingPool() : TThreadPool(1, 0, "ReportingPool") {}
  ~ReportingPool() override { Shutdown(); }

  // An activation with nothing queued is not reported as busy.
  void DoPoolActivated() override {
    if (JobCount() > 0)
      Report(true);
  }
  void PoolStarted() override { Report(true); }
  void PoolFinished() override {
    {
      // This guard must be released before the call below, because Report locks the same
      // non-recursive mutex and the worker would wait for itself.
      std::unique_lock guard(lock);
      ++finishing;
      changed.notify_all();
      changed.wait_for(guard, 60s, [this] { return release; });
    }
    // Reports idle only when the queue is empty. A job that arrived during the wait above
    // suppresses the report, and the pool stays busy into the next burst.
    IfNoJobQueued([this] { Report(false); });
  }
  // Takes the lock itself, so the caller must not hold it. Flag and queue length are stored as a
  // pair for the test to check at the end.
  void Report(bool aBusy) {
    std::lock_guard guard(lock);
    reports.emplace_back(aBusy, JobCount());
    changed.notify_all();
  }
  // Waits (bounded) until aCondition holds under the lock.
  template <class F>
  bool WaitFor(F aCondition) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 60s, aCondition);
  }
};

// A job added while a burst ends keeps the pool reported busy: it is never
// reported idle with a job waiting, which would let whoever watches it
// (the indexing cycle) take the work as done while the job is still to run.
TEST(ThreadPool, AJobAddedWhileABurstEndsIsNeverReportedIdle) {
  Log log;
  ReportingPool pool;
  pool.SetAutoStart(true);
  pool.AddJob(std::make_unique<NamedJob>(log, "first"));
  ASSERT_TRUE(pool.WaitFor([&] { return pool.finishing == 1; }));
  // The worker is now held inside PoolFinished, so this job is certain to arrive while the first
  // burst is ending.
  pool.AddJob(std::make_unique<NamedJob>(log, "second"));
  {
    std::lock_guard guard(pool.lock);
    // Stays true, so the end of the second burst passes without waiting.
    pool.release = true;
    pool.changed.notify_all();
  }
  ASSERT_TRUE(pool.WaitFor([&] { return !pool.reports.empty() && !pool.reports.back().first && pool.finishing == 2; }));
  EXPECT_EQ(Plain(log.Get()), (std::vector<std::string>{"first", "second"}));
  // Declared after the pool, so it is released before the pool's destructor runs.
  std::lock_guard guard(pool.lock);
  for (const auto& [busy, queued] : pool.reports)
    EXPECT_TRUE(busy || queued == 0) << "reported idle with " << queued << " job(s) queued";
}

TEST(ThreadPool, SizeIsFixed) {
  TThreadPool pool(100, 0);
  // A request for 100 workers is cut to 63, so the valid worker indexes run from 0 to 62.
  EXPECT_EQ(pool.PoolSize(), 63);
  EXPECT_NO_THROW(pool.Worker(62));
  std::vector<std::string> lines;
  threading::TThreadList::Output(lines);
  bool named = false;
  // The last worker is already in the thread registry although the pool was not started and has no
  // jobs.
  for (auto& line : lines)
    named = named || line.find(" : TThreadPool:TPoolWorker(62).@") != std::string::npos;
  EXPECT_TRUE(named);
  for (auto [size, text] : {std::pair{0, "SetPoolSize: Pool size cannot be 0"},
                            std::pair{8, "SetPoolSize: Threadpool does not support dynamic size yet"}}) {
    try {
      pool.SetPoolSize(size);
      ADD_FAILURE();
    } catch (const EThreadPoolException& e) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

// Counts each run of each job id; run twice or never shows in the counts.
class CountingJob : public TPoolJob {
public:
  CountingJob(std::vector<std::atomic<int>>& runs, std::atomic<int>& freed, int id)
      : fRuns(runs), fFreed(freed), fId(id) {}
  // Counts the release of a job, which comes after its run, so the test can use the total to see
  // that all work is over.
  ~CountingJob() override { ++fFreed; }
  void Execute(int) override {
    ++fRuns[static_cast<size_t>(fId)];
    // The run is counted before the throw. Ids 0, 997, 1994 and so on up to 19940 fail, 21 of the
    // 20000 jobs.
    if (fId % 997 == 0)
      throw Exception("one bad job");
  }

private:
  std::vector<std::atomic<int>>& fRuns;
  std::atomic<int>& fFreed;
  int fId;
};

TEST(ThreadPool, ManyJobsFromManyThreadsRunExactlyOnce) {
  constexpr int kWorkers = 8, kJobs = 20000, kProducers = 4;
  // Sized once at construction, because atomics can be neither copied nor moved when a vector
  // grows.
  std::vector<std::atomic<int>> runs(kJobs);
  std::atomic<int> freed{0};
  {
    TThreadPool pool(kWorkers, 0);
    pool.SetAutoStart(true);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        // Each producer steps by four from its own start, so no id is made twice: producer 1 takes
        // 1, 5, 9 and so on.
        for (int id = p; id < kJobs; id += kProducers) {
          if (id % 5 == 0) {
            std::vector<std::unique_ptr<TPoolJob>> two;
            two.push_back(std::make_unique<CountingJob>(runs, freed, id));
            // Advances id inside the argument, so the loop then steps past both jobs. Producer 3
            // at 19995 queues 19995 and 19999, and its next id, 20003, ends the loop.
            if (id + kProducers < kJobs)
              two.push_back(std::make_unique<CountingJob>(runs, freed, id += kProducers));
            pool.AddJobs(two);
          } else {
            pool.AddJob(std::make_unique<CountingJob>(runs, freed, id));
          }
        }
      });
    for (auto& t : producers)
      t.join();
    ASSERT_TRUE(Eventually([&] { return freed.load() == kJobs; }));
    int64_t done = 0;
    for (int w = 0; w < kWorkers; ++w)
      done += pool.Worker(w).JobsDone();
    // Summed over the workers, because how the jobs are spread among them is not fixed. The
    // failing ones are included.
    EXPECT_EQ(done, kJobs);
  }
  int wrong = 0;
  // Read after the pool is gone, so no worker can change a count any more. Each id that ran twice
  // or not at all adds one.
  for (auto& r : runs)
    wrong += r.load() != 1;
  EXPECT_EQ(wrong, 0);
}

} // namespace threadpool_test
} // namespace
