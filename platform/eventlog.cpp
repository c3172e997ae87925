/*
 * Turns event reports into single text entries and hands each one to the installed sink or,
 * without one, to syslog. A source handle is just the source name, and an empty name means closed.
 * The sink and the syslog connection are shared by the whole process and guarded by one lock.
 * Registering a source in the registry is separate, and reporting never looks at it.
 */
#include "platform/eventlog.h"

#include <mutex>
#include <syslog.h>

namespace qv::platform {

namespace {

struct EventLogState {
  std::mutex lock;
  std::function<void(const EventLogEntry&)> sink;
  // openlog keeps the pointer: the text lives here while it is the ident.
  std::string ident;
  bool opened = false;
};

EventLogState& State() {
  static EventLogState state;
  return state;
}

} // namespace

int EventTypeToSyslogPriority(std::uint16_t eventType) {
  switch (eventType) {
  case EVENTLOG_SUCCESS:
  case EVENTLOG_INFORMATION_TYPE: return LOG_INFO;
  case EVENTLOG_WARNING_TYPE:
  case EVENTLOG_AUDIT_FAILURE: return LOG_WARNING;
  case EVENTLOG_AUDIT_SUCCESS: return LOG_NOTICE;
  default: return LOG_ERR;
  }
}

EventSourceHandle RegisterEventSource(std::string_view serverName, std::string_view sourceName) {
  EventSourceHandle handle;
  // Any server name leaves the handle closed, so later reports through it return false.
  if (serverName.empty())
    handle.fSource = std::string(sourceName);
  return handle;
}

bool DeregisterEventSource(EventSourceHandle& handle) {
  if (!handle.IsOpen())
    return false;
  handle = EventSourceHandle();
  return true;
}

bool ReportEvent(const EventSourceHandle& handle, std::uint16_t eventType, std::uint16_t category,
                 std::uint32_t eventId, const std::vector<std::string>& strings) {
  if (!handle.IsOpen())
    return false;
  EventLogEntry entry;
  entry.source = handle.Source();
  entry.type = eventType;
  entry.category = category;
  entry.eventId = eventId;
  entry.priority = EventTypeToSyslogPriority(eventType);
  for (const auto& s : strings) {
    // The blank depends on the text so far, not on position: "" then "a" gives "a", without a
    // leading blank.
    if (!entry.message.empty())
      entry.message += ' ';
    entry.message += s;
  }

  EventLogState& state = State();
  // Held while the sink runs, and the mutex is not recursive: a sink must not call ReportEvent or
  // SetEventLogSink itself.
  std::lock_guard guard(state.lock);
  if (state.sink) {
    state.sink(entry);
    return true;
  }
  // Reopened only when the source changes, so repeated reports from one source keep the same
  // connection.
  if (!state.opened || state.ident != entry.source) {
    if (state.opened)
      ::closelog();
    // Changed only after closelog, since the assignment may free or overwrite the text syslog
    // still points to.
    state.ident = entry.source;
    ::openlog(state.ident.c_str(), LOG_PID, LOG_DAEMON);
    state.opened = true;
  }
  // The text is data, never a format.
  ::syslog(LOG_DAEMON | entry.priority, "%s", entry.message.c_str());
  return true;
}

bool ReportEventText(std::string_view sourceName, std::uint16_t eventType, std::uint16_t category,
                     std::uint32_t eventId, std::string_view text) {
  EventSourceHandle handle = RegisterEventSource({}, sourceName);
  bool ok = ReportEvent(handle, eventType, category, eventId, {std::string(text)});
  DeregisterEventSource(handle);
  return ok;
}

LSTATUS RegisterEventLogSource(std::string_view sourceName, std::string_view messageFile,
                               std::uint32_t typesSupported) {
  // A backslash in the name would create nested keys instead of one key for the source.
  if (sourceName.empty() || sourceName.find('\\') != std::string_view::npos)
    return ERROR_INVALID_PARAMETER;
  std::string path(kEventLogApplicationKey);
  path += '\\';
  path += sourceName;
  RegKey key;
  LSTATUS rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WRITE, key);
  if (rc != ERROR_SUCCESS)
    return rc;
  // A failure here returns with the key already created; nothing is rolled back.
  if ((rc = RegSetValueEx(key, "EventMessageFile", RegValue::ExpandString(messageFile))) != ERROR_SUCCESS)
    return rc;
  return RegSetValueEx(key, "TypesSupported", RegValue::Dword(typesSupported));
}

void SetEventLogSink(std::function<void(const EventLogEntry&)> sink) {
  EventLogState& state = State();
  std::lock_guard guard(state.lock);
  state.sink = std::move(sink);
}

} // namespace qv::platform
