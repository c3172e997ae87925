// Event log entries: priorities, sources, and the registered source values.
#include "platform/eventlog.h"
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <syslog.h>

namespace {
namespace eventlog_test {

using namespace qv::platform;

// Checks how event log calls turn into syslog messages and registry values. A sink set by the test
// receives the entries in place of the real logger, so source, text, priority and numbers can be
// compared. Registration is checked by reading back the key it writes under HKEY_LOCAL_MACHINE.
TEST(EventLog, TypesMapToSyslogPriorities) {
  struct Case {
    std::uint16_t type;
    int priority;
  } cases[] = {
      {EVENTLOG_SUCCESS, LOG_INFO},           {EVENTLOG_INFORMATION_TYPE, LOG_INFO},
      {EVENTLOG_WARNING_TYPE, LOG_WARNING},   {EVENTLOG_ERROR_TYPE, LOG_ERR},
      {EVENTLOG_AUDIT_SUCCESS, LOG_NOTICE},   {EVENTLOG_AUDIT_FAILURE, LOG_WARNING},
      {0x40, LOG_ERR},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EventTypeToSyslogPriority(c.type), c.priority) << c.type;
}

TEST(EventLog, EntriesCarryTheirSourceAndText) {
  std::vector<EventLogEntry> seen;
  // The sink holds a reference to the local vector, so it has to be cleared before the test
  // returns.
  SetEventLogSink([&](const EventLogEntry& e) { seen.push_back(e); });
  EventSourceHandle handle = RegisterEventSource({}, "QvSource");
  ASSERT_TRUE(handle.IsOpen());
  EXPECT_TRUE(ReportEvent(handle, EVENTLOG_WARNING_TYPE, 3, 17, {"first", "second %s %n"}));
  EXPECT_TRUE(ReportEventText("Other", EVENTLOG_SUCCESS, 0, 1, "installed"));
  EXPECT_TRUE(DeregisterEventSource(handle));
  // A deregistered handle reports failure and nothing reaches the sink, which is why two entries
  // are expected below, not three.
  EXPECT_FALSE(ReportEvent(handle, EVENTLOG_ERROR_TYPE, 0, 0, {"lost"}));
  EXPECT_FALSE(RegisterEventSource("otherhost", "QvSource").IsOpen());
  SetEventLogSink({});

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].source, "QvSource");
  EXPECT_EQ(seen[0].message, "first second %s %n");
  EXPECT_EQ(seen[0].priority, LOG_WARNING);
  EXPECT_EQ(seen[0].category, 3);
  EXPECT_EQ(seen[0].eventId, 17u);
  EXPECT_EQ(seen[1].source, "Other");
  EXPECT_EQ(seen[1].priority, LOG_INFO);

  // The real logger, with or without a syslog daemon; format characters are text.
  EXPECT_TRUE(ReportEventText("QvSource", EVENTLOG_INFORMATION_TYPE, 0, 1, "to syslog %s %n"));
}

TEST(EventLog, RegisteringASourceWritesItsValues) {
  ASSERT_EQ(RegisterEventLogSource("QvSource", "/usr/lib/quorvane/messages.so"), ERROR_SUCCESS);
  RegKey key = RegKey::Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\QvSource");
  EXPECT_EQ(key.ReadValue("EventMessageFile"), RegValue::ExpandString("/usr/lib/quorvane/messages.so"));
  // The call gave no type mask, so this is the default: error (1), warning (2) and information (4)
  // add up to 7.
  EXPECT_EQ(key.ReadValue("TypesSupported"), RegValue::Dword(7));
  // Again, with other values: replaced, not added.
  ASSERT_EQ(RegisterEventLogSource("QvSource", "/other.so", 3), ERROR_SUCCESS);
  EXPECT_EQ(key.ReadDword("TypesSupported"), 3u);
  EXPECT_EQ(key.ValueNames().size(), 2u);
  EXPECT_EQ(RegisterEventLogSource("", "/x.so"), ERROR_INVALID_PARAMETER);
  // The source name becomes one component of the key path, where a backslash would start a further
  // subkey.
  EXPECT_EQ(RegisterEventLogSource("a\\b", "/x.so"), ERROR_INVALID_PARAMETER);
}

} // namespace eventlog_test
} // namespace
