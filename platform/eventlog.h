#pragma once
// The Windows event log in the shape of RegisterEventSource / ReportEvent:
// entries go to syslog (the journal) with facility LOG_DAEMON, tagged with
// the source name and the process id, at the priority of their event type.
// A source is "registered" as Windows registers it, by registry values under
// HKLM "SYSTEM\CurrentControlSet\Services\Eventlog\Application\<source>";
// reporting works with or without them, as it does on Windows.
#include "platform/registry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

inline constexpr std::uint16_t EVENTLOG_SUCCESS = 0x0000;
inline constexpr std::uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr std::uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr std::uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr std::uint16_t EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr std::uint16_t EVENTLOG_AUDIT_FAILURE = 0x0010;

inline constexpr std::string_view kEventLogApplicationKey =
    "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application";

// The syslog priority of an event type: errors LOG_ERR, warnings and audit
// failures LOG_WARNING, audit successes LOG_NOTICE, success and information
// LOG_INFO; an unknown type is treated as an error.
int EventTypeToSyslogPriority(std::uint16_t eventType);

struct EventLogEntry {
  std::string source;
  std::uint16_t type = EVENTLOG_INFORMATION_TYPE;
  std::uint16_t category = 0;
  std::uint32_t eventId = 0;
  std::string message;  // the strings of the report, joined by blanks
  int priority = 0;     // syslog priority (without facility)
};

class EventSourceHandle {
public:
  bool IsOpen() const { return !fSource.empty(); }
  const std::string& Source() const { return fSource; }

private:
  friend EventSourceHandle RegisterEventSource(std::string_view, std::string_view);
  std::string fSource;
};

// serverName must be empty (the local machine). A closed handle comes back
// for an empty source name.
EventSourceHandle RegisterEventSource(std::string_view serverName, std::string_view sourceName);
bool DeregisterEventSource(EventSourceHandle& handle);
// False for a closed handle.
bool ReportEvent(const EventSourceHandle& handle, std::uint16_t eventType, std::uint16_t category,
                 std::uint32_t eventId, const std::vector<std::string>& strings);
// One-off form: register, report one text, deregister.
bool ReportEventText(std::string_view sourceName, std::uint16_t eventType, std::uint16_t category,
                     std::uint32_t eventId, std::string_view text);

// Writes EventMessageFile (REG_EXPAND_SZ) and TypesSupported (REG_DWORD) of
// the source, creating its key when needed. ERROR_ACCESS_DENIED without write
// access to the machine hive.
LSTATUS RegisterEventLogSource(std::string_view sourceName, std::string_view messageFile,
                               std::uint32_t typesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE |
                                                              EVENTLOG_INFORMATION_TYPE);

// Diverts every entry of the process to `sink` instead of syslog (for tests
// and for programs that keep their own log); an empty sink restores syslog.
void SetEventLogSink(std::function<void(const EventLogEntry&)> sink);

} // namespace qv::platform
