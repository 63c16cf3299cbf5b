// The single-precision arithmetic of the colour path is evaluated in one fixed order, and its
// results are held to that order bit for bit. Regrouping a sum, or rewriting a blend in a form that
// is equal in real numbers, moves the last bits of the result; the cases here are chosen so that it
// does. Each is worked out below apart from the code, one rounding per statement, in the order the
// code keeps (Kept) and in a rewritten one.
#include <cmath>
#include <limits>
#include <string>

#include "exposure/colour_science.h"
#include "plugin_fixture.h"

namespace {

constexpr bool kBitExactBuild = sizeof(void*) == 8;

bool SameBits(float a, float b) { return FloatBits(a) == FloatBits(b); }

// The cases are chosen so that the rewritten order moves every channel, not just one.
template <typename Rgb>
void ExpectEveryChannelMoves(const Rgb& kept, const Rgb& rewritten, const std::string& what) {
  if (!kBitExactBuild) return;  // x87 intermediates blur the last bits that tell the orders apart
  EXPECT_FALSE(SameBits(kept.r, rewritten.r)) << what;
  EXPECT_FALSE(SameBits(kept.g, rewritten.g)) << what;
  EXPECT_FALSE(SameBits(kept.b, rewritten.b)) << what;
}

// a + b + c, left to right as the code sums it, or with the last two summed first.
float SumOfThree(float a, float b, float c, bool lastTwoFirst) {
  if (lastTwoFirst) {
    const float bc = b + c;
    return a + bc;
  }
  const float ab = a + b;
  return ab + c;
}

// ---- silver retention ----

enum class BlendOrder { Kept, LuminanceRegrouped, BlendAsOffset };

// The blend on a colour that the exposure (multipliers of 1) and the film step (none) leave as is.
VUtils::Color SilverRetentionByHand(const VUtils::Color& c, float percent, BlendOrder order) {
  const float s = percent / 100.0f;
  const float green = c.g * 0.65f;
  const float red = c.r * 0.2f;
  const float blue = c.b * 0.1f;
  const float L = SumOfThree(green, red, blue, order == BlendOrder::LuminanceRegrouped);
  float t = (L - 0.45f) * 10.0f;
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  const float one_minus_l = 1.0f - L;
  const float k = one_minus_l * 2.0f;
  auto blend = [&](float v) {
    const float one_minus_t = 1.0f - t;
    const float v_l = v * L;
    const float a = one_minus_t * v_l;
    const float one_minus_v = 1.0f - v;
    const float dark = one_minus_v * k;
    const float one_minus_dark = 1.0f - dark;
    const float b = one_minus_dark * t;
    const float a_b = a + b;
    const float target = a_b * 2.0f;
    if (order == BlendOrder::BlendAsOffset) {
      const float offset = target - v;
      const float step = offset * s;
      return v + step;
    }
    const float keep = 1.0f - s;
    const float kept = keep * v;
    const float added = target * s;
    return kept + added;
  };
  return VUtils::Color(blend(c.r), blend(c.g), blend(c.b));
}

class StepOrder : public ControlTest {};

TEST_F(StepOrder, SilverRetentionLuminanceAndBlend) {
  const float percent = 37.3f;
  control->paramBlock->SetValue(ParamFilm, 0, 0);
  control->paramBlock->SetValue(ParamSilverRetention, 0, percent);
  for (float& m : control->channelMultiplier) m = 1.0f;

  // L below 0.45 (t = 0), between 0.45 and 0.55, and above 0.55 (t = 1).
  const VUtils::Color cases[] = {{0.56f, 0.28f, 0.47f}, {0.35f, 0.45f, 0.93f}, {0.35f, 0.87f, 0.30f}};
  for (const VUtils::Color& in : cases) {
    SCOPED_TRACE(testing::Message() << "(" << in.r << ", " << in.g << ", " << in.b << ")");
    const VUtils::Color expected = SilverRetentionByHand(in, percent, BlendOrder::Kept);
    ExpectEveryChannelMoves(expected, SilverRetentionByHand(in, percent, BlendOrder::LuminanceRegrouped),
                            "g*0.65 + (r*0.2 + b*0.1)");
    ExpectEveryChannelMoves(expected, SilverRetentionByHand(in, percent, BlendOrder::BlendAsOffset),
                            "v + (X - v)*s");
    const VUtils::Color out = control->mapColor(in, 0.0, 0.0, 0);
    EXPECT_FLOAT_BITS(expected.r, out.r);
    EXPECT_FLOAT_BITS(expected.g, out.g);
    EXPECT_FLOAT_BITS(expected.b, out.b);
  }
}

// ---- white balance ----

enum class MeanOrder { Kept, Regrouped };

::Color WhiteBalanceByHand(const ::Color& colour, MeanOrder order) {
  const float r = 1.0f / colour.r;
  const float g = 1.0f / colour.g;
  const float b = 1.0f / colour.b;
  const float sum = SumOfThree(r, g, b, order == MeanOrder::Regrouped);
  const float mean = sum / 3.0f;
  const float rn = r / mean;
  const float gn = g / mean;
  const float bn = b / mean;
  return ::Color(rn, gn, bn);
}

TEST_F(StepOrder, WhiteBalanceMean) {
  const ::Color cases[] = {{0.73f, 0.93f, 0.43f}, {0.90f, 0.79f, 0.86f}, {0.41f, 0.63f, 0.85f}};
  for (const ::Color& colour : cases) {
    SCOPED_TRACE(testing::Message() << "(" << colour.r << ", " << colour.g << ", " << colour.b << ")");
    const ::Color expected = WhiteBalanceByHand(colour, MeanOrder::Kept);
    ExpectEveryChannelMoves(expected, WhiteBalanceByHand(colour, MeanOrder::Regrouped), "r + (g + b)");

    control->paramBlock->SetValue(ParamWhiteBalance, 0, colour);
    Interval valid(0, 0);
    control->UpdateExposure(0, valid);
    for (int c = 0; c < 3; ++c) {
      EXPECT_FLOAT_BITS(expected[c], control->wbMultiplier[c]);
      EXPECT_FLOAT_BITS(expected[c] / control->exposureDivisor, control->channelMultiplier[c]);
    }
  }
}

// ---- blackbody colour ----

enum class SpectrumOrder {
  Kept,
  RedRegrouped,      // m00*X + (m10*Y + m20*Z)
  GreenRegrouped,
  BlueRegrouped,
  MeanRegrouped,     // (r + (g + b)) / 3
  LongestFirst,      // the grid summed from 710 nm down
  TwoHalves,         // the grid summed as two halves, then added
};

::Color BlackbodyByHand(float kelvin, SpectrumOrder order) {
  const double kt = static_cast<double>(kelvin) * 1.3806504e-23;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float x_long = 0.0f, y_long = 0.0f, z_long = 0.0f;
  for (int n = 0; n < 71; ++n) {
    const int i = order == SpectrumOrder::LongestFirst ? 70 - n : n;
    const float offset = static_cast<float>(i) * 5.0f;
    const float nm = offset + 360.0f;
    const float metres = nm * 1e-9f;
    const double lambda = metres;
    const double kt_lambda = kt * lambda;
    const double exponent = 1.9864455003959036e-25 / kt_lambda;
    const double lambda2 = lambda * lambda;
    const double lambda4 = lambda2 * lambda2;
    const double lambda5 = lambda4 * lambda;
    const double c1_over_lambda5 = 3.7417712843186317e-16 / lambda5;
    const double divisor = std::exp(exponent) - 1.0;
    const float exitance = static_cast<float>(c1_over_lambda5 / divisor);
    const float wx = kCMFx[i] * exitance;
    const float wy = kCMFy[i] * exitance;
    const float wz = kCMFz[i] * exitance;
    if (order == SpectrumOrder::TwoHalves && i >= 35) {
      x_long = x_long + wx;
      y_long = y_long + wy;
      z_long = z_long + wz;
    } else {
      x = x + wx;
      y = y + wy;
      z = z + wz;
    }
  }
  if (order == SpectrumOrder::TwoHalves) {
    x = x + x_long;
    y = y + y_long;
    z = z + z_long;
  }
  x = x * 5.0f;
  y = y * 5.0f;
  z = z * 5.0f;

  const auto& m = kXYZToCIERGB.m;
  float rgb[3];
  for (int c = 0; c < 3; ++c) {
    const float from_x = m[0][c] * x;
    const float from_y = m[1][c] * y;
    const float from_z = m[2][c] * z;
    const bool regrouped = (c == 0 && order == SpectrumOrder::RedRegrouped) ||
                           (c == 1 && order == SpectrumOrder::GreenRegrouped) ||
                           (c == 2 && order == SpectrumOrder::BlueRegrouped);
    rgb[c] = SumOfThree(from_x, from_y, from_z, regrouped);
  }
  const float sum = SumOfThree(rgb[0], rgb[1], rgb[2], order == SpectrumOrder::MeanRegrouped);
  const float mean = sum / 3.0f;
  const float r = rgb[0] / mean;
  const float g = rgb[1] / mean;
  const float b = rgb[2] / mean;
  return ::Color(r, g, b);
}

TEST(StepOrderBlackbody, IntegrationConversionAndMean) {
  const SpectrumOrder regroupings[] = {SpectrumOrder::RedRegrouped,  SpectrumOrder::GreenRegrouped,
                                       SpectrumOrder::BlueRegrouped, SpectrumOrder::MeanRegrouped,
                                       SpectrumOrder::LongestFirst,  SpectrumOrder::TwoHalves};
  for (float kelvin : {1880.0f, 8700.0f, 25450.0f}) {
    SCOPED_TRACE(testing::Message() << kelvin << " K");
    const ::Color expected = BlackbodyByHand(kelvin, SpectrumOrder::Kept);
    if (kBitExactBuild) {
      for (SpectrumOrder order : regroupings) {
        const ::Color rewritten = BlackbodyByHand(kelvin, order);
        EXPECT_FALSE(SameBits(expected.r, rewritten.r) && SameBits(expected.g, rewritten.g) &&
                     SameBits(expected.b, rewritten.b))
            << "regrouping " << static_cast<int>(order) << " does not show";
      }
    }
    const ::Color actual = BlackbodyColor(kelvin);
    EXPECT_FLOAT_BITS(expected.r, actual.r);
    EXPECT_FLOAT_BITS(expected.g, actual.g);
    EXPECT_FLOAT_BITS(expected.b, actual.b);
  }

  // At +inf Planck's law has no value of its own; the colour is the Rayleigh-Jeans limit, here the
  // sum of 1/lambda^4 at the grid's wavelengths weighted by the tables, through the matrix and
  // scaled to mean 1, in exact rational arithmetic. Single-precision rounding may move it by up to
  // a millionth of the largest component.
  const ::Color hot = BlackbodyColor(std::numeric_limits<float>::infinity());
  const double limit[3] = {0.3465784040, 0.8877558022, 1.7656657938};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(hot[c], limit[c], 1e-6 * limit[2]) << "+inf, component " << c;
  }
}

}  // namespace
