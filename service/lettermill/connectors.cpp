/*
 * Registers a log tag built from the connector's class name.
 */
#include "service/lettermill/connectors.h"

#include "foundation/debug/logging.h"

namespace qv {

int TLettermillConnector::GetLogTag() const { return TLogCollector::RegLogTag("Connector." + ClassName()); }

} // namespace qv
