// Colour science of the exposure control: the blackbody colour of a temperature and the fixed
// white-balance colours, with the constant data they rest on.
#pragma once

#include "exposure/exposure_params.h"
#include "host/max_types.h"

// Wavelength grid of the colour-matching tables, in nanometres: sample i lies at
// kCMFStartNm + i * kCMFStepNm. The step is also the weight of each sample in the spectral sum.
constexpr float kCMFStartNm = 360.0f;
constexpr float kCMFStepNm = 5.0f;
constexpr int kNumCMFSamples = 71;

// CIE 1964 10-degree observer, two decimals, one entry per grid sample.
extern const float kCMFx[kNumCMFSamples];
extern const float kCMFy[kNumCMFSamples];
extern const float kCMFz[kNumCMFSamples];

// m[row][col]. Multiplies a row vector from the right: (r, g, b) = (X, Y, Z) * M.
struct Matrix3x3 {
  float m[3][3];
};

// CIE XYZ to CIE 1931 RGB, equal-energy white: X = Y = Z = 1 maps to r = g = b = 1.
extern const Matrix3x3 kXYZToCIERGB;

// h*c in J*m (h = 6.62606896e-34 J*s, c = 299792458 m/s).
constexpr double kPlanckHC = 1.9864455003959036e-25;
// J/K.
constexpr double kBoltzmann = 1.3806504e-23;
// 2*pi*h*c^2 in W*m^2, with pi taken as the float 3.1415927 (not the double pi).
constexpr double kFirstRadiationConstant = 3.7417712843186317e-16;

constexpr float kNanometresToMetres = 1e-9f;
constexpr float kRgbComponentCount = 3.0f;

// Indexed by WhiteBalancePreset. The rows of WbCustom and WbTemperature hold no preset: use
// WhiteBalancePresetColor, which refuses them.
extern const Color kWhiteBalancePresets[kNumWhiteBalancePresets];

// The fixed colour of a preset (WbNeutral to WbD50), or nullptr for WbCustom, WbTemperature and
// any value outside the enumeration.
const Color* WhiteBalancePresetColor(int preset);

// Colour of a blackbody at `kelvin`, scaled so that its three components average 1. Not clamped:
// below about 955 K a component is negative. Where the spectral sum vanishes (below about 152 K,
// and for NaN, zero and negative temperatures) the answer is the colour the blackbody approaches
// as its temperature falls toward zero; where the sum or its conversion overflows (from about
// 2.6e24 K, and at +inf) it is the colour the blackbody approaches as its temperature rises without
// bound, which the colours of lower temperatures approach smoothly.
Color BlackbodyColor(float kelvin);
