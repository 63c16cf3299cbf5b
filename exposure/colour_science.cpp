// Blackbody colour and white-balance presets.
//
// The arithmetic is written one rounding per statement on purpose: which steps round to float
// and which stay double, and in what order, shows in the last bits of the colours, so no two
// operations may be fused, reordered or widened.
#include "exposure/colour_science.h"

#include <cmath>
#include <limits>

// Declared extern in the header, so these constexpr definitions keep external linkage while
// being constant-initialised.
constexpr float kCMFx[kNumCMFSamples] = {
    0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.01f, 0.02f, 0.04f,  // from 360 nm
    0.08f, 0.14f, 0.20f, 0.26f, 0.31f, 0.36f, 0.38f, 0.39f, 0.37f, 0.34f,  // from 410 nm
    0.30f, 0.25f, 0.20f, 0.13f, 0.08f, 0.04f, 0.02f, 0.01f, 0.00f, 0.02f,  // from 460 nm
    0.04f, 0.07f, 0.12f, 0.17f, 0.24f, 0.30f, 0.38f, 0.45f, 0.53f, 0.62f,  // from 510 nm
    0.71f, 0.79f, 0.88f, 0.95f, 1.01f, 1.07f, 1.12f, 1.13f, 1.12f, 1.09f,  // from 560 nm
    1.03f, 0.95f, 0.86f, 0.75f, 0.65f, 0.54f, 0.43f, 0.34f, 0.27f, 0.20f,  // from 610 nm
    0.15f, 0.11f, 0.08f, 0.06f, 0.04f, 0.03f, 0.02f, 0.01f, 0.01f, 0.01f,  // from 660 nm
    0.00f,  // from 710 nm
};
constexpr float kCMFy[kNumCMFSamples] = {
    0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f,  // from 360 nm
    0.01f, 0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.09f, 0.11f,  // from 410 nm
    0.13f, 0.15f, 0.19f, 0.22f, 0.25f, 0.30f, 0.34f, 0.40f, 0.46f, 0.53f,  // from 460 nm
    0.61f, 0.69f, 0.76f, 0.82f, 0.88f, 0.92f, 0.96f, 0.98f, 0.99f, 1.00f,  // from 510 nm
    1.00f, 0.98f, 0.96f, 0.92f, 0.87f, 0.83f, 0.78f, 0.72f, 0.66f, 0.59f,  // from 560 nm
    0.53f, 0.46f, 0.40f, 0.34f, 0.28f, 0.23f, 0.18f, 0.14f, 0.11f, 0.08f,  // from 610 nm
    0.06f, 0.04f, 0.03f, 0.02f, 0.02f, 0.01f, 0.01f, 0.01f, 0.00f, 0.00f,  // from 660 nm
    0.00f,  // from 710 nm
};
constexpr float kCMFz[kNumCMFSamples] = {
    0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.01f, 0.03f, 0.09f, 0.20f,  // from 360 nm
    0.39f, 0.66f, 0.97f, 1.28f, 1.55f, 1.80f, 1.97f, 2.03f, 1.99f, 1.90f,  // from 410 nm
    1.75f, 1.55f, 1.32f, 1.03f, 0.77f, 0.57f, 0.42f, 0.30f, 0.22f, 0.16f,  // from 460 nm
    0.11f, 0.08f, 0.06f, 0.04f, 0.03f, 0.02f, 0.01f, 0.01f, 0.00f, 0.00f,  // from 510 nm
    0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f,  // from 560 nm
    0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f,  // from 610 nm
    0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f, 0.00f,  // from 660 nm
    0.00f,  // from 710 nm
};
constexpr Matrix3x3 kXYZToCIERGB = {{
    {2.3706727f, -0.5138832f, 0.0052981423f},
    {-0.9000386f, 1.4253021f, -0.014694885f},
    {-0.47063425f, 0.08858115f, 1.0093969f},
}};

static_assert(kPlanckHC == 6.62606896e-34 * 299792458.0, "h*c");
static_assert(kFirstRadiationConstant ==
                  2.0 * static_cast<double>(3.1415927f) * 6.62606896e-34 * 299792458.0 *
                      299792458.0,
              "2*pi*h*c^2 with the float pi, in double, left to right");

constexpr Color kWhiteBalancePresets[kNumWhiteBalancePresets] = {
    Color(),                                    // WbCustom: keeps the user's colour
    Color(1.0f, 1.0f, 1.0f),                    // WbNeutral
    Color(0.75f, 0.8863636f, 1.0f),             // WbDaylight
    Color(0.6372912f, 0.8351655f, 1.0f),        // WbD75
    Color(0.77556753f, 0.9220324f, 1.0f),       // WbD65
    Color(0.9540826f, 1.0f, 0.9439859f),        // WbD55
    Color(1.0f, 0.9698161f, 0.83501107f),       // WbD50
    Color(),                                    // WbTemperature: comes from BlackbodyColor
};

const Color* WhiteBalancePresetColor(int preset) {
  if (preset < WbNeutral || preset > WbD50) return nullptr;
  return &kWhiteBalancePresets[preset];
}

namespace {

constexpr int LongestNonZeroSample() {
  int last = -1;
  for (int i = 0; i < kNumCMFSamples; ++i) {
    if (kCMFx[i] != 0.0f || kCMFy[i] != 0.0f || kCMFz[i] != 0.0f) last = i;
  }
  return last;
}

// As the temperature falls, each sample's exitance shrinks by a factor exp(-hc/(k*T*lambda)),
// so the longest wavelength the observer still sees comes to dominate the sum.
constexpr int kColdestSample = LongestNonZeroSample();
static_assert(kColdestSample == 69, "705 nm is the last sample the observer sees");

// Whether the mean of a colour can divide it, and if not why: the conversion or the mean of finite
// sums overflowed, or the mean is zero or negative.
enum class MeanIs { Usable, Overflowed, NotPositive };

// XYZ to RGB, then scaled so the components average 1. X, Y and Z must be finite. Unless
// *mean_is comes back Usable, the result is unspecified.
Color UnitMeanRgb(float x, float y, float z, MeanIs* mean_is) {
  const auto& m = kXYZToCIERGB.m;
  float rx = m[0][0] * x;
  float ry = m[1][0] * y;
  float rxy = rx + ry;
  float rz = m[2][0] * z;
  float r = rxy + rz;
  float gx = m[0][1] * x;
  float gy = m[1][1] * y;
  float gxy = gx + gy;
  float gz = m[2][1] * z;
  float g = gxy + gz;
  float bx = m[0][2] * x;
  float by = m[1][2] * y;
  float bxy = bx + by;
  float bz = m[2][2] * z;
  float b = bxy + bz;

  float rg = r + g;
  float sum = rg + b;
  float mean = sum / kRgbComponentCount;
  if (!std::isfinite(mean)) {
    *mean_is = MeanIs::Overflowed;
    return Color();
  }
  if (!(mean > 0.0f)) {
    *mean_is = MeanIs::NotPositive;
    return Color();
  }
  *mean_is = MeanIs::Usable;
  float rn = r / mean;
  float gn = g / mean;
  float bn = b / mean;
  return Color(rn, gn, bn);
}

// The colour where the spectral sum gives none: below about 152 K every exitance underflows
// to zero in single precision (and 0 K divides by zero), so the sum is 0/0. Rather than hand the
// white-balance links a NaN, answer the limit the blackbody colour tends to as T falls to zero:
// the colour of the longest visible sample alone. The same answer serves temperatures that are
// not positive finite numbers, which have no blackbody at all.
Color ColdLimitColor() {
  MeanIs mean_is;
  return UnitMeanRgb(kCMFx[kColdestSample], kCMFy[kColdestSample], kCMFz[kColdestSample],
                     &mean_is);
}

// CIE XYZ of a spectrum given as an exitance per grid sample: each sample's exitance weighted by
// the matching functions, summed in ascending wavelength, then times the grid step.
struct Xyz {
  float x;
  float y;
  float z;
};

template <typename Exitance>
Xyz IntegrateOverGrid(Exitance exitance_at) {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  for (int i = 0; i < kNumCMFSamples; ++i) {
    float step_offset = static_cast<float>(i) * kCMFStepNm;
    float lambda_nm = step_offset + kCMFStartNm;
    float lambda_m = lambda_nm * kNanometresToMetres;
    double lambda = static_cast<double>(lambda_m);

    float exitance = exitance_at(lambda);

    float wx = kCMFx[i] * exitance;
    x = x + wx;
    float wy = kCMFy[i] * exitance;
    y = y + wy;
    float wz = kCMFz[i] * exitance;
    z = z + wz;
  }
  x = x * kCMFStepNm;
  y = y * kCMFStepNm;
  z = z * kCMFStepNm;
  return Xyz{x, y, z};
}

// c1 / lambda^5: the part of Planck's exitance that does not depend on the temperature.
double FirstRadiationOverLambda5(double lambda) {
  double lambda2 = lambda * lambda;
  double lambda4 = lambda2 * lambda2;
  double lambda5 = lambda4 * lambda;
  return kFirstRadiationConstant / lambda5;
}

// e^x - 1 for Planck's exponent x = hc/(kT*lambda). exp's result holds x only in its bits below 1,
// about 52 + log2(x) of them, and none at all from about 1.8e20 K, where e - 1 is zero and the
// exitance infinite. Below 2^-23, where fewer than 29 bits would be left to round a float exitance
// from, the series x + x^2/2 + x^3/6 takes over: the first term it leaves out, x^4/24, is below
// 2^-69 of x, far under double rounding. The exponents of every temperature below about 1.7e11 K
// (where the grid's longest wavelength reaches the switch) stay above it and keep exp's form.
// The series rather than expm1: sums and products round alike everywhere, where the C libraries
// of the Linux and Windows builds may differ in expm1's last bit.
constexpr double kSeriesBelowExponent = 0x1p-23;

double ExpMinusOne(double x) {
  if (x < kSeriesBelowExponent) {
    double x_over_6 = x / 6.0;
    double second_and_third = 0.5 + x_over_6;
    double series_over_x = 1.0 + x * second_and_third;
    return x * series_over_x;
  }
  double e = std::exp(x);
  return e - 1.0;
}

// The colour the blackbody tends to as T rises without bound: the Rayleigh-Jeans limit. There
// the exponent hc/(kT*lambda) is so small that e - 1 equals it to first order, and the exitance
// (c1 / lambda^5) / (hc / (kT*lambda)) grows as T / lambda^4. The sum is Planck's with e - 1
// replaced by that first-order term, taken at 1 K: the common factor T drops out when the
// components are scaled to mean 1. It answers +inf, and the temperatures (from about 2.6e24 K)
// whose spectral sums, growing as T, or their conversion to RGB exceed the float range.
Color HotLimitColor() {
  Xyz xyz = IntegrateOverGrid([](double lambda) {
    double k_lambda = kBoltzmann * lambda;
    double exponent_at_1k = kPlanckHC / k_lambda;
    double c1_over_lambda5 = FirstRadiationOverLambda5(lambda);
    return static_cast<float>(c1_over_lambda5 / exponent_at_1k);
  });
  MeanIs mean_is;
  return UnitMeanRgb(xyz.x, xyz.y, xyz.z, &mean_is);
}

}  // namespace

Color BlackbodyColor(float kelvin) {
  if (kelvin == std::numeric_limits<float>::infinity()) return HotLimitColor();
  if (!(std::isfinite(kelvin) && kelvin > 0.0f)) return ColdLimitColor();

  const double kt = static_cast<double>(kelvin) * kBoltzmann;
  Xyz xyz = IntegrateOverGrid([kt](double lambda) {
    double kt_lambda = kt * lambda;
    double exponent = kPlanckHC / kt_lambda;
    double e_minus_1 = ExpMinusOne(exponent);
    double c1_over_lambda5 = FirstRadiationOverLambda5(lambda);
    return static_cast<float>(c1_over_lambda5 / e_minus_1);
  });
  const float x = xyz.x;
  const float y = xyz.y;
  const float z = xyz.z;

  // Only the hot end overflows, in the sums or in their conversion to RGB; the cold end
  // underflows instead.
  if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z))) return HotLimitColor();
  if (x == 0.0f && y == 0.0f && z == 0.0f) return ColdLimitColor();
  MeanIs mean_is;
  Color rgb = UnitMeanRgb(x, y, z, &mean_is);
  if (mean_is == MeanIs::Overflowed) return HotLimitColor();
  if (mean_is == MeanIs::NotPositive) return ColdLimitColor();
  return rgb;
}
