#pragma once
// Where the threading units hand failures to the error-report service: an
// exception that left a thread body, a destructor or a job, and the
// watchdog's time-out.
#include <string>

namespace qv::threading {

// Keeps a named status value for later error reports.
void ReportInfo(const std::string& aName, const std::string& aValue);
// Writes an error report with the message.
void ReportError(const std::string& aMessage);

} // namespace qv::threading
