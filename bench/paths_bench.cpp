#include "platform/paths.h"

#include <benchmark/benchmark.h>

// Path lookups happen on every file and registry operation.
static void BM_RuntimeDir(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(qv::platform::RuntimeDir());
}
BENCHMARK(BM_RuntimeDir);
