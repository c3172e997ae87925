#pragma once
// The detailed status of the running service, one byte, in the order a
// normal run walks through it.
#include "protocol/qvlmxapi/status.h"

#include <cstdint>

namespace qv {

enum TLettermillStatus : uint8_t {
  lmsCreating = 0,
  lmsCreated = 1,
  lmsStartingCONObjects = 2,
  lmsCreatingSVCObjects = 3,
  lmsCreatedSVCObjects = 4,
  lmsLoadingSVCObjects = 5,
  lmsLoadedSVCObjects = 6,
  lmsStartingSVCObjects = 7,
  lmsStartedSVCObjects = 8,
  lmsStartingService = 9,
  lmsStartedService = 10,
  lmsStarting = 11,
  lmsStarted = 12,
  lmsStopping = 13,
  lmsStopped = 14,
  lmsStoppingService = 15,
  lmsStoppedService = 16,
  lmsStoppingSVCObjects = 17,
  lmsStoppedSVCObjects = 18,
  lmsUnloadingSVCObjects = 19,
  lmsUnloadedSVCObjects = 20,
  lmsDestroyingSVCObjects = 21,
  lmsDestroyedSVCObjects = 22,
  lmsDestroying = 23,
  lmsDestroyed = 24,
  lmsFatalError = 25,
};

inline constexpr uint8_t kLettermillStatusCount = 26;

// The text logged on entering a status; nullptr for a value outside the enumeration.
const char* LettermillStatusLogText(uint8_t aStatus);
// The enumeration name ("lmsStarted"); "Unknown status" outside it.
const char* LettermillStatusName(uint8_t aStatus);
// What clients are told for a status; scUninitialized for the two statuses
// that are never dispatched and for unknown values.
TQVLMXStatusCode LettermillStatusToClient(uint8_t aStatus);

} // namespace qv
