// The renderer's side: the render-settings hook and the colour mapping.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#else
// The vectors below stay inside this file (inline, in an anonymous namespace), so how a target
// without SSE would pass them across a call does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "exposure/exposure_ctrl.h"
#include "host/scene.h"

namespace {

// Red, green and blue in the first three lanes of a vector of four, as the film curves take them;
// the fourth is carried along and never read. Each lane rounds exactly as the same step on one
// float would, so mapping the three channels side by side changes no bit of a result. With SSE2
// (every 64-bit target) these are single instructions; elsewhere the compiler works lane by lane.
typedef FilmCurveLanes Lanes;
typedef std::int32_t LaneMask __attribute__((vector_size(16)));  // all ones where true
typedef float Pair __attribute__((vector_size(8)));

inline Lanes Splat(float v) { return Lanes{v, v, v, v}; }

// Three packed floats (a colour, the channel multipliers), and 0 in the fourth lane.
inline Lanes LoadRgb(const void* rgb) {
  Pair rg;
  float b;
  std::memcpy(&rg, rgb, sizeof rg);
  std::memcpy(&b, static_cast<const char*>(rgb) + sizeof rg, sizeof b);
  return __builtin_shufflevector(rg, Pair{b, 0.0f}, 0, 1, 2, 3);
}

inline bool AnyChannel(LaneMask m) {
#if defined(__SSE2__)
  return (_mm_movemask_ps(reinterpret_cast<__m128>(m)) & 7) != 0;
#else
  return (m[0] | m[1] | m[2]) != 0;
#endif
}

// Film response of the three channels, channel v becoming its curve's response at x = v * 255
// raised to kFilmCurveGamma where x lies strictly inside (0, 255). That keeps both samples the
// interpolation reads inside the curve and lets 0, 1, anything above 1, negatives, infinities and
// NaN through untouched.
//
// The three powers are most of the cost, and each waits for its sample: every step before them is
// on that wait, so the steps are arranged for the shortest chain from the colour to the powers.
// There is no branch on a channel's value, which would mispredict: a channel that keeps its value
// samples the middle of its curve, an ordinary number for powf where the 0 at the foot of a curve
// would take its special case, and that power is thrown away.
inline Lanes FilmResponse(const FilmCurve& curve, Lanes v) {
  // x > 0 and x < 255 hold exactly where v > 0 and v < 1: v * 255 rounds neither a positive v to
  // 0 nor the largest float below 1 up to 255 (it gives 254.99998). So the test need not wait for
  // the product.
  const LaneMask inside = (v > 0.0f) & (v < 1.0f);
  // Chosen bit by bit, which takes the middle position straight from memory.
  const LaneMask x = reinterpret_cast<LaneMask>(v * 255.0f);
  const LaneMask middle = reinterpret_cast<LaneMask>(Splat(128.0f));
  const Lanes position = reinterpret_cast<Lanes>((x & inside) | (~inside & middle));
  const Lanes sample = curve.SampleRgb(position);
  const Lanes filmed = {powf(sample[0], kFilmCurveGamma), powf(sample[1], kFilmCurveGamma),
                        powf(sample[2], kFilmCurveGamma), 0.0f};
  return inside ? filmed : v;
}

// Below 0 becomes 0, above 1 becomes 1, NaN stays; without a branch, which would mispredict on
// every other colour.
inline Lanes HeldToUnit(Lanes t) {
#if defined(__SSE2__)
  // max and min pass their second operand on where either is NaN.
  const __m128 v = _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), reinterpret_cast<__m128>(t)));
  return reinterpret_cast<Lanes>(v);
#else
  t = t < 0.0f ? Splat(0.0f) : t;
  return t > 1.0f ? Splat(1.0f) : t;
#endif
}

// weight * x, where a weight of exactly 0 gives 0 even when x has overflowed to an infinity.
inline float Weighted(float weight, float x) {
  return weight == 0.0f && std::isinf(x) ? weight * std::copysign(1.0f, x) : weight * x;
}

// One channel of the blend below for a finite colour whose plain blend gave NaN. With a finite
// colour the blend meets an infinity only where an intermediate overflows: v * L once L is huge,
// (1 - v) * k and the bracket of B once k is. Each of them is then multiplied by a weight (1 - t,
// 1 - v, t) that is exactly 0 just there, and 0 * inf would make the channel NaN. A weight of 0
// keeps out what it weights, however large; wherever nothing overflows the result is the plain
// blend's, bit for bit (0 * x is then the same signed zero).
float BlendFiniteChannel(float v, float L, float t, float k, float s, float keep) {
  const float A = Weighted(1.0f - t, v * L);
  const float B = Weighted(t, 1.0f - Weighted(1.0f - v, k));
  return keep * v + ((A + B) * 2.0f) * s;
}

// The blend below, for a finite input whose plain blend gave NaN. A channel whose exposure
// overflowed to an infinity is held at the largest float of its sign, which is where the mapping
// of ever larger exposures stays (an infinite channel would make every channel NaN); the colour is
// then finite, and each channel is blended as above.
Lanes BlendFiniteColour(Lanes c, float s, float keep) {
  const float largest = std::numeric_limits<float>::max();
  float v[3];
  for (int i = 0; i < 3; ++i) v[i] = c[i] > largest ? largest : (c[i] < -largest ? -largest : c[i]);
  const float L = (v[1] * 0.65f + v[0] * 0.2f) + v[2] * 0.1f;
  float t = (L - 0.45f) * 10.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const float k = (1.0f - L) * 2.0f;
  return Lanes{BlendFiniteChannel(v[0], L, t, k, s, keep), BlendFiniteChannel(v[1], L, t, k, s, keep),
               BlendFiniteChannel(v[2], L, t, k, s, keep), 0.0f};
}

// Pushes the colour towards the look of a bleach-bypassed print: darks lose contrast, brights gain
// it. silverRetention is the parameter in percent; input is the colour before the exposure.
inline Lanes SilverRetentionBlend(Lanes c, float silverRetention, Lanes input) {
  // No blend, the default, is decided before the division; the tests on s would decide the same.
  if (!(silverRetention > 0.0f)) return c;
  float s = silverRetention / 100.0f;
#if FLT_EVAL_METHOD != 0
  // This build keeps s wider than a float until it is stored, and the fallback below receives it
  // as a float. A fraction that only the wider s holds above 0 (a percentage near the smallest
  // float) would blend here and weight an overflow by 0 there, which makes NaN. Stored once, here,
  // s is the float that every test and every use of it sees.
  volatile float stored = s;
  s = stored;
#endif
  // A damaged scene can hold any value here. NaN or an infinity would turn every pixel into NaN
  // or infinity, so it means no blend; outside 0..100 the blend would extrapolate past the
  // original (negative weights, colours pushed below zero), so it is held to the range the rollout
  // offers.
  if (!std::isfinite(s) || !(s > 0.0f)) return c;
  s = s > 1.0f ? 1.0f : s;
  if (!AnyChannel(c < 1.0f)) return c;

  const float L = (c[1] * 0.65f + c[0] * 0.2f) + c[2] * 0.1f;
  const float k = (1.0f - L) * 2.0f;
  const float keep = 1.0f - s;
  const Lanes t = HeldToUnit((Splat(L) - 0.45f) * 10.0f);

  const Lanes A = (1.0f - t) * (c * L);
  const Lanes B = (1.0f - (1.0f - c) * k) * t;
  const Lanes blended = keep * c + ((A + B) * 2.0f) * s;
  // NaN from an input with no NaN or infinity can only be an overflow met by a zero weight, in
  // the blend or already in the exposure.
  if (AnyChannel(blended != blended) && !AnyChannel(c != c) && !AnyChannel((input - input) != 0.0f)) {
    return BlendFiniteColour(c, s, keep);
  }
  return blended;
}

bool IsPhysicalCamera(INode* node) {
  if (!node) return false;
  Object* object = node->GetObjectRef();
  if (!object) return false;
  Object* base = object->FindBaseObject();
  return base && base->ClassID() == kPhysicalCameraClassId;
}

}  // namespace

void* ExposureCtrl::GetInterface(ULONG id) {
  if (id == kRenderSettingsInterfaceId) return static_cast<VUtils::VRenderSettings*>(this);
  return ToneOperator::GetInterface(id);
}

void ExposureCtrl::InstallColorMapper(VUtils::VRenderContext* context) {
  if (!context || !IsActive(0)) return;
  if (IsPhysicalCamera(context->cameraNode)) {
    // The physical camera exposes the image itself; a second exposure would double it.
    if (context->log) {
      context->log->warning(
          "VelkarExposureCtrl: rendering from a V-Ray physical camera; environment exposure control will be ignored.");
    }
    return;
  }
  if (context->log) context->log->info("VelkarExposureCtrl: replacing default color mapper");
  context->colorMapper = static_cast<VUtils::VRayColorMapper*>(this);
}

VUtils::Color ExposureCtrl::mapColor(const VUtils::Color& in, double, double, int) {
  static_assert(sizeof(VUtils::Color) == 3 * sizeof(float), "a colour is three packed floats");
  const Lanes input = LoadRgb(&in);
  Lanes c = LoadRgb(channelMultiplier) * input;
  if (!paramBlock) return VUtils::Color(c[0], c[1], c[2]);
  const int film = paramBlock->GetInt(ParamFilm, 0);
  // Only 1..70 name a curve. Any other value (0 by choice, or a damaged scene) applies none: a
  // clamped index would apply a film the user never picked.
  if (film > 0 && film < kNumFilmCurves) c = FilmResponse(filmCurves[film], c);
  c = SilverRetentionBlend(c, paramBlock->GetFloat(ParamSilverRetention, 0), input);
  return VUtils::Color(c[0], c[1], c[2]);
}

void ExposureCtrl::MapperBeginPass(VUtils::VRayRenderer*) {}

void ExposureCtrl::MapperEndPass(VUtils::VRayRenderer*) {}

void ExposureCtrl::frameBegin(VUtils::VRayRenderer* renderer) {
  if (renderer && renderer->lookup) {
    if (void* answer = renderer->lookup->lookupInterface(kFrameBeginInterfaceId)) {
      VUtils::Color& color = static_cast<VUtils::FrameBeginAnswer*>(answer)->color;
      color.r *= channelMultiplier[0];
      color.g *= channelMultiplier[1];
      color.b *= channelMultiplier[2];
    }
  }
  VUtils::VRayColorMapper::frameBegin(renderer);
}
