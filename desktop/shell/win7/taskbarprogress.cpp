/*
 * Keeps the position, maximum and state of a progress display as plain values, drawing nothing.
 */
#include "desktop/shell/win7/taskbarprogress.h"

namespace qv::win7 {

void TTaskbarProgress::Progress(int aPosition, int aMaximum) {
  fPosition = aPosition;
  fMaxPos = aMaximum;
  fState = pbsNormal;
}

void TTaskbarProgress::SetError() {
  fPosition = 100;
  fMaxPos = 100;
  fState = pbsError;
}

} // namespace qv::win7
