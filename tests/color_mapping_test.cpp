// The control as the renderer sees it: the render-settings hook, the colour mapping (exposure and
// white balance, film response, silver retention), the frame start, and the renderer stand-in's
// frame loop and display encoding.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "host/scene.h"
#include "plugin_fixture.h"
#include "renderer/frame_driver.h"

namespace {

using VUtils::Color;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const char kReplacingText[] = "VelkarExposureCtrl: replacing default color mapper";
const char kPhysicalCameraText[] =
    "VelkarExposureCtrl: rendering from a V-Ray physical camera; environment exposure control will be ignored.";

// Same value, NaN matching NaN: for channels that must pass through untouched.
bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || FloatBits(a) == FloatBits(b); }

class Mapping : public ControlTest {
 protected:
  // Parameters first: a parameter change may run the update, which rewrites the multipliers.
  void Configure(int film, float silver, Color multiplier = Color(1.0f, 1.0f, 1.0f)) {
    control->paramBlock->SetValue(ParamFilm, 0, film);
    control->paramBlock->SetValue(ParamSilverRetention, 0, silver);
    for (int c = 0; c < 3; ++c) control->channelMultiplier[c] = multiplier[c];
  }
  Color Map(const Color& in) { return control->mapColor(in, 3.0, 4.0, 0); }
  VUtils::VRayColorMapper* Part() { return static_cast<VUtils::VRayColorMapper*>(control.get()); }
};

#define EXPECT_COLOR_BITS(expected, actual)       \
  do {                                            \
    const Color e_ = (expected), a_ = (actual);   \
    EXPECT_FLOAT_BITS(e_.r, a_.r);                \
    EXPECT_FLOAT_BITS(e_.g, a_.g);                \
    EXPECT_FLOAT_BITS(e_.b, a_.b);                \
  } while (0)

// ---- render-settings hook ----

TEST_F(Mapping, GetInterfaceHandsOutTheRenderSettingsPartOnlyForItsNumber) {
  void* hook = control->GetInterface(ULONG(0x1032005));
  // The part is a later base, so its address differs from the object's: a missing cast would show.
  EXPECT_EQ(hook, static_cast<void*>(static_cast<VUtils::VRenderSettings*>(control.get())));
  EXPECT_NE(hook, static_cast<void*>(control.get()));
  for (ULONG id : {ULONG(0), ULONG(0x1032004), ULONG(0x1032006), ULONG(0xFFFFFFFF)})
    EXPECT_EQ(control->GetInterface(id), control->ToneOperator::GetInterface(id)) << std::hex << id;
}

// The renderer reaches the hook through the part's table, whose first entry it calls to install
// the mapper.
TEST_F(Mapping, InstallColorMapperIsTheFirstEntryOfTheRenderSettingsTable) {
  // In the Itanium C++ ABI a pointer to a virtual member holds 1 + the entry's offset in bytes.
  auto member = &VUtils::VRenderSettings::InstallColorMapper;
  std::ptrdiff_t representation[2];
  static_assert(sizeof member == sizeof representation);
  std::memcpy(representation, &member, sizeof representation);
  ASSERT_EQ(representation[0], 1) << "entry " << (representation[0] - 1) / std::ptrdiff_t(sizeof(void*));

  auto* part = static_cast<VUtils::VRenderSettings*>(control->GetInterface(ULONG(0x1032005)));
  using Entry = void(VELKAR_THISCALL*)(VUtils::VRenderSettings*, VUtils::VRenderContext*);
  const Entry first = (*reinterpret_cast<Entry* const*>(part))[0];
  VUtils::VRenderContext context;
  first(part, &context);
  EXPECT_EQ(context.colorMapper, Part());
}

enum class Camera { None, NoObject, OtherClass, Physical, PhysicalUnderModifier, ModifierWithoutBase };

INode* MakeCamera(Scene& scene, Camera kind) {
  switch (kind) {
    case Camera::None: return nullptr;
    case Camera::NoObject: return scene.CreateNode(MSTR(_M("Empty")), nullptr);
    case Camera::OtherClass: return scene.CreateNode(MSTR(_M("Cam")), new SceneObject(Class_ID(0x1001, 0)));
    case Camera::Physical: return scene.CreateNode(MSTR(_M("VRayCam")), new SceneObject(kPhysicalCameraClassId));
    case Camera::PhysicalUnderModifier:
      return scene.CreateNode(MSTR(_M("VRayCam")), new DerivedObject(new SceneObject(kPhysicalCameraClassId)));
    case Camera::ModifierWithoutBase: return scene.CreateNode(MSTR(_M("Broken")), new DerivedObject(nullptr));
  }
  return nullptr;
}

TEST_F(Mapping, HookReplacesTheMapperUnlessOffOrRenderingFromAPhysicalCamera) {
  const Camera cameras[] = {Camera::None,     Camera::NoObject,
                            Camera::OtherClass, Camera::Physical,
                            Camera::PhysicalUnderModifier, Camera::ModifierWithoutBase};
  for (bool active : {true, false}) {
    for (Camera camera : cameras) {
      for (bool withLog : {true, false}) {
        SCOPED_TRACE(testing::Message() << "active " << active << ", camera " << int(camera) << ", log " << withLog);
        control->SetActive(active, 0);
        Scene scene;
        VUtils::RecordingLog log;
        VUtils::DefaultColorMapper rendererOwn;
        VUtils::VRenderContext context;
        context.log = withLog ? &log : nullptr;
        context.colorMapper = &rendererOwn;
        context.cameraNode = MakeCamera(scene, camera);

        control->InstallColorMapper(&context);

        const bool physical = camera == Camera::Physical || camera == Camera::PhysicalUnderModifier;
        EXPECT_EQ(context.log, withLog ? &log : nullptr);
        EXPECT_EQ(context.cameraNode == nullptr, camera == Camera::None);
        if (!active) {
          EXPECT_TRUE(log.entries.empty());
          EXPECT_EQ(context.colorMapper, &rendererOwn);
        } else if (physical) {
          EXPECT_EQ(context.colorMapper, &rendererOwn);
          ASSERT_EQ(log.entries.size(), withLog ? 1u : 0u);
          if (withLog) {
            EXPECT_EQ(log.entries[0].operation, 1);
            EXPECT_EQ(log.entries[0].format, kPhysicalCameraText);
            EXPECT_EQ(log.entries[0].text, kPhysicalCameraText);
          }
        } else {
          EXPECT_EQ(context.colorMapper, Part());
          ASSERT_EQ(log.entries.size(), withLog ? 1u : 0u);
          if (withLog) {
            EXPECT_EQ(log.entries[0].operation, 0);
            EXPECT_EQ(log.entries[0].format, kReplacingText);
            EXPECT_EQ(log.entries[0].text, kReplacingText);
          }
        }
      }
    }
  }
  control->InstallColorMapper(nullptr);  // a renderer that passes no context gets nothing done
}

// ---- mapColor ----

TEST_F(Mapping, WithoutFilmOrSilverRetentionItIsTheChannelMultipliersExactly) {
  const Color multiplier(1.0f / 1500.0f, 0.73f, 3.1f);
  Configure(0, 0.0f, multiplier);
  for (const Color& in : {Color(0.0f, 0.5f, 1.0f), Color(1234.5f, -2.0f, 0.1f), Color(7.0f, 7.0f, 7.0f),
                          Color(1e-30f, 3e30f, 0.333f)}) {
    const Color out = Map(in);
    EXPECT_EQ(FloatBits(out.r), FloatBits(multiplier.r * in.r));
    EXPECT_EQ(FloatBits(out.g), FloatBits(multiplier.g * in.g));
    EXPECT_EQ(FloatBits(out.b), FloatBits(multiplier.b * in.b));
  }
}

TEST_F(Mapping, FilmStepLeavesChannelsOutsideTheOpenUnitRangeAlone) {
  for (int film : {1, 35, 70}) {
    Configure(film, 0.0f);
    for (float v : {0.0f, -0.0f, 1.0f, 1.5f, 1e6f, -0.25f, -1e-7f, kNaN, kInf, -kInf}) {
      const Color out = Map(Color(v, v, v));
      EXPECT_TRUE(SameFloat(out.r, v) && SameFloat(out.g, v) && SameFloat(out.b, v))
          << "film " << film << ", v " << v << " -> " << out.r << " " << out.g << " " << out.b;
    }
  }
}

TEST_F(Mapping, FilmStepAppliesEachChannelsOwnCurveRaisedTo22) {
  for (int film : {1, 2, 35, 69, 70}) {
    SCOPED_TRACE(film);
    const FilmCurve& curve = control->filmCurves[film];
    // 0.5 after the multipliers is position 127.5: the mean of samples 127 and 128.
    Configure(film, 0.0f, Color(0.25f, 0.5f, 2.0f));
    const Color half = Map(Color(2.0f, 1.0f, 0.25f));
    for (int c = 0; c < 3; ++c) {
      const float* s = curve.response[c];
      EXPECT_FLOAT_BITS(powf(0.5f * s[128] + 0.5f * s[127], 2.2f), half[c]);
    }
    // Different values per channel show that each channel reads its own samples.
    Configure(film, 0.0f);
    const Color mixed(0.1f, 0.62f, 0.999f);
    const Color out = Map(mixed);
    EXPECT_FLOAT_BITS(powf(curve.SampleRed(mixed.r * 255.0f), 2.2f), out.r);
    EXPECT_FLOAT_BITS(powf(curve.SampleGreen(mixed.g * 255.0f), 2.2f), out.g);
    EXPECT_FLOAT_BITS(powf(curve.SampleBlue(mixed.b * 255.0f), 2.2f), out.b);
  }
}

struct BlendCase {
  float silver;
  Color in;
  Color expected;
};

TEST_F(Mapping, SilverRetentionBlend) {
  const BlendCase cases[] = {
      {100.0f, {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},         // no channel below 1
      {100.0f, {3.0f, 1.0f, 2.0f}, {3.0f, 1.0f, 2.0f}},
      {100.0f, {0.9f, 1.0f, 1.0f}, {1.972f, 2.0f, 2.0f}},       // L = 0.93, t = 1
      {100.0f, {1.5f, 0.9f, 1.0f}, {2.03f, 1.994f, 2.0f}},      // one channel below 1 blends all three
      {100.0f, {0.5f, 0.5f, 0.5f}, {0.59375f, 0.59375f, 0.59375f}},  // L = 0.475, t = 0.25
      {100.0f, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {50.0f, {0.2f, 0.2f, 0.2f}, {0.138f, 0.138f, 0.138f}},    // L = 0.19, t = 0
      {0.0f, {0.5f, 0.2f, 0.9f}, {0.5f, 0.2f, 0.9f}},
  };
  for (const BlendCase& k : cases) {
    Configure(0, k.silver);
    const Color out = Map(k.in);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(out[c], k.expected[c], 2e-6f) << "silver " << k.silver << ", channel " << c << " of "
                                               << k.in.r << " " << k.in.g << " " << k.in.b;
  }
}

// A damaged scene can hold any value; none may turn pixels into NaN or push them past the blend.
TEST_F(Mapping, SilverRetentionOutsideItsRangeIsHeldToIt) {
  const Color grey(0.5f, 0.5f, 0.5f);
  Configure(0, 100.0f);
  const Color full = Map(grey);
  for (float silver : {250.0f, 1e30f, 100.5f}) {
    Configure(0, silver);
    EXPECT_COLOR_BITS(full, Map(grey));
  }
  for (float silver : {-1.0f, -1e30f, kNaN, kInf, -kInf}) {
    Configure(0, silver);
    EXPECT_COLOR_BITS(grey, Map(grey));
  }
}

TEST_F(Mapping, SilverRetentionBlendsTheFilmedColour) {
  const Color in(0.3f, 0.55f, 0.8f);
  for (int film : {7, 40}) {
    Configure(film, 0.0f);
    const Color filmed = Map(in);
    Configure(0, 65.0f);
    const Color blendedAfterFilm = Map(filmed);
    Configure(film, 65.0f);
    EXPECT_COLOR_BITS(blendedAfterFilm, Map(in));
  }
}

TEST_F(Mapping, FilmIndexOutsideTheCurveSetAppliesNoCurve) {
  const Color in(0.3f, 0.55f, 0.8f);
  const Color multiplier(0.9f, 1.1f, 1.0f);
  Configure(0, 30.0f, multiplier);
  const Color noCurve = Map(in);
  for (int film : {-1, 71, 72, 1000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(film);
    Configure(film, 30.0f, multiplier);
    EXPECT_COLOR_BITS(noCurve, Map(in));
  }
}

// ---- the mapping against a scalar evaluation ----

// The mapping one float at a time: a branch per channel, the curve's channel samplers, and the
// blend's single-precision arithmetic in the order the mapping keeps, with nothing added: an
// overflow met by a weight of 0 makes NaN here. Wherever this gives a number, the mapping must
// give the same bits. Where it gives NaN, the mapping gives NaN too for a colour holding NaN or an
// infinity, and a number for a finite colour, which never maps to NaN.
class ScalarMapping {
 public:
  ScalarMapping(const ExposureCtrl& control, int film, float silver)
      : control_(control), film_(film), silver_(silver) {}

  Color Map(const Color& in) const {
    Color c(control_.channelMultiplier[0] * in.r, control_.channelMultiplier[1] * in.g,
            control_.channelMultiplier[2] * in.b);
    if (film_ > 0 && film_ < kNumFilmCurves) {
      const FilmCurve& curve = control_.filmCurves[film_];
      c.r = Film(c.r, [&](float x) { return curve.SampleRed(x); });
      c.g = Film(c.g, [&](float x) { return curve.SampleGreen(x); });
      c.b = Film(c.b, [&](float x) { return curve.SampleBlue(x); });
    }
    return Blend(c);
  }

 private:
  template <typename Sampler>
  static float Film(float v, Sampler sample) {
    const float x = v * 255.0f;
    if (x > 0.0f && x < 255.0f) return powf(sample(x), 2.2f);
    return v;
  }

  // For silver retentions inside 0..100.
  Color Blend(const Color& c) const {
    const float s = silver_ / 100.0f;
    if (s == 0.0f) return c;
    if (!(c.r < 1.0f || c.g < 1.0f || c.b < 1.0f)) return c;
    const float L = (c.g * 0.65f + c.r * 0.2f) + c.b * 0.1f;
    float t = (L - 0.45f) * 10.0f;
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    const float k = (1.0f - L) * 2.0f;
    auto channel = [&](float v) {
      const float A = (1.0f - t) * (v * L);
      const float B = (1.0f - (1.0f - v) * k) * t;
      return (1.0f - s) * v + ((A + B) * 2.0f) * s;
    };
    return Color(channel(c.r), channel(c.g), channel(c.b));
  }

  const ExposureCtrl& control_;
  int film_;
  float silver_;
};

bool IsFinite(const Color& c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }

// Channels that sit on or next to every test of the mapping.
std::vector<float> HostileChannels() {
  const float below1Over255 = std::nextafter(1.0f / 255.0f, 0.0f);
  return {0.0f,          -0.0f,        1e-45f,       -1e-45f,  1e-40f,   below1Over255, 1.0f / 255.0f,
          2.0f / 255.0f, 0.2f,         0.5f,         0.73f,    std::nextafter(1.0f, 0.0f), 1.0f,
          std::nextafter(1.0f, 2.0f), 3.0f,          1e20f,    std::numeric_limits<float>::max(),
          -0.25f,        -1.0f,        -1e20f,       -std::numeric_limits<float>::max(),
          kNaN,          -kNaN,        kInf,         -kInf};
}

// Bit for bit in the 64-bit build. Where a NaN comes out, which one depends on the operand order
// the compiler picked for an addition where two meet (a NaN channel and 0 * inf, or NaNs of both
// signs; x86 passes the first on), so any NaN matches any other. The 32-bit build keeps wider
// intermediates wherever the compiler holds a value in a register, so there a result may differ
// by `tolerance`.
::testing::AssertionResult SameChannel(float expected, float actual, float tolerance = 0.0f) {
  if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  if (FloatBits(expected) == FloatBits(actual)) return ::testing::AssertionSuccess();
#if !defined(__x86_64__)
  if (std::fabs(expected - actual) <= tolerance) return ::testing::AssertionSuccess();
#else
  (void)tolerance;
#endif
  return ::testing::AssertionFailure() << "expected " << expected << " (0x" << std::hex << FloatBits(expected)
                                       << "), got " << actual << " (0x" << FloatBits(actual) << ")";
}

// A channel that the scalar evaluation makes NaN: NaN again unless the input colour is finite.
::testing::AssertionResult NaNOnlyFromNonFinite(const Color& in, float actual) {
  if (std::isnan(actual) != IsFinite(in)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << actual << " where the scalar evaluation gives NaN";
}

// Maps every colour and compares it with the scalar evaluation; reports the first few that differ.
void ExpectScalarMapping(ExposureCtrl& control, int film, float silver, const std::vector<Color>& colours) {
  const ScalarMapping scalar(control, film, silver);
  int failures = 0;
  for (const Color& in : colours) {
    // The blend's terms grow with the square of the channels; the wider intermediates of the
    // 32-bit build also keep products that overflow single precision, so there colours past 1e6
    // are left to the 64-bit build.
    float scale = 1.0f;
    for (int c = 0; c < 3; ++c) {
      const float exposed = std::fabs(control.channelMultiplier[c] * in[c]);
      if (std::isfinite(exposed)) scale = std::max(scale, exposed);
    }
#if !defined(__x86_64__)
    if (scale > 1e6f) continue;
#endif
    const Color expected = scalar.Map(in), actual = control.mapColor(in, 0.0, 0.0, 0);
    for (int c = 0; c < 3 && failures < 10; ++c) {
      const ::testing::AssertionResult same = std::isnan(expected[c])
                                                  ? NaNOnlyFromNonFinite(in, actual[c])
                                                  : SameChannel(expected[c], actual[c], 2e-6f * scale * scale);
      if (!same) {
        ++failures;
        ADD_FAILURE() << "film " << film << ", silver " << silver << ", channel " << c << " of (" << in.r << ", "
                      << in.g << ", " << in.b << "): " << same.message();
      }
    }
  }
}

TEST_F(Mapping, HostileChannelsMapAsTheScalarEvaluation) {
  const std::vector<float> values = HostileChannels();
  std::vector<Color> colours;
  for (float r : values)
    for (float g : values)
      for (float b : values) colours.emplace_back(r, g, b);
  for (int film : {0, 1, 48, 70, 71}) {
    for (float silver : {0.0f, 37.3f, 100.0f}) {
      Configure(film, silver);
      ExpectScalarMapping(*control, film, silver, colours);
    }
  }
}

TEST_F(Mapping, EveryFilmMapsAsTheScalarEvaluation) {
  // Channels across (0, 1): every whole sample position that a float v lands on exactly, and
  // positions with a fraction, near both ends too.
  std::vector<float> levels;
  for (int n = 1; n < 255; ++n) {
    const float v = static_cast<float>(n) / 255.0f;
    if (v * 255.0f == static_cast<float>(n)) levels.push_back(v);
  }
  ASSERT_GT(levels.size(), 100u);
  for (float v : {1e-30f, 0.001f, 0.1f, 0.25f, 0.333f, 0.5f, 0.618f, 0.9f, 0.996f, 0.99999f})
    levels.push_back(v);
  std::vector<Color> colours;
  for (size_t i = 0; i < levels.size(); ++i)
    colours.emplace_back(levels[i], levels[(i * 7 + 3) % levels.size()], levels[(i * 13 + 5) % levels.size()]);
  for (const float v : HostileChannels()) colours.emplace_back(v, 0.4f, 0.6f);

  for (int film = 1; film < kNumFilmCurves; ++film) {
    for (float silver : {0.0f, 50.0f}) {
      Configure(film, silver, Color(0.9f, 1.0f, 1.3f));
      ExpectScalarMapping(*control, film, silver, colours);
    }
  }
}

// A channel exposed past about 1e19 makes L huge (t held at 1) or, below zero, hugely negative
// (t held at 0), and the blend's product with the weight that is 0 there would be 0 * inf; so
// would (1 - v) * k for a channel of 1 once k has overflowed. A weight of 0 keeps out what it
// weights, however large. A channel whose exposure overflows is held at the largest float of its
// sign, the value that ever larger exposures reach.
TEST_F(Mapping, FiniteColoursNeverMapToNaN) {
  const float kMax = std::numeric_limits<float>::max();
  const Color one(1.0f, 1.0f, 1.0f), huge(1e37f, 1e37f, 1e37f);
  // Held at (kMax, 0, 0): L = 0.2 kMax, t = 1 and k = -2L, so a channel of 0 becomes
  // ((1 - k) * 2) * 0.5 = 1 + 2L, which is 2L in single precision.
  const float twiceL = 2.0f * (0.2f * kMax);
  struct Case {
    float silver;
    Color multiplier;
    Color in;
    Color expected;  // worked out by hand for the channels that the scalar evaluation makes NaN
  };
  const Case cases[] = {
      // t is 1: A's weight 1 - t is 0 against v * L, which overflows; B = 1 - (1 - v) * k
      // overflows to -inf.
      {50.0f, one, {1e20f, 0.5f, 0.5f}, {-kInf, kNaN, kNaN}},
      {50.0f, one, {0.5f, 0.5f, 1e20f}, {kNaN, kNaN, -kInf}},
      {100.0f, one, {0.5f, 3e19f, 0.2f}, {kNaN, -kInf, kNaN}},
      // t is 0: B's weight t is 0 against its overflowed bracket; A = v * L overflows to +inf.
      {50.0f, one, {-1e20f, 0.5f, 0.5f}, {kInf, kNaN, kNaN}},
      // t is 0 and k overflows too: red and green as above; blue, at 1, has 1 - v = 0 against k,
      // and its A = L, doubled, overflows to -inf.
      {37.3f, one, {-kMax, -kMax, 1.0f}, {kInf, kInf, -kInf}},
      // A saturated red light, a bright channel next to a dark one: exposures past the largest float.
      {50.0f, huge, {100.0f, 0.0f, 0.0f}, {-kInf, twiceL, twiceL}},
      {50.0f, huge, {0.0f, 2e5f, 0.5f}, {kInf, -kInf, -kInf}},
      {50.0f, huge, {1e30f, 0.5f, -3.0f}, {-kInf, -kInf, kInf}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "silver " << k.silver << ", colour " << k.in.r << " " << k.in.g << " "
                                    << k.in.b << " exposed by " << k.multiplier.r);
    Configure(0, k.silver, k.multiplier);
    const Color out = Map(k.in);
    const Color scalar = ScalarMapping(*control, 0, k.silver).Map(k.in);
    for (int c = 0; c < 3; ++c) {
      EXPECT_FALSE(std::isnan(out[c])) << "channel " << c;
      if (!std::isnan(scalar[c])) {
        EXPECT_TRUE(SameChannel(scalar[c], out[c], 1e-6f * std::fabs(scalar[c]))) << "channel " << c;
      }
#if defined(__x86_64__)
      // The wider intermediates of the 32-bit build hold some of these products without overflow.
      EXPECT_EQ(std::isnan(scalar[c]), !std::isnan(k.expected[c])) << "channel " << c;
      if (std::isnan(scalar[c])) {
        EXPECT_TRUE(SameChannel(k.expected[c], out[c])) << "channel " << c;
      }
#endif
    }
  }

  // The settings that showed it: a huge exposure on an ordinary render.
  control->paramBlock->SetValue(ParamMode, 0, static_cast<int>(ModePhotographic));
  control->paramBlock->SetValue(ParamFNumber, 0, 0.000001f);
  control->paramBlock->SetValue(ParamShutter, 0, 0.0001f);
  control->paramBlock->SetValue(ParamIso, 0, 10000.0f);
  control->paramBlock->SetValue(ParamSilverRetention, 0, 50.0f);
  ASSERT_GT(control->channelMultiplier[1], 1e19f);
  int nan = 0;
  for (float r = 0.0f; r < 4.0f; r += 0.0625f)
    for (float g = 0.0f; g < 4.0f; g += 0.125f) {
      const Color out = Map(Color(r, g, 0.25f * r + 0.001f));
      nan += std::isnan(out.r) + std::isnan(out.g) + std::isnan(out.b);
    }
  EXPECT_EQ(nan, 0);
}

// The 32-bit build computes with wider intermediates, where a retention whose fraction s is 0 as
// a float can still be above 0. The mapping decides on the float, so such a retention blends
// nothing in either build, and the blend and its fallback for overflows never see different
// values of s. A fraction that is a subnormal float blends, and a finite colour still never turns
// NaN.
TEST_F(Mapping, SilverRetentionWhoseFractionIsZeroAsAFloatBlendsNothing) {
  const float kMax = std::numeric_limits<float>::max();
  const Color colours[] = {{1e38f, 1e38f, -1e38f}, {1e30f, 0.0f, 0.0f}, {kMax, kMax, 0.5f},
                           {-1e20f, 0.5f, 0.5f},   {0.2f, 0.5f, 0.9f}};
  for (float m : {1.0f, 1e10f, 1e30f}) {
    for (const Color& in : colours) {
      SCOPED_TRACE(testing::Message() << in.r << " " << in.g << " " << in.b << " exposed by " << m);
      Configure(0, 1e-44f, Color(m, m, m));
      const Color out = Map(in);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(FloatBits(m * in[c]), FloatBits(out[c])) << "channel " << c;
      Configure(0, 1e-40f, Color(m, m, m));
      const Color subnormal = Map(in);
      for (int c = 0; c < 3; ++c) EXPECT_FALSE(std::isnan(subnormal[c])) << "channel " << c;
    }
  }
}

// ---- frameBegin ----

class FakeLookup : public VUtils::PluginLookup {
 public:
  void* lookupInterface(std::uint64_t id) override {
    asked.push_back(id);
    return answer;
  }
  void* answer = nullptr;
  std::vector<std::uint64_t> asked;
};

TEST_F(Mapping, FrameBeginScalesTheAnswerEachTimeAndAlwaysRunsTheLibrarysFrameBegin) {
  Configure(0, 0.0f, Color(0.5f, 0.25f, 2.0f));
  VUtils::VRayRenderer renderer;
  Part()->frameBegin(&renderer);  // no lookup object
  EXPECT_EQ(renderer.libraryFrameBegins, 1);

  FakeLookup lookup;
  renderer.lookup = &lookup;
  Part()->frameBegin(&renderer);  // null answer
  EXPECT_EQ(renderer.libraryFrameBegins, 2);
  ASSERT_EQ(lookup.asked.size(), 1u);
  EXPECT_EQ(lookup.asked[0], 0x77CFDCE1u);

  VUtils::FrameBeginAnswer answer{Color(2.0f, 3.0f, 4.0f)};
  lookup.answer = &answer;
  Part()->frameBegin(&renderer);
  EXPECT_COLOR_BITS(Color(1.0f, 0.75f, 8.0f), answer.color);
  Part()->frameBegin(&renderer);
  EXPECT_COLOR_BITS(Color(0.5f, 0.1875f, 16.0f), answer.color);
  EXPECT_EQ(renderer.libraryFrameBegins, 4);

  Part()->frameBegin(nullptr);
}

// ---- the renderer stand-in ----

VUtils::Frame TestFrame() {
  VUtils::Frame frame;
  frame.width = 7;
  frame.height = 5;
  for (int i = 0; i < frame.width * frame.height; ++i) {
    const float v = static_cast<float>(i) / 30.0f;
    frame.pixels.emplace_back(v, v * 0.5f + 0.1f, 1.2f - v);
  }
  frame.pixels[3] = Color(kNaN, -1.0f, kInf);
  return frame;
}

bool SamePixels(const VUtils::Frame& a, const VUtils::Frame& b) {
  if (a.pixels.size() != b.pixels.size()) return false;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    for (int c = 0; c < 3; ++c)
      if (!SameFloat(a.pixels[i][c], b.pixels[i][c])) return false;
  return true;
}

TEST_F(Mapping, FrameDriverInstallsTheControlAndMapsEveryPixelWhateverTheThreads) {
  Configure(12, 40.0f, Color(1.6f, 1.0f, 0.7f));
  VUtils::VRayRenderer renderer;
  VUtils::RecordingLog log;
  VUtils::DefaultColorMapper rendererOwn;
  VUtils::VRenderContext context;
  context.log = &log;
  context.colorMapper = &rendererOwn;
  VUtils::FrameDriver driver(&renderer, &context);

  ASSERT_TRUE(driver.InstallExposureControl(control.get()));
  EXPECT_EQ(context.colorMapper, Part());
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].text, kReplacingText);

  VUtils::Frame expected = TestFrame();
  for (int y = 0; y < expected.height; ++y)
    for (int x = 0; x < expected.width; ++x) {
      Color& p = expected.pixels[y * expected.width + x];
      p = control->mapColor(p, x, y, 0);
    }
  int frames = 0;
  for (int threads : {1, 4, 0, 64}) {
    VUtils::Frame frame = TestFrame();
    driver.RenderFrame(frame, threads);
    EXPECT_EQ(renderer.libraryFrameBegins, ++frames);
    EXPECT_TRUE(SamePixels(expected, frame)) << threads << " threads";
  }
}

TEST_F(Mapping, FrameDriverWithoutTheControlsMapperLeavesPixelsAlone) {
  VUtils::VRayRenderer renderer;
  VUtils::DefaultColorMapper rendererOwn;
  VUtils::VRenderContext context;
  context.colorMapper = &rendererOwn;
  VUtils::FrameDriver driver(&renderer, &context);

  control->SetActive(false, 0);
  EXPECT_TRUE(driver.InstallExposureControl(control.get()));  // offers the hook, which declines
  EXPECT_FALSE(driver.InstallExposureControl(nullptr));
  SceneObject noHook(Class_ID(0x1001, 0));
  EXPECT_FALSE(driver.InstallExposureControl(&noHook));
  EXPECT_EQ(context.colorMapper, &rendererOwn);

  VUtils::Frame frame = TestFrame();
  driver.RenderFrame(frame, 3);
  EXPECT_TRUE(SamePixels(TestFrame(), frame));
  EXPECT_EQ(renderer.libraryFrameBegins, 1);

  context.colorMapper = nullptr;
  driver.RenderFrame(frame, 3);
  EXPECT_TRUE(SamePixels(TestFrame(), frame));
  EXPECT_EQ(renderer.libraryFrameBegins, 1);
}

TEST(RecordingLog, KeepsTheFormatAndTheTextOfEachOperation) {
  VUtils::RecordingLog log;
  log.echo = true;
  testing::internal::CaptureStdout();
  log.info("%d frames of %s", 3, "fog");
  log.warning("plain");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[info] 3 frames of fog\n[warning] plain\n");
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].operation, 0);
  EXPECT_EQ(log.entries[0].format, "%d frames of %s");
  EXPECT_EQ(log.entries[0].text, "3 frames of fog");
  EXPECT_EQ(log.entries[1].operation, 1);
  EXPECT_EQ(log.entries[1].text, "plain");
}

TEST(EncodeDisplay8, IsClampedSrgbRoundedToEightBits) {
  const struct {
    float in;
    int out;
  } cases[] = {{0.0f, 0},   {1.0f, 255},  {0.5f, 188}, {2.0f, 255}, {kInf, 255},
               {-0.5f, 0},  {-kInf, 0},   {kNaN, 0},   {0.001f, 3}, {0.18f, 118}};
  VUtils::Frame frame;
  frame.width = 1;
  frame.height = 1;
  for (const auto& k : cases) {
    frame.pixels = {Color(k.in, k.in, k.in)};
    const std::vector<std::uint8_t> bytes = VUtils::EncodeDisplay8(frame);
    ASSERT_EQ(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], k.out) << k.in;
  }
  // Interleaved RGB, rows top first.
  frame.width = 2;
  frame.height = 2;
  frame.pixels = {Color(0.0f, 0.5f, 1.0f), Color(1.0f, 0.0f, 0.0f), Color(0.0f, 1.0f, 0.0f), Color(0.0f, 0.0f, 1.0f)};
  EXPECT_EQ(VUtils::EncodeDisplay8(frame),
            (std::vector<std::uint8_t>{0, 188, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

}  // namespace
