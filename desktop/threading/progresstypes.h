#pragma once
// The states and events of a progress worker, shared by the workers and the
// windows that show them.
#include "foundation/utils/exceptions.h"

#include <functional>
#include <string>

namespace qv::threading {

enum TProgressThreadState { tfBusy, tfCompleted, tfAbortedByUser, tfError };

// Raised inside a worker to end its work as aborted by the user.
QV_DECLARE_EXCEPTION(EProgressThreadAborted, Exception);

using TNotifyProgressEvent =
    std::function<void(TObjectEx* aSender, const std::string& aProgressTitle, int aProgressPercentage)>;
using TNotifyFinishedEvent =
    std::function<void(TObjectEx* aSender, TProgressThreadState aFinishedState, const std::string& aFinishedText)>;
using TOnCheckAbortEx = std::function<void(TObjectEx* aSender, bool& aAbort)>;

} // namespace qv::threading
