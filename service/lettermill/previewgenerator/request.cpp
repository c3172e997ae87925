/*
 * Counts finished jobs atomically: with three ids, the call raising the count from 2 to 3 runs the
 * callback.
 */
#include "service/lettermill/previewgenerator/request.h"

namespace qv {

void TPreviewGeneratorRequest::JobDone() {
  if (fDoneCount.fetch_add(1) + 1 == static_cast<int>(fCollectionIds.size()) && fCallback)
    fCallback(*this);
}

} // namespace qv
