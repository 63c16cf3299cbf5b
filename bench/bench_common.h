// Shared inputs of the benchmarks: a fixed pseudo-random set of colours in a realistic range and
// controls set up as a user would set them. Every benchmark in one run sees the same inputs, so
// their times can be compared with each other.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "exposure/exposure_ctrl.h"
#include "renderer/frame_driver.h"

namespace velkar_bench {

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
constexpr int kColourCount = 4096;
constexpr int kBenchFilm = 48;
constexpr float kBenchSilverRetention = 50.0f;
// EV -2 puts the colours' range 0..4 at about 0..1.5 after the exposure: most channels go through
// the film curve, some pass it above 1, as in a well exposed render.
constexpr float kBenchEv = -2.0f;

// Colours with each channel uniform in [0, 4), from a fixed linear congruential sequence.
inline std::vector<VUtils::Color> RandomColours(size_t count) {
  std::vector<VUtils::Color> colours(count);
  std::uint32_t state = 12345u;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) * (4.0f / 16777216.0f);
  };
  for (VUtils::Color& c : colours) {
    c.r = next();
    c.g = next();
    c.b = next();
  }
  return colours;
}

inline VUtils::Frame BenchFrame() {
  VUtils::Frame f;
  f.width = kFrameWidth;
  f.height = kFrameHeight;
  f.pixels = RandomColours(static_cast<size_t>(kFrameWidth) * kFrameHeight);
  return f;
}

struct ControlDeleter {
  void operator()(ExposureCtrl* c) const { c->DeleteThis(); }
};
using ControlPtr = std::unique_ptr<ExposureCtrl, ControlDeleter>;

// The descriptor of the loaded module (bench_main.cpp). The controls measured are made by it, so
// that every call they take runs the module's code, as in a render; the program's own copy of the
// plug-in serves only what the module does not export.
ClassDesc* ModuleDescriptor();

// A control in EV mode at kBenchEv with the given film and silver retention, updated.
inline ControlPtr BenchControl(int film, float silverRetention) {
  ControlPtr c(static_cast<ExposureCtrl*>(ModuleDescriptor()->CreateExposureCtrl(FALSE)));
  IParamBlock2* pb = c->paramBlock;
  pb->SetValue(ParamMode, 0, static_cast<int>(ModeFromEv));
  pb->SetValue(ParamEv, 0, kBenchEv);
  pb->SetValue(ParamFilm, 0, film);
  pb->SetValue(ParamSilverRetention, 0, silverRetention);
  Interval valid = FOREVER;
  c->UpdateExposure(0, valid);
  return c;
}

}  // namespace velkar_bench
