#include "foundation/threading/errorreport.h"

namespace qv::threading {

// ERROR-REPORT HOOK: forward to TExceptionHandler::StoreInfo / StoreException.
void ReportInfo(const std::string& aName, const std::string& aValue) {
  (void)aName;
  (void)aValue;
}

void ReportError(const std::string& aMessage) { (void)aMessage; }

} // namespace qv::threading
