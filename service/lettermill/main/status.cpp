/*
 * Maps a status byte to the name, log line and client code kept for it in one constant table. The
 * three lookups share that table and the same bounds test, so a byte outside the enumeration never
 * indexes it. Nothing here is mutable, so the lookups do not depend on the order of calls.
 */
#include "service/lettermill/main/status.h"

namespace qv {

namespace {

struct StatusInfo {
  const char* name;
  const char* logText;
  TQVLMXStatusCode client;
};

// Rows are found by position alone, so they must stay in the numeric order of TLettermillStatus:
// value 12 picks the thirteenth row, lmsStarted, with scReady. A surplus row fails to compile, but
// a forgotten one leaves a zero-filled row at the end with null text pointers.
constexpr StatusInfo kStatus[kLettermillStatusCount] = {
    {"lmsCreating", "-- Creating TLettermillInstance", scUninitialized},
    {"lmsCreated", "-- Created TLettermillInstance", scStarting},
    {"lmsStartingCONObjects", "-- Starting connector objects", scStarting},
    {"lmsCreatingSVCObjects", "-- Creating service objects", scStarting},
    {"lmsCreatedSVCObjects", "-- Created service objects", scStarting},
    {"lmsLoadingSVCObjects", "-- Loading service objects", scStarting},
    {"lmsLoadedSVCObjects", "-- Loaded service objects", scStarting},
    {"lmsStartingSVCObjects", "-- Starting service objects", scStarting},
    {"lmsStartedSVCObjects", "-- Started service objects", scStarting},
    {"lmsStartingService", "-- Starting service", scStarting},
    {"lmsStartedService", "-- Started service", scStarting},
    {"lmsStarting", "-- Starting", scStarting},
    {"lmsStarted", "----- RUNNING -----", scReady},
    {"lmsStopping", "-- Stopping", scStopping},
    {"lmsStopped", "-- Stopped", scStopping},
    {"lmsStoppingService", "-- Stopping service", scStopping},
    {"lmsStoppedService", "-- Stopped service", scStopping},
    {"lmsStoppingSVCObjects", "-- Stopping service objects", scStopping},
    {"lmsStoppedSVCObjects", "-- Stopped service objects", scStopping},
    {"lmsUnloadingSVCObjects", "-- Unloading service objects", scStopping},
    {"lmsUnloadedSVCObjects", "-- Unloaded service objects", scStopping},
    {"lmsDestroyingSVCObjects", "-- Destroying service objects", scStopping},
    {"lmsDestroyedSVCObjects", "-- Destroyed service objects", scStopping},
    {"lmsDestroying", "-- Destroying TLettermillInstance", scStopping},
    {"lmsDestroyed", "-- Destroyed TLettermillInstance", scUninitialized},
    {"lmsFatalError", "-- FATAL ERROR", scFatalError},
};

} // namespace

const char* LettermillStatusLogText(uint8_t aStatus) {
  return aStatus < kLettermillStatusCount ? kStatus[aStatus].logText : nullptr;
}

const char* LettermillStatusName(uint8_t aStatus) {
  // The last valid index is 25; from 26 up the fallback applies, so the result is never null.
  return aStatus < kLettermillStatusCount ? kStatus[aStatus].name : "Unknown status";
}

TQVLMXStatusCode LettermillStatusToClient(uint8_t aStatus) {
  return aStatus < kLettermillStatusCount ? kStatus[aStatus].client : scUninitialized;
}

} // namespace qv
