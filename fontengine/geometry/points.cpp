#include "fontengine/geometry/points.h"

#include "fontengine/base/streams.h"
#include "foundation/lists/methodlist.h"

#include <memory>
#include <mutex>
#include <new>

namespace qv::fontengine {

namespace {

// The point pool. Points are taken from blocks of kPoolBlock slots that
// live as long as the process: each thread takes points from a free list of
// its own and puts freed points back on it (whichever thread made them);
// when a thread ends, its list goes to the shared one, from which a thread
// whose list is empty takes first, before it makes a new block. Under
// AddressSanitizer every point is a heap block of its own, so that the
// sanitizer still sees each one's life.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPointPool = false;
#else
constexpr bool kPointPool = true;
#endif
constexpr std::size_t kPoolBlock = 1024;

struct TFreePoint {
  TFreePoint* Next;
};
static_assert(sizeof(TTrueTypePoint) >= sizeof(TFreePoint) && alignof(TTrueTypePoint) >= alignof(TFreePoint));

struct TSharedPointPool {
  std::mutex Lock;
  TFreePoint* Free = nullptr;
  std::vector<std::unique_ptr<std::byte[]>> Blocks;
};

// Never destroyed: threads may end after the static objects are gone.
TSharedPointPool& SharedPointPool() {
  static auto* pool = new TSharedPointPool;
  return *pool;
}

// The calling thread's free list. It stays usable to the thread's very end
// (points of objects freed after the thread's exit hook still go back).
thread_local TFreePoint* tFreePoints = nullptr;
thread_local bool tThreadEnding = false;

// Hands the thread's list to the shared one when the thread ends.
struct TThreadExitHook {
  TThreadExitHook() = default;
  TThreadExitHook(const TThreadExitHook&) = delete;
  TThreadExitHook& operator=(const TThreadExitHook&) = delete;
  ~TThreadExitHook() {
    tThreadEnding = true;
    TFreePoint* first = tFreePoints;
    if (first == nullptr)
      return;
    tFreePoints = nullptr;
    TFreePoint* last = first;
    while (last->Next != nullptr)
      last = last->Next;
    TSharedPointPool& shared = SharedPointPool();
    std::lock_guard<std::mutex> lock(shared.Lock);
    last->Next = shared.Free;
    shared.Free = first;
  }
};

// Called whenever the thread's list is empty, so that every thread that
// holds points has its hook.
// (Points freed after the hook ran stay on the ending thread's list.)
void HookThreadExit() {
  if (tThreadEnding)
    return;
  thread_local TThreadExitHook hook;
  (void)hook;
}

void GivePoint(void* aSlot) {
  if (tFreePoints == nullptr)
    HookThreadExit();
  tFreePoints = new (aSlot) TFreePoint{tFreePoints};
}

[[gnu::noinline]] void RefillPoints() {
  HookThreadExit();
  TSharedPointPool& shared = SharedPointPool();
  std::lock_guard<std::mutex> lock(shared.Lock);
  if (shared.Free != nullptr) {
    tFreePoints = shared.Free;
    shared.Free = nullptr;
    return;
  }
  auto block = std::make_unique_for_overwrite<std::byte[]>(kPoolBlock * sizeof(TTrueTypePoint));
  for (std::size_t i = kPoolBlock; i-- > 0;)
    tFreePoints = new (block.get() + i * sizeof(TTrueTypePoint)) TFreePoint{tFreePoints};
  shared.Blocks.push_back(std::move(block));
}

} // namespace

void* TTrueTypePoint::operator new(std::size_t aSize) {
  if (!kPointPool || aSize != sizeof(TTrueTypePoint))
    return ::operator new(aSize);
  if (tFreePoints == nullptr)
    RefillPoints();
  TFreePoint* slot = tFreePoints;
  tFreePoints = slot->Next;
  return slot;
}

void TTrueTypePoint::operator delete(void* aPoint, std::size_t aSize) noexcept {
  if (aPoint == nullptr)
    return;
  if (!kPointPool || aSize != sizeof(TTrueTypePoint))
    ::operator delete(aPoint);
  else
    GivePoint(aPoint);
}

void RaiseListIndexError() { throw EArgumentOutOfRangeException("Argument out of range"); }
void RaiseDivByZero() { throw EDivByZero("Division by zero"); }

bool TTrueTypePoint::IsEqual(const TTrueTypePoint& aPoint) const {
  return OnCurve == aPoint.OnCurve && SamePoint(Coordinate, aPoint.Coordinate);
}

void TTrueTypePoint::Transform(double CompOffsetX, double CompOffsetY, double Compxscale, double Compyscale,
                               double Compscale01, double Compscale10) {
  const double x = Coordinate.X, y = Coordinate.Y;
  Coordinate.X = x * Compxscale + y * Compscale10 + CompOffsetX;
  Coordinate.Y = y * Compyscale + x * Compscale01 + CompOffsetY;
}

void TTrueTypePoint::TransMatrix(const TCM& aTransformationMatrix) {
  Coordinate = TransformPoint(aTransformationMatrix, Coordinate);
}

namespace {
void RequireBytes(TStream& s, int64_t aCount) {
  if (StreamRemaining(s) < aCount)
    throw EReadError("Stream read error");
}
} // namespace

void TTrueTypePoint::SaveToStream(TStream& StreamData) const {
  WriteCoordinatePoint(StreamData, Coordinate);
  WriteByteBool(StreamData, OnCurve ? 1 : 0);
}

void TTrueTypePoint::LoadFromStream(TStream& StreamData) {
  RequireBytes(StreamData, kPointElementStreamSize);
  Coordinate = ReadCoordinatePoint(StreamData);
  OnCurve = ReadByteBool(StreamData) != 0;
  Flags.Clear();
}

void TTrueTypePoint::SaveToProjectStream(TStream& StreamData) const {
  WriteUInt16BE(StreamData, OnCurve ? 1 : 0);
  WriteDouble(StreamData, Coordinate.X);
  WriteDouble(StreamData, Coordinate.Y);
}

void TTrueTypePoint::LoadFromProjectStream(TStream& StreamData) {
  RequireBytes(StreamData, kPointProjectStreamSize);
  OnCurve = ReadUInt16BE(StreamData) == 1;
  Coordinate.X = ReadDouble(StreamData);
  Coordinate.Y = ReadDouble(StreamData);
  Flags.Clear();
}

} // namespace qv::fontengine
