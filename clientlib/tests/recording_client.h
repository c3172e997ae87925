/*
 * Turns each callback into a line of text and appends it under a lock, so callbacks may arrive on
 * one thread while a test waits on another. Both ways of reading the list return a copy, which
 * later events do not change.
 */
#pragma once
// A caller's callback object that records every event it hears, for tests.
#include "clientlib/fontlib/interfaces.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qv::fontlib::testing {

class RecordingClient final : public IFontLibClient {
public:
  std::int32_t QueryInterface(const TGUID&, void** aObj) override {
    *aObj = nullptr;
    return kE_NOINTERFACE;
  }
  std::int32_t _AddRef() override { return ++fRefs; }
  // Only counts and never deletes, so the owner must keep the object alive until the last
  // callback. Refs() shows whether every reference was given back.
  std::int32_t _Release() override { return --fRefs; }
  void IOnConnectFailed(std::int32_t) override { Add("ConnectFailed"); }
  void IOnConnected() override { Add("Connected"); }
  void IOnReadyToRock() override { Add("ReadyToRock"); }
  void IOnDisconnected() override { Add("Disconnected"); }
  void IOnServiceStarting() override { Add("ServiceStarting"); }
  void IOnServiceStopping() override { Add("ServiceStopping"); }
  // Cuts each UTF-16 unit to one char, so only ASCII messages are recorded faithfully.
  void IOnReceiveError(std::int32_t aCode, const char16_t* aMessage, std::int32_t aLength) override {
    std::string text;
    for (std::int32_t i = 0; i < aLength; ++i)
      text.push_back(static_cast<char>(aMessage[i]));
    Add("ReceiveError " + std::to_string(aCode) + " " + text);
  }

  std::vector<std::string> Events() {
    std::lock_guard guard(fLock);
    return fEvents;
  }
  // The events once there are aCount of them (fewer after a long wait).
  std::vector<std::string> WaitEvents(std::size_t aCount) {
    std::unique_lock guard(fLock);
    // The result is ignored: after a timeout the caller's own comparison fails.
    fChanged.wait_for(guard, std::chrono::seconds(60), [&] { return fEvents.size() >= aCount; });
    return fEvents;
  }
  int Refs() const { return fRefs.load(); }

private:
  void Add(std::string aEvent) {
    std::lock_guard guard(fLock);
    fEvents.push_back(std::move(aEvent));
    fChanged.notify_all();
  }
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fEvents;
  // Starts at one for the creator's own reference.
  std::atomic<int> fRefs{1};
};

} // namespace qv::fontlib::testing
