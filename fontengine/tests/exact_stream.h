#pragma once
// A read-only stream over a heap block of exactly its size, for the fuzz
// loops: any read past the end is caught by the sanitizer.
#include "foundation/rtl/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace qv::fontengine::testing {

class ExactStream : public TStream {
public:
  explicit ExactStream(const std::string& aBytes)
      : fSize(static_cast<int64_t>(aBytes.size())), fData(std::make_unique<uint8_t[]>(aBytes.size() + !fSize)) {
    std::memcpy(fData.get(), aBytes.data(), aBytes.size());
  }
  int64_t Read(void* aBuffer, int64_t aCount) override {
    if (aCount <= 0 || fPosition >= fSize)
      return 0;
    const int64_t n = std::min(aCount, fSize - fPosition);
    std::memcpy(aBuffer, fData.get() + fPosition, static_cast<size_t>(n));
    fPosition += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override {
    const int64_t base = aOrigin == soBeginning ? 0 : aOrigin == soCurrent ? fPosition : fSize;
    fPosition = std::clamp<int64_t>(base + aOffset, 0, fSize);
    return fPosition;
  }
  int64_t GetSize() override { return fSize; }

private:
  int64_t fSize;
  std::unique_ptr<uint8_t[]> fData;
  int64_t fPosition = 0;
};

} // namespace qv::fontengine::testing
