#include "test_scene.h"

#include <algorithm>
#include <cmath>

namespace velkar_render {

namespace {

// Linear reflectances of a colour-checker-like chart: skin and natural colours, saturated
// primaries and secondaries, a neutral row.
constexpr int kPatchColumns = 6;
constexpr int kPatchRows = 4;
const VUtils::Color kPatches[kPatchRows][kPatchColumns] = {
    {{0.17f, 0.08f, 0.05f}, {0.55f, 0.30f, 0.22f}, {0.11f, 0.19f, 0.33f},
     {0.10f, 0.15f, 0.05f}, {0.23f, 0.21f, 0.43f}, {0.13f, 0.51f, 0.40f}},
    {{0.74f, 0.20f, 0.03f}, {0.06f, 0.10f, 0.38f}, {0.55f, 0.08f, 0.11f},
     {0.10f, 0.04f, 0.14f}, {0.34f, 0.50f, 0.05f}, {0.78f, 0.36f, 0.02f}},
    {{0.02f, 0.05f, 0.29f}, {0.06f, 0.29f, 0.06f}, {0.45f, 0.03f, 0.04f},
     {0.85f, 0.58f, 0.01f}, {0.51f, 0.08f, 0.29f}, {0.00f, 0.24f, 0.39f}},
    {{0.89f, 0.89f, 0.89f}, {0.58f, 0.58f, 0.58f}, {0.35f, 0.35f, 0.35f},
     {0.19f, 0.19f, 0.19f}, {0.09f, 0.09f, 0.09f}, {0.03f, 0.03f, 0.03f}},
};

constexpr float kBackgroundReflectance = 0.05f;
// Irradiance straight under the light, in the renderer's units: with the control's default
// photographic settings (divisor about 32) the white patch at the centre lands just below 1.
constexpr float kLightPeak = 32.0f;
// Height of the light above the chart, in units of the image width.
constexpr float kLightHeight = 0.45f;

// Vertical layout, as fractions of the height: chart, gap, step wedge, gap, continuous ramp.
constexpr float kChartBottom = 0.64f;
constexpr float kWedgeTop = 0.68f;
constexpr float kWedgeBottom = 0.86f;
constexpr float kRampTop = 0.89f;
constexpr float kRampBottom = 0.97f;

// A point light above the plane: inverse-square distance times the cosine of incidence,
// normalised to kLightPeak straight below it.
float Irradiance(float x, float y, float cx, float cy) {
  const float dx = x - cx, dy = y - cy;
  const float h2 = kLightHeight * kLightHeight;
  const float r2 = h2 + dx * dx + dy * dy;
  return kLightPeak * (h2 * kLightHeight) / (r2 * std::sqrt(r2));
}

float Stop(float stops) { return std::exp2(stops); }

}  // namespace

VUtils::Frame MakeTestScene(int width, int height) {
  VUtils::Frame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.assign(static_cast<size_t>(width) * height, VUtils::Color());
  const float aspect = static_cast<float>(height) / static_cast<float>(width);

  for (int py = 0; py < height; ++py) {
    const float v = (py + 0.5f) / height;
    for (int px = 0; px < width; ++px) {
      const float u = (px + 0.5f) / width;
      VUtils::Color& out = frame.pixels[static_cast<size_t>(py) * width + px];

      if (v < kChartBottom) {
        // Chart: patches in the middle 80% of the width, each cell with a gap of background.
        VUtils::Color reflectance(kBackgroundReflectance, kBackgroundReflectance, kBackgroundReflectance);
        const float gu = (u - 0.1f) / 0.8f;
        const float gv = (v - 0.04f) / (kChartBottom - 0.08f);
        if (gu >= 0.0f && gu < 1.0f && gv >= 0.0f && gv < 1.0f) {
          const float cu = gu * kPatchColumns, cv = gv * kPatchRows;
          const float fu = cu - std::floor(cu), fv = cv - std::floor(cv);
          if (fu > 0.08f && fu < 0.92f && fv > 0.08f && fv < 0.92f) {
            reflectance = kPatches[static_cast<int>(cv)][static_cast<int>(cu)];
          }
        }
        const float e = Irradiance(u, v * aspect, 0.5f, 0.5f * kChartBottom * aspect);
        out = VUtils::Color(reflectance.r * e, reflectance.g * e, reflectance.b * e);
      } else if (v >= kWedgeTop && v < kWedgeBottom) {
        // Step wedge: one block a stop, a thin black seam between blocks.
        const float cu = u * kGreySteps;
        const int k = std::min(static_cast<int>(cu), kGreySteps - 1);
        const float fu = cu - static_cast<float>(k);
        const float g = (fu > 0.04f && fu < 0.96f) ? Stop(static_cast<float>(k - kGreyStopOffset)) : 0.0f;
        out = VUtils::Color(g, g, g);
      } else if (v >= kRampTop && v < kRampBottom) {
        const float g = Stop(-static_cast<float>(kGreyStopOffset) + 2.0f * kGreyStopOffset * u);
        out = VUtils::Color(g, g, g);
      }
    }
  }
  return frame;
}

}  // namespace velkar_render
