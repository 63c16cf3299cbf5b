// Making and deleting a control (it fills its 71 film curves), and the blackbody colour.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_common.h"
#include "exposure/colour_science.h"

namespace {

void BM_CreateExposureCtrl(benchmark::State& state) {
  for (auto _ : state) {
    // Made through the loaded module's descriptor and deleted at once, so each pass times both.
    auto* control = static_cast<ExposureCtrl*>(velkar_bench::ModuleDescriptor()->CreateExposureCtrl(FALSE));
    benchmark::DoNotOptimize(control);
    control->DeleteThis();
  }
}
BENCHMARK(BM_CreateExposureCtrl);

void BM_BlackbodyColor(benchmark::State& state) {
  std::vector<float> kelvins;
  // 64 temperatures from 1000 K to 30000 K, about 460 K apart (29000 / 63), built before the timed
  // loop.
  for (int i = 0; i < 64; ++i) kelvins.push_back(1000.0f + 29000.0f * static_cast<float>(i) / 63.0f);
  for (auto _ : state) {
    for (float k : kelvins) {
      Color c = BlackbodyColor(k);
      // Keeps each colour observed so the call cannot be dropped.
      benchmark::DoNotOptimize(c);
    }
  }
  // One item per colour: 64 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kelvins.size()));
}
BENCHMARK(BM_BlackbodyColor);

}  // namespace
