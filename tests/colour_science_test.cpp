// Blackbody colour, white-balance presets and the constant data behind them.
#include "exposure/colour_science.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The 32-bit build keeps float intermediates in x87 registers, so its last bits may differ.
constexpr bool kBitExactBuild = sizeof(void*) == 8;
constexpr int kX86SlackUlps = 4;

std::uint32_t Bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float Largest(const Color& c) { return std::max({c.r, c.g, c.b}); }

// What the white-balance links do with a blackbody colour.
Color ScaledToLargest(const Color& c) {
  float m = Largest(c);
  float r = c.r / m;
  float g = c.g / m;
  float b = c.b / m;
  return Color(r, g, b);
}

float Mean(const Color& c) {
  volatile float rg = c.r + c.g;
  volatile float sum = rg + c.b;
  volatile float mean = sum / 3.0f;
  return mean;
}

// `expected` is a decimal figure as published; the result must round to it, give or take a few
// ulps in the 32-bit build.
void ExpectRoundsTo(float actual, const char* expected, const std::string& what) {
  const char* dot = std::strchr(expected, '.');
  int decimals = dot ? static_cast<int>(std::strlen(dot + 1)) : 0;
  double half_digit = 0.5 * std::pow(10.0, -decimals);
  float magnitude = std::fabs(actual);
  double slack = kBitExactBuild ? 0.0 : kX86SlackUlps * (std::nextafter(magnitude, FLT_MAX) - magnitude);
  EXPECT_NEAR(actual, std::strtod(expected, nullptr), half_digit + slack)
      << what << " expected " << expected;
}

void ExpectSameBits(const Color& a, const Color& b, const std::string& what) {
  EXPECT_EQ(Bits(a.r), Bits(b.r)) << what;
  EXPECT_EQ(Bits(a.g), Bits(b.g)) << what;
  EXPECT_EQ(Bits(a.b), Bits(b.b)) << what;
}

}  // namespace

TEST(ColourScienceTables, GridAndMatchingFunctionsHoldTheirTwoDecimalValues) {
  EXPECT_EQ(kCMFStartNm, 360.0f);
  EXPECT_EQ(kCMFStepNm, 5.0f);
  EXPECT_EQ(kNumCMFSamples, 71);
  EXPECT_EQ(kCMFStartNm + (kNumCMFSamples - 1) * kCMFStepNm, 710.0f);

  // Each entry is the float nearest to k/100; the sums of k and of i*k catch a wrong or
  // misplaced entry without restating the tables.
  struct Table {
    const char* name;
    const float* values;
    long sum;
    long weighted_sum;
  };
  const Table tables[] = {{"x", kCMFx, 2328, 96879}, {"y", kCMFy, 2333, 90915}, {"z", kCMFz, 2332, 42318}};
  for (const Table& t : tables) {
    long sum = 0;
    long weighted = 0;
    for (int i = 0; i < kNumCMFSamples; ++i) {
      long hundredths = std::lround(static_cast<double>(t.values[i]) * 100.0);
      EXPECT_EQ(Bits(t.values[i]), Bits(static_cast<float>(hundredths / 100.0))) << t.name << "[" << i << "]";
      sum += hundredths;
      weighted += i * hundredths;
    }
    EXPECT_EQ(sum, t.sum) << t.name;
    EXPECT_EQ(weighted, t.weighted_sum) << t.name;
  }
  // Sample 69 (705 nm) is the longest the observer sees; 710 nm is dark.
  EXPECT_GT(kCMFx[69], 0.0f);
  EXPECT_EQ(kCMFx[70] + kCMFy[70] + kCMFz[70], 0.0f);
}

TEST(ColourScienceTables, MatrixMapsEqualEnergyWhiteToEqualRgb) {
  const auto& m = kXYZToCIERGB.m;
  for (int col = 0; col < 3; ++col) {
    volatile float xy = m[0][col] + m[1][col];
    volatile float rgb = xy + m[2][col];
    EXPECT_NEAR(rgb, 1.0f, FLT_EPSILON) << "column " << col;
  }
}

TEST(WhiteBalancePresets, StoredRowsAreExact) {
  struct Row {
    WhiteBalancePreset preset;
    Color colour;
  };
  const Row rows[] = {
      {WbNeutral, Color(1.0f, 1.0f, 1.0f)},
      {WbDaylight, Color(0.75f, 0.8863636f, 1.0f)},
      {WbD75, Color(0.6372912f, 0.8351655f, 1.0f)},
      {WbD65, Color(0.77556753f, 0.9220324f, 1.0f)},
      {WbD55, Color(0.9540826f, 1.0f, 0.9439859f)},
      {WbD50, Color(1.0f, 0.9698161f, 0.83501107f)},
  };
  for (const Row& row : rows) {
    const Color* stored = WhiteBalancePresetColor(row.preset);
    ASSERT_NE(stored, nullptr) << row.preset;
    EXPECT_EQ(stored, &kWhiteBalancePresets[row.preset]);
    ExpectSameBits(*stored, row.colour, "preset " + std::to_string(row.preset));
  }
}

TEST(WhiteBalancePresets, NoColourOutsideTheFixedPresets) {
  for (int preset : {static_cast<int>(WbCustom), static_cast<int>(WbTemperature), -1, 8, INT_MIN, INT_MAX}) {
    EXPECT_EQ(WhiteBalancePresetColor(preset), nullptr) << preset;
  }
}

TEST(WhiteBalancePresets, DaylightRowsAreScaledBlackbodyColours) {
  // 7500, 6500, 5500 and 5000 K, each times 1.4388/1.4380.
  struct Row {
    WhiteBalancePreset preset;
    float kelvin;
  };
  const Row rows[] = {{WbD75, 7504.1725f}, {WbD65, 6503.6161f}, {WbD55, 5503.0598f}, {WbD50, 5002.7816f}};
  for (const Row& row : rows) {
    Color computed = ScaledToLargest(BlackbodyColor(row.kelvin));
    const Color& stored = kWhiteBalancePresets[row.preset];
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(computed[c], stored[c], 1e-6) << "preset " << row.preset << " component " << c;
    }
  }
}

TEST(BlackbodyColor, MatchesPublishedFigures) {
  struct Figure {
    float kelvin;
    const char* colour[3];
    const char* scaled_to_largest[3];
  };
  const Figure figures[] = {
      {6500.0f, {"0.862887", "1.02543", "1.11168"}, {"0.7762012", "0.9224179", "1"}},
      {1000.0f, {"2.63407", "0.364907", "0.001027"}, {"1", "0.1385337", "0.0003899"}},
      {30000.0f, {"0.420281", "0.918399", "1.66132"}, {"0.2529803", "0.5528129", "1"}},
  };
  for (const Figure& f : figures) {
    Color c = BlackbodyColor(f.kelvin);
    Color s = ScaledToLargest(c);
    for (int i = 0; i < 3; ++i) {
      std::string what = std::to_string(f.kelvin) + " K component " + std::to_string(i);
      ExpectRoundsTo(c[i], f.colour[i], what);
      ExpectRoundsTo(s[i], f.scaled_to_largest[i], what + " scaled");
    }
    EXPECT_EQ(Largest(s), 1.0f);
  }
}

// Just above the limit the exitances are subnormal floats and the sums keep only a few bits, so
// the mean is exact to single precision only once they are normal again (about 167 K).
TEST(BlackbodyColor, ComponentsAverageOne) {
  for (float kelvin = 170.0f; kelvin <= 30000.0f; kelvin += (kelvin < 2000.0f ? 0.5f : 7.0f)) {
    Color c = BlackbodyColor(kelvin);
    float largest = std::max({std::fabs(c.r), std::fabs(c.g), std::fabs(c.b)});
    ASSERT_NEAR(Mean(c), 1.0f, 2.0f * FLT_EPSILON * largest) << kelvin << " K";
  }
}

TEST(BlackbodyColor, SignsOfTheComponents) {
  // Green is negative up to about 366 K, blue from there up to about 955 K; hotter, all positive.
  float green_turns_positive = -1.0f;
  float blue_turns_negative = -1.0f;
  float blue_turns_positive = -1.0f;
  Color previous = BlackbodyColor(152.0f);
  EXPECT_LT(previous.g, 0.0f);
  for (float kelvin = 152.25f; kelvin <= 30000.0f; kelvin += (kelvin < 1200.0f ? 0.25f : 10.0f)) {
    Color c = BlackbodyColor(kelvin);
    ASSERT_GT(c.r, 0.0f) << kelvin;
    if ((c.g < 0.0f) != (previous.g < 0.0f)) {
      EXPECT_LT(green_turns_positive, 0.0f) << "green changes sign again at " << kelvin;
      green_turns_positive = kelvin;
    }
    if ((c.b < 0.0f) != (previous.b < 0.0f)) {
      float& change = blue_turns_negative < 0.0f ? blue_turns_negative : blue_turns_positive;
      EXPECT_LT(change, 0.0f) << "blue changes sign a third time at " << kelvin;
      change = kelvin;
    }
    previous = c;
  }
  EXPECT_NEAR(green_turns_positive, 366.0f, 3.0f);
  EXPECT_NEAR(blue_turns_negative, green_turns_positive, 1.0f);
  EXPECT_NEAR(blue_turns_positive, 955.0f, 3.0f);
}

// Below about 152 K the spectral sum vanishes; the answer is then the colour the blackbody tends
// to as it cools: that of the 705 nm sample alone, i.e. row 0 of the matrix scaled to mean 1.
TEST(BlackbodyColor, NoSpectrumGivesTheColdLimitColour) {
  const Color cold = BlackbodyColor(0.0f);
  const auto& m = kXYZToCIERGB.m;
  double row_mean = (double(m[0][0]) + m[0][1] + m[0][2]) / 3.0;
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(cold[c], m[0][c] / row_mean, 4e-7 * std::fabs(m[0][c] / row_mean)) << c;
  }
  EXPECT_LT(cold.g, 0.0f);

  const float no_spectrum[] = {1e-30f, std::numeric_limits<float>::denorm_min(), 1.0f, 100.0f, 150.0f,
                               -0.0f, -5.0f, -30000.0f, std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::infinity()};
  for (float kelvin : no_spectrum) {
    ExpectSameBits(BlackbodyColor(kelvin), cold, std::to_string(kelvin) + " K");
  }
}

TEST(BlackbodyColor, EveryTemperatureOfTheParameterRangeGivesAFiniteColour) {
  std::vector<float> temperatures;
  for (float k = 0.0f; k < 1000.0f; k += 1.0f) temperatures.push_back(k);
  for (float k = 150.0f; k < 170.0f; k += 0.01f) temperatures.push_back(k);  // around the limit
  for (float k = 1000.0f; k <= 30000.0f; k += 10.0f) temperatures.push_back(k);
  for (float kelvin : temperatures) {
    Color c = BlackbodyColor(kelvin);
    ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << kelvin << " K";
    ASSERT_GT(Largest(c), 0.0f) << kelvin << " K";  // the links divide by it
  }
}

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

using Rgb = std::array<double, 3>;

// The Rayleigh-Jeans limit worked out apart from the code: exitance proportional to 1/lambda^4 at
// the exact grid wavelengths, in long double, through the matrix, scaled to mean 1. The same sum
// in exact rational arithmetic gives (0.3465784040, 0.8877558022, 1.7656657938).
Rgb RayleighJeansColour() {
  long double xyz[3] = {0.0L, 0.0L, 0.0L};
  const float* tables[3] = {kCMFx, kCMFy, kCMFz};
  for (int i = 0; i < kNumCMFSamples; ++i) {
    long double lambda = (360.0L + 5.0L * i) * 1e-9L;
    long double weight = 1.0L / (lambda * lambda * lambda * lambda);
    for (int j = 0; j < 3; ++j) xyz[j] += tables[j][i] * weight;
  }
  const auto& m = kXYZToCIERGB.m;
  long double rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = m[0][c] * xyz[0] + m[1][c] * xyz[1] + m[2][c] * xyz[2];
  long double mean = (rgb[0] + rgb[1] + rgb[2]) / 3.0L;
  return {static_cast<double>(rgb[0] / mean), static_cast<double>(rgb[1] / mean),
          static_cast<double>(rgb[2] / mean)};
}

// How far a colour lies from the limit: the largest of its components' distances. The components
// average 1, so the three distances are on one scale, and a colour rounded in single precision
// scatters in proportion to its largest component: red, the smallest, is the difference of terms
// as large as the largest and carries most of the scatter.
double DistanceFrom(const Color& c, const Rgb& limit) {
  double d = 0.0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::fabs(static_cast<double>(c[i]) - limit[i]));
  return d;
}

// Near the limit single-precision rounding scatters the colour by up to about 0.9e-6 of the
// limit's largest component: 1.56e-6 at most over every float from 1e11 K to where the sums
// overflow, in the 64-bit build; less in the 32-bit build, whose x87 registers keep the
// intermediates wider.
constexpr double kHotTolerance = 1e-6;

double HotAllowance(const Rgb& limit) {
  return kHotTolerance * std::max({limit[0], limit[1], limit[2]});
}

}  // namespace

// As the temperature rises without bound the blackbody tends to the Rayleigh-Jeans limit, whose
// exitance is proportional to T / lambda^4. At 1e11 K the exponent hc/(kT*lambda) is 4e-7 at
// 360 nm and 2e-7 at 710 nm, and falls as T rises; from there up the colour lies within its own
// rounding of that limit, however little of the exponent exp's result holds and wherever the sums
// exceed the float range.
TEST(BlackbodyColor, FromAHundredBillionKelvinUpTheColourIsTheHotLimit) {
  struct Row {
    float kelvin;
    const char* why;
  };
  const Row rows[] = {
      {1e11f, "the start of the range"},
      {1.70e11f, "exp's result holds 29 bits of the exponent at 710 nm"},
      {3.36e11f, "exp's result holds 29 bits of the exponent at 360 nm"},
      {1e15f, "exp's result holds about 16 bits of the exponent at 710 nm"},
      {7.85e19f, "exp's result holds one or two bits of the exponent"},
      {1e22f, "exp's result is 1 at every wavelength"},
      {3e24f, "the spectral sums are finite, their conversion to RGB is not"},
      {1e30f, "the spectral sums exceed the float range"},
      {FLT_MAX, "the largest temperature"},
      {kInf, "no temperature at all"},
  };
  const Rgb limit = RayleighJeansColour();
  const double allowance = HotAllowance(limit);
  for (const Row& row : rows) {
    const Color c = BlackbodyColor(row.kelvin);
    EXPECT_LE(DistanceFrom(c, limit), allowance)
        << row.kelvin << " K, " << row.why << ": (" << c.r << ", " << c.g << ", " << c.b << ")";
  }

  // Where exp's result first rounds to 1 (at 710 nm; the exitance used to overflow from there),
  // and where the sums' conversion to RGB first exceeds the float range (64-bit build), the colour
  // moves between neighbouring temperatures by no more than its rounding scatter.
  for (float edge : {0x1.3ca1c2p+67f /* 1.8252584e20 */, 0x1.1802f2p+81f /* 2.6446339e24 */}) {
    const float below = std::nextafter(edge, 0.0f);
    const Color a = BlackbodyColor(below);
    const Color b = BlackbodyColor(edge);
    EXPECT_LE(DistanceFrom(a, limit), allowance) << below << " K";
    EXPECT_LE(DistanceFrom(b, limit), allowance) << edge << " K";
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], allowance) << edge << " K component " << i;
  }
}

// The colour closes in on the limit as the temperature rises and never turns back: its distance
// from the limit never exceeds the closest it has come at a lower temperature by more than its
// rounding scatter. The distance falls about as 1/T until, near 2e9 K, it reaches that scatter.
TEST(BlackbodyColor, ApproachesTheHotLimitWithoutTurningBack) {
  const Rgb limit = RayleighJeansColour();
  const double allowance = HotAllowance(limit);
  std::vector<float> temperatures;
  for (double kelvin = 1e4; kelvin < FLT_MAX; kelvin *= 1.005) {
    temperatures.push_back(static_cast<float>(kelvin));
  }
  temperatures.push_back(FLT_MAX);
  temperatures.push_back(kInf);

  double closest = std::numeric_limits<double>::infinity();
  for (float kelvin : temperatures) {
    const double d = DistanceFrom(BlackbodyColor(kelvin), limit);
    ASSERT_LE(d, closest + allowance) << kelvin << " K, closest so far " << closest;
    if (kelvin >= 1e11f) {
      ASSERT_LE(d, allowance) << kelvin << " K";
    }
    closest = std::min(closest, d);
  }
  EXPECT_GT(DistanceFrom(BlackbodyColor(1e4f), limit), 0.1);
}

TEST(BlackbodyColor, BluesTowardTheHotLimitAsItHeatsUp) {
  const Color hot = BlackbodyColor(kInf);
  Color previous = BlackbodyColor(1000.0f);
  for (float kelvin = 1020.0f; kelvin <= 1e7f; kelvin *= 1.02f) {
    Color c = BlackbodyColor(kelvin);
    ASSERT_GT(c.b, previous.b) << kelvin << " K";
    ASSERT_LT(c.r, previous.r) << kelvin << " K";
    ASSERT_LT(c.b, hot.b) << kelvin << " K";
    ASSERT_GT(c.r, hot.r) << kelvin << " K";
    previous = c;
  }
}
