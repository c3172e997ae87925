#pragma once
// TSingleton<T>: the lazily created process-wide instance behind every static
// facade. Creation happens once even when several threads ask at the same
// time; after FreeInstance the instance is gone for good.
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qv {

// Puts every singleton that was freed back into its first state, as in a
// process that has just started. Only for tests that drive several unit
// start-ups in one process; live instances stay.
void ResetFreedSingletonsForTesting();
// How each singleton type takes part in that (called once per type).
void RegisterSingletonResetForTesting(void (*aReset)());

template <class T>
class TSingleton : public TObjectEx {
public:
  static T& Instance() {
    Store& s = S();
    uint8_t state = s.state.load();
    if (state == 3)
      RaiseError("It is not wise to talk to me while I'm moving out of here!");
    if (state == 4)
      RaiseError("You are too late, as I'm already gone...");
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!s.instance) {
      if (s.state.load() == 1)
        RaiseError("It's me again, so big problem here...");
      if (s.state.load() == 4)
        RaiseError("You are too late, as I'm already gone...");
      s.state = 1;
      try {
        s.instance = std::make_unique<T>();
      } catch (...) {
        s.state = 0;
        throw;
      }
      s.state = 2;
    }
    return *s.instance;
  }

  static void FreeInstance() {
    Store& s = S();
    if (!s.notFreed.exchange(false))
      throw Exception("This singleton has already been freed!");
    FreeLocked(s);
  }

  // Whether an instance exists right now (it is never created by asking).
  static bool HasInstance() {
    Store& s = S();
    return s.state.load() == 2;
  }

private:
  struct Store {
    std::recursive_mutex lock;
    std::unique_ptr<T> instance;
    std::atomic<uint8_t> state{0};
    std::atomic<bool> notFreed{true};

    ~Store() {
      // End of the process: free what nobody freed.
      if (notFreed.exchange(false)) {
        try {
          FreeLocked(*this);
        } catch (...) {
        }
      }
    }
  };

  static Store& S() {
    static Store store;
    static const bool registered = (RegisterSingletonResetForTesting(&ResetIfFreed), true);
    (void)registered;
    return store;
  }

  static void ResetIfFreed() {
    Store& s = S();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.state.load() == 4 || !s.notFreed.load()) {
      s.instance.reset();
      s.state = 0;
      s.notFreed = true;
    }
  }

  static void FreeLocked(Store& s) {
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.state.load() != 4 && s.instance) {
      s.state = 3;
      try {
        s.instance.reset();
      } catch (...) {
        s.state = 4;
        throw;
      }
      s.state = 4;
    }
  }
};

} // namespace qv
