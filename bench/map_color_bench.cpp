// The per-colour cost of mapColor, beside three powf calls on the same colours: the film step
// makes three single-precision powers, so that is the floor the mapping is measured against.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench_common.h"

namespace {

using namespace velkar_bench;

const std::vector<VUtils::Color>& Colours() {
  static const std::vector<VUtils::Color> colours = RandomColours(kColourCount);
  return colours;
}

void BM_ThreePowf(benchmark::State& state) {
  const std::vector<VUtils::Color>& colours = Colours();
  for (auto _ : state) {
    for (const VUtils::Color& c : colours) {
      VUtils::Color out(std::pow(c.r, kFilmCurveGamma), std::pow(c.g, kFilmCurveGamma), std::pow(c.b, kFilmCurveGamma));
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(colours.size()));
}
BENCHMARK(BM_ThreePowf);

// Through the renderer's interface, a virtual call per colour as in a render.
void MapColours(benchmark::State& state, int film, float silverRetention) {
  ControlPtr control = BenchControl(film, silverRetention);
  VUtils::VRayColorMapper* mapper = control.get();
  const std::vector<VUtils::Color>& colours = Colours();
  for (auto _ : state) {
    for (const VUtils::Color& c : colours) {
      VUtils::Color out = mapper->mapColor(c, 0.0, 0.0, 0);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(colours.size()));
}

void BM_MapColor_NoFilm(benchmark::State& state) { MapColours(state, 0, 0.0f); }
void BM_MapColor_Film(benchmark::State& state) { MapColours(state, kBenchFilm, 0.0f); }
void BM_MapColor_FilmSilverRetention(benchmark::State& state) {
  MapColours(state, kBenchFilm, kBenchSilverRetention);
}
BENCHMARK(BM_MapColor_NoFilm);
BENCHMARK(BM_MapColor_Film);
BENCHMARK(BM_MapColor_FilmSilverRetention);

}  // namespace
