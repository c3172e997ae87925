/*
 * Keeps a log client with a worker thread that sleeps until an event flag is set, flushes, and
 * exits once termination is requested. One mutex guards the tag list, the switches and the event
 * flags. Fatal messages bypass the client and go to the exception handler's store. A unit hook
 * releases the collector's instance at finalisation.
 */
#include "foundation/debug/logging.h"

#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"

#include <pthread.h>

namespace qv {

TLogClient::TLogClient() {
  fActive = true;
  // Started in the body, when all members are constructed, so Execute can use the mutex and
  // condition variable at once.
  fThread = std::thread([this] { Execute(); });
}

TLogClient::~TLogClient() {
  {
    // Setting the flags under the lock prevents a lost wake-up between the worker's test and its
    // sleep.
    std::lock_guard<std::mutex> guard(fCriticalSection);
    fTerminated = true;
    fEventSet = true;
  }
  fEventObject.notify_all();
  if (fThread.joinable())
    fThread.join();
}

// A repeated name gets its earlier number back; the third distinct name gets
// kFirstRegisteredLogTag + 2.
int TLogClient::RegLogTag(std::string_view aName) {
  std::lock_guard<std::mutex> guard(fCriticalSection);
  for (size_t i = 0; i < fRegLogTags.size(); ++i)
    if (fRegLogTags[i] == aName)
      return kFirstRegisteredLogTag + static_cast<int>(i);
  fRegLogTags.emplace_back(aName);
  return kFirstRegisteredLogTag + static_cast<int>(fRegLogTags.size() - 1);
}

// Messages would be queued here for the client's thread; the delivered
// programs keep no log server connection, so there is nothing to queue.
void TLogClient::LogCommand(std::string_view, int) {}
void TLogClient::LogString(std::string_view, int) {}

bool TLogClient::Active() const {
  std::lock_guard<std::mutex> guard(fCriticalSection);
  return fActive;
}

void TLogClient::SetActive(bool aValue) {
  std::lock_guard<std::mutex> guard(fCriticalSection);
  fActive = aValue;
}

bool TLogClient::Instant() const {
  std::lock_guard<std::mutex> guard(fCriticalSection);
  return fInstant;
}

void TLogClient::SetInstant(bool aValue) {
  std::lock_guard<std::mutex> guard(fCriticalSection);
  fInstant = aValue;
}

void TLogClient::Execute() {
  ::pthread_setname_np(::pthread_self(), "TLogClient");
  Flush();
  std::unique_lock<std::mutex> lock(fCriticalSection);
  for (;;) {
    // The predicate ignores spurious wake-ups and returns at once if the flag was set before the
    // wait began.
    fEventObject.wait(lock, [this] { return fEventSet; });
    fEventSet = false;
    // Copied while locked and tested after Flush, so a final flush precedes the exit.
    bool last = fTerminated;
    lock.unlock();
    Flush();
    if (last)
      return;
    lock.lock();
  }
}

void TLogClient::Flush() {
  // Sending needs a connection; without one (fLogSignature 0) nothing goes out.
  (void)fLogSignature;
}

int TLogCollector::RegLogTag(std::string_view aName) { return Instance().RegLogTag(aName); }

void TLogCollector::LogFatal(std::string_view aString) { TExceptionHandler::StoreException(aString); }

void TLogCollector::LogFatal(std::string_view aFormat, TVarArgs aArgs) { LogFatal(SafeFormat(aFormat, aArgs)); }

namespace {

void LoggingUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(LoggingUnit, 0);
  else if (aEvent == ieFinalize)
    TLogCollector::FreeInstance();
}

const TUnitRegistration gRegistration(LoggingUnit);

} // namespace

} // namespace qv
