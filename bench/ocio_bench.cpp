// The frame of frame_bench.cpp through OpenColorIO's CPU processor applying the same transform:
// the channel multipliers as a diagonal matrix, the film curve as a 256-entry 1D LUT over [0, 1]
// with linear interpolation, then the power 2.2. The two differ only outside (0, 1) after the
// multipliers, where the control passes a channel through and the LUT clamps it.
#include <benchmark/benchmark.h>

#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "bench_common.h"

namespace OCIO = OCIO_NAMESPACE;

namespace {

using namespace velkar_bench;

OCIO::ConstCPUProcessorRcPtr ProcessorFor(const ExposureCtrl& control, int film) {
  auto group = OCIO::GroupTransform::Create();

  auto matrix = OCIO::MatrixTransform::Create();
  double m44[16] = {};
  for (int c = 0; c < 3; ++c) m44[c * 5] = control.channelMultiplier[c];
  m44[15] = 1.0;
  matrix->setMatrix(m44);
  group->appendTransform(matrix);

  auto lut = OCIO::Lut1DTransform::Create();
  lut->setLength(kFilmCurveSamples);
  lut->setInputHalfDomain(false);
  lut->setInterpolation(OCIO::INTERP_LINEAR);
  const FilmCurve& curve = control.filmCurves[film];
  for (int i = 0; i < kFilmCurveSamples; ++i) {
    lut->setValue(static_cast<unsigned long>(i), curve.response[0][i], curve.response[1][i], curve.response[2][i]);
  }
  group->appendTransform(lut);

  auto exponent = OCIO::ExponentTransform::Create();
  const double gamma[4] = {kFilmCurveGamma, kFilmCurveGamma, kFilmCurveGamma, 1.0};
  exponent->setValue(gamma);
  group->appendTransform(exponent);

  return OCIO::Config::CreateRaw()->getProcessor(group)->getDefaultCPUProcessor();
}

// Largest difference from the control's own mapping over channels that both map alike.
double MaxDifference(const OCIO::CPUProcessor& cpu, const ExposureCtrl& control, const VUtils::Frame& source) {
  VUtils::Frame ours = source, theirs = source;
  for (VUtils::Color& p : ours.pixels) p = const_cast<ExposureCtrl&>(control).mapColor(p, 0.0, 0.0, 0);
  OCIO::PackedImageDesc desc(theirs.pixels.data(), theirs.width, theirs.height, 3);
  cpu.apply(desc);
  double worst = 0.0;
  for (size_t i = 0; i < source.pixels.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const float exposed = control.channelMultiplier[c] * source.pixels[i][c];
      if (exposed > 0.0f && exposed < 1.0f) {
        worst = std::max(worst, std::fabs(static_cast<double>(ours.pixels[i][c]) - theirs.pixels[i][c]));
      }
    }
  }
  return worst;
}

void BM_OpenColorIO(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  ControlPtr control = BenchControl(kBenchFilm, 0.0f);
  OCIO::ConstCPUProcessorRcPtr cpu;
  try {
    cpu = ProcessorFor(*control, kBenchFilm);
  } catch (const OCIO::Exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const VUtils::Frame source = BenchFrame();
  state.counters["max_diff_vs_control"] = MaxDifference(*cpu, *control, source);

  VUtils::Frame frame = source;
  const int rows = frame.height;
  for (auto _ : state) {
    state.PauseTiming();
    frame.pixels = source.pixels;
    state.ResumeTiming();
    if (threads <= 1) {
      OCIO::PackedImageDesc desc(frame.pixels.data(), frame.width, frame.height, 3);
      cpu->apply(desc);
    } else {
      // Bands of rows, one a thread: OpenColorIO's processor has no row queue of its own.
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) {
        const int y0 = static_cast<int>(static_cast<long long>(rows) * t / threads);
        const int y1 = static_cast<int>(static_cast<long long>(rows) * (t + 1) / threads);
        pool.emplace_back([&, y0, y1] {
          OCIO::PackedImageDesc desc(frame.pixels.data() + static_cast<size_t>(y0) * frame.width, frame.width,
                                     y1 - y0, 3);
          cpu->apply(desc);
        });
      }
      for (std::thread& th : pool) th.join();
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.pixels.size()));
}
BENCHMARK(BM_OpenColorIO)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
