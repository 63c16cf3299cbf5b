// A 1920x1080 frame mapped through the renderer stand-in's frame driver with the control
// installed, on one thread and on all cores.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench_common.h"

namespace {

using namespace velkar_bench;

void BM_FrameDriver(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  ControlPtr control = BenchControl(kBenchFilm, 0.0f);
  VUtils::VRayRenderer renderer;
  VUtils::RecordingLog log;
  VUtils::DefaultColorMapper defaultMapper;
  VUtils::VRenderContext context;
  context.log = &log;
  context.colorMapper = &defaultMapper;
  VUtils::FrameDriver driver(&renderer, &context);
  if (!driver.InstallExposureControl(control.get()) || context.colorMapper == &defaultMapper) {
    state.SkipWithError("the control did not install its colour mapper");
    return;
  }
  const VUtils::Frame source = BenchFrame();
  VUtils::Frame frame = source;
  for (auto _ : state) {
    // The driver maps in place: every pass starts from the same unmapped frame.
    state.PauseTiming();
    frame.pixels = source.pixels;
    state.ResumeTiming();
    driver.RenderFrame(frame, threads);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.pixels.size()));
}
BENCHMARK(BM_FrameDriver)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
