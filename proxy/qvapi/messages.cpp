/*
 * Looks up the suite's message number and caches it in an atomic, where zero means not yet
 * registered.
 */
#include "proxy/qvapi/messages.h"

#include "platform/window_messages.h"

#include <atomic>

namespace qv::qvapi {

std::uint32_t AppMessageId() {
  static std::atomic<std::uint32_t> id{0};
  std::uint32_t value = id.load();
  if (value == 0) {
    value = platform::RegisterWindowMessage(kAppMessageName);
    id.store(value);
  }
  return value;
}

} // namespace qv::qvapi
