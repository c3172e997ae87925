#pragma once
// A read-only window onto a range of another stream, so that one member of
// a container file can go to code that expects a whole stream. Reading moves
// the parent's position: two windows onto one parent are not read at once.
#include "foundation/rtl/stream.h"

namespace qv {

class TSubStream : public TStream {
public:
  // The parent is borrowed and must outlive the window.
  TSubStream(TStream& aParentStream, uint32_t aOffset, uint32_t aSize);

  int64_t Read(void* aBuffer, int64_t aCount) override;
  // From the end, a positive offset counts back. Clamped to 0 .. size.
  int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;

private:
  TStream& fParent;
  // The parent when it is a plain memory stream: reads copy its bytes directly.
  TMemoryStream* fMemory;
  uint32_t fOffset;
  uint32_t fSize;
  uint32_t fPosition = 0;
};

} // namespace qv
