// The exposure and white-balance update in its three modes, the camera search, the guards that keep
// the multipliers usable for any input, and the host's eight scaling operations.
#include <cfloat>
#include <functional>
#include <limits>
#include <vector>

#include "host/physical_camera.h"
#include "host/scene.h"
#include "plugin_fixture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A multiplier is usable only when it is finite and above zero; NaN, infinities, zero and
// negatives all fail.
bool FinitePositive(float v) { return std::isfinite(v) && v > 0.0f; }

class Update : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    control = NewControl();
    pb = control->paramBlock;
  }

  // Poisons the members first, so what is checked afterwards is this update's work alone.
  void Run(ExposureCtrl& c, TimeValue t = 0) {
    c.exposureDivisor = kNaN;
    for (int i = 0; i < 3; ++i) c.wbMultiplier[i] = c.channelMultiplier[i] = kNaN;
    // The update must leave the caller's validity interval exactly as passed, (10, 20) here.
    Interval valid(10, 20);
    c.UpdateExposure(t, valid);
    EXPECT_EQ(valid, Interval(10, 20));
  }
  void Run() { Run(*control); }

  void ExpectMembersUsable(const ExposureCtrl& c) {
    EXPECT_TRUE(FinitePositive(c.exposureDivisor)) << c.exposureDivisor;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(FinitePositive(c.wbMultiplier[i])) << i << ": " << c.wbMultiplier[i];
      EXPECT_TRUE(FinitePositive(c.channelMultiplier[i])) << i << ": " << c.channelMultiplier[i];
    }
  }

  // Compares bit patterns through FloatBits, so the two controls must agree exactly, with no
  // tolerance for rounding.
  void ExpectSameMembers(const ExposureCtrl& expected, const ExposureCtrl& actual) {
    EXPECT_EQ(FloatBits(expected.exposureDivisor), FloatBits(actual.exposureDivisor)) << actual.exposureDivisor;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(FloatBits(expected.wbMultiplier[i]), FloatBits(actual.wbMultiplier[i])) << i;
      EXPECT_EQ(FloatBits(expected.channelMultiplier[i]), FloatBits(actual.channelMultiplier[i])) << i;
    }
  }

  ControlPtr control;
  // Points at the block the control made; each case sets its parameters before calling Run.
  IParamBlock2* pb = nullptr;
};

// Each Run reads the frame rate afresh. One control gives 32.169903 at 30 fps and 32.169907 at 24
// or 25, so a cached rate would fail the later cases.
TEST_F(Update, PhotographicDivisorFetchesTheFrameRateForEachUse) {
  // f 8, shutter 200, ISO 100 are the defaults. (r / 200) / r rounds differently by frame rate.
  const struct {
    int fps;
    float divisor;
  } cases[] = {{30, 32.169903f}, {24, 32.169907f}, {25, 32.169907f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    SetFrameRate(c.fps);
    Run();
    EXPECT_FLOAT_BITS(c.divisor, control->exposureDivisor);
  }
}

// Each EV step doubles the divisor from 10.65 at EV 0. EV -6 gives 10.65 / 64 = 0.16640625, stored
// as the float 0.16640624, and each channel multiplier is its white-balance value over that
// divisor.
TEST_F(Update, ExposureValueDoublesTheDivisorPerStep) {
  pb->SetValue(ParamMode, 0, static_cast<int>(ModeFromEv));
  const struct {
    float ev;
    float divisor;
  } cases[] = {{0.0f, 10.65f}, {1.0f, 21.3f}, {2.0f, 42.6f}, {-6.0f, 0.16640624f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ev);
    pb->SetValue(ParamEv, 0, c.ev);
    Run();
    EXPECT_FLOAT_BITS(c.divisor, control->exposureDivisor);
    for (int i = 0; i < 3; ++i)
      EXPECT_FLOAT_BITS(control->wbMultiplier[i] / c.divisor, control->channelMultiplier[i]);
  }
}

// Modes 0, 108 and -1 match no case, so the divisor keeps its 1500 from construction. The white
// balance is still worked out: its red value equals the default case's 1.1464746.
TEST_F(Update, AnUnknownModeKeepsTheUnitDivisorButStillBalances) {
  for (int mode : {0, 108, -1}) {
    SCOPED_TRACE(mode);
    pb->SetValue(ParamMode, 0, mode);
    Run();
    EXPECT_EQ(control->exposureDivisor, 1500.0f);
    EXPECT_FLOAT_BITS(1.1464746f, control->wbMultiplier[0]);
    for (int i = 0; i < 3; ++i)
      EXPECT_FLOAT_BITS(control->wbMultiplier[i] / 1500.0f, control->channelMultiplier[i]);
  }
}

// Each channel value is the white-balance value over the photographic divisor, for example
// 1.1464746 / 32.169903 ≈ 0.035638113 for red.
TEST_F(Update, DefaultWhiteBalanceAndChannelMultipliers) {
  Run();
  const float wb[3] = {1.1464746f, 0.96435696f, 0.88916844f};
  const float channel[3] = {0.035638113f, 0.029976994f, 0.027639762f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_BITS(wb[i], control->wbMultiplier[i]);
    EXPECT_FLOAT_BITS(channel[i], control->channelMultiplier[i]);
  }
}

// A grey of any level gives multipliers of exactly 1. Scaling a colour by 3.7 leaves its
// multipliers unchanged within one part in a million, so only the ratios between channels count.
TEST_F(Update, GreyNeedsNoCorrectionAndScaleDoesNotMatter) {
  for (float grey : {1.0f, 0.5f}) {
    pb->SetValue(ParamWhiteBalance, 0, Color(grey, grey, grey));
    Run();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(control->wbMultiplier[i], 1.0f) << grey;
      EXPECT_FLOAT_BITS(1.0f / control->exposureDivisor, control->channelMultiplier[i]);
    }
  }

  pb->SetValue(ParamWhiteBalance, 0, Color(0.25f, 0.5f, 0.8f));
  Run();
  const float base[3] = {control->wbMultiplier[0], control->wbMultiplier[1], control->wbMultiplier[2]};
  EXPECT_GT(base[0], base[1]);  // the smaller a channel of the colour, the larger its multiplier
  EXPECT_GT(base[1], base[2]);
  pb->SetValue(ParamWhiteBalance, 0, Color(0.25f * 3.7f, 0.5f * 3.7f, 0.8f * 3.7f));
  Run();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(base[i], control->wbMultiplier[i], base[i] * 1e-6f);
}

TEST_F(Update, ScalingOperations) {
  // Before any update: the construction values.
  EXPECT_EQ(control->ExposeValue(1500.0f), 1.0f);
  // With the construction multipliers of 1 the colour comes back as it was.
  float untouched[3] = {0.2f, 0.4f, 0.6f};
  control->WhiteBalanceColor(untouched);
  EXPECT_EQ(untouched[1], 0.4f);

  pb->SetValue(ParamMode, 0, static_cast<int>(ModeFromEv));
  pb->SetValue(ParamWhiteBalance, 0, Color(0.5f, 1.0f, 2.0f));
  Run();
  ASSERT_FLOAT_EQ(control->exposureDivisor, 10.65f);
  Interval valid(0, 0);
  // SetExposureUnit is ignored: GetExposureUnit still answers 1500 and the divisor stays at 10.65.
  control->SetExposureUnit(3.0f, 0);
  EXPECT_EQ(control->GetExposureUnit(0, valid), 1500.0f);
  EXPECT_FLOAT_EQ(control->exposureDivisor, 10.65f);

  // ExposeValue divides by the divisor and UnexposeValue multiplies by it, so 10.65 gives 1 and
  // 10.65 squared respectively. WhiteBalanceValue returns its argument unchanged.
  EXPECT_EQ(control->ExposeValue(10.65f), 1.0f);
  EXPECT_FLOAT_BITS(10.65f * 10.65f, control->UnexposeValue(10.65f));
  EXPECT_EQ(control->WhiteBalanceValue(0.375f), 0.375f);

  const float colour[3] = {1.0f, 2.0f, 4.0f};
  float rgb[3] = {colour[0], colour[1], colour[2]};
  // WhiteBalanceColor multiplies each channel by that channel's white-balance multiplier.
  control->WhiteBalanceColor(rgb);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_BITS(colour[i] * control->wbMultiplier[i], rgb[i]);
  float exposed[3] = {10.65f, 21.3f, 0.0f};
  // ExposeColor divides each channel by the divisor: 10.65 gives 1, 21.3 gives 2 and 0 stays 0.
  // UnexposeColor then multiplies the 1 back to 10.65.
  control->ExposeColor(exposed);
  EXPECT_EQ(exposed[0], 1.0f);
  EXPECT_FLOAT_BITS(2.0f, exposed[1]);
  EXPECT_EQ(exposed[2], 0.0f);
  control->UnexposeColor(exposed);
  EXPECT_FLOAT_BITS(10.65f, exposed[0]);

  // GetExposureUnit answers 1500 whatever the mode.
  for (int mode : {105, 106, 107, 0}) {
    pb->SetValue(ParamMode, 0, mode);
    Run();
    EXPECT_EQ(control->GetExposureUnit(0, valid), 1500.0f) << mode;
  }
}

// ---- the camera search ----

// One parameter of an ad-hoc camera block: a float, or a colour when `colour` is set.
struct CamParam {
  // Matched against the search's names without regard to case; null stands for an unnamed
  // parameter.
  const MCHAR* name;
  float value = 0.0f;
  bool colour = false;
  // Used in place of value when colour is set.
  Color c;
};
// F makes a float parameter and C a colour one; each case builds its blocks from these.
CamParam F(const MCHAR* name, float v) { return {name, v, false, Color()}; }
CamParam C(const MCHAR* name, Color c) { return {name, 0.0f, true, c}; }
// Fills a block to the four slots the ad-hoc description has.
CamParam Filler() { return F(_M("focus_distance"), 3.0f); }

// The camera values the cases use, all different from the control's own.
constexpr float kCamF = 4.0f, kCamShutter = 125.0f, kCamIso = 800.0f;
constexpr Color kCamWb(0.9f, 1.0f, 0.7f);
// Gives the same members, bit for bit, as the control's default white balance, so it is what a
// case expects when the camera supplies no colour.
constexpr Color kOwnWb(0.77556753f, 0.9220324f, 1.0f);

class CameraSearch : public Update {
 protected:
 public:
  // Ad-hoc camera objects for the cases below.
  IParamBlock2* Block(BlockID id, std::vector<CamParam> params) {
    // The ad-hoc description has exactly four slots. Shorter lists are padded with focus_distance,
    // a name no case expects the search to read.
    EXPECT_LE(params.size(), 4u);
    while (params.size() < 4) params.push_back(Filler());
    auto type = [](const CamParam& p) { return p.colour ? TYPE_POINT3 : TYPE_FLOAT; };
    // The block keeps a pointer to its description, so each description stays in descs for the
    // rest of the test. Ids 10 to 13 follow the list's order.
    descs.push_back(std::make_unique<ParamBlockDesc2>(
        id, _M("adhoc"), 0, nullptr, 0,
        10, params[0].name, type(params[0]), 0, 0, p_end,
        11, params[1].name, type(params[1]), 0, 0, p_end,
        12, params[2].name, type(params[2]), 0, 0, p_end,
        13, params[3].name, type(params[3]), 0, 0, p_end,
        p_end));
    auto* block = new IParamBlock2(descs.back().get());
    for (int i = 0; i < 4; ++i) {
      if (params[i].colour)
        block->SetValue(static_cast<ParamID>(10 + i), 0, params[i].c);
      else
        block->SetValue(static_cast<ParamID>(10 + i), 0, params[i].value);
    }
    return block;
  }

  SceneObject* MakeObject(std::vector<IParamBlock2*> blocks) {
    // The class id marks the object as a physical camera; the blocks added to it decide which
    // values the search finds.
    auto* object = new SceneObject(kPhysicalCameraClassId);
    for (IParamBlock2* b : blocks) object->AddBlock(b);
    return object;
  }

 protected:
  // What photographic mode gives for these values: the camera supplies exactly them.
  void ExpectAsPhotographic(float f, float shutter, float iso, Color wb) {
    // A fresh control in its default photographic mode, given the values directly. Camera mode
    // must reproduce its members exactly.
    ControlPtr reference = NewControl();
    reference->paramBlock->SetValue(ParamFNumber, 0, f);
    reference->paramBlock->SetValue(ParamShutter, 0, shutter);
    reference->paramBlock->SetValue(ParamIso, 0, iso);
    reference->paramBlock->SetValue(ParamWhiteBalance, 0, wb);
    Run(*reference);
    ExpectSameMembers(*reference, *control);
  }

  // Puts the object on a new node of the scene and switches the control to camera mode with that
  // node.
  void Pick(Object* object) {
    INode* node = scene.CreateNode(_M("camera"), object);
    pb->SetValue(ParamMode, 0, static_cast<int>(ModeFromCamera));
    pb->SetValue(ParamCamNode, 0, node);
  }

  std::vector<std::unique_ptr<ParamBlockDesc2>> descs;  // outlive the scene's blocks
  // Declared after descs, so it is destroyed first, while the descriptions its blocks point at
  // still exist.
  Scene scene;
};

// Camera mode with no node falls back on the control's own settings: f 5.6 with the default
// shutter 200 and ISO 100.
TEST_F(CameraSearch, WithoutANodeItIsPhotographic) {
  pb->SetValue(ParamFNumber, 0, 5.6f);
  pb->SetValue(ParamWhiteBalance, 0, Color(0.6f, 0.7f, 0.9f));
  pb->SetValue(ParamMode, 0, static_cast<int>(ModeFromCamera));
  Run();
  ExpectAsPhotographic(5.6f, 200.0f, 100.0f, Color(0.6f, 0.7f, 0.9f));
}

TEST_F(CameraSearch, TheStandInPhysicalCameraSuppliesAllFour) {
  SceneObject* camera = CreatePhysicalCamera(kCamF, kCamShutter, kCamIso, kCamWb);
  EXPECT_EQ(camera->ClassID(), kPhysicalCameraClassId);
  EXPECT_EQ(camera->NumParamBlocks(), 2);
  Pick(camera);
  Run();
  ExpectAsPhotographic(kCamF, kCamShutter, kCamIso, kCamWb);
  // 120 pi f^2 shutter / (1500 ISO)
  EXPECT_NEAR(control->exposureDivisor, 120.0 * 3.141592653589793 * 16.0 * 125.0 / (1500.0 * 800.0), 1e-5);
}

// f, shutter, iso and wb are what photographic mode must be given to match. The values 8, 200, 100
// and kOwnWb are the control's own, used where the camera has none.
struct SearchCase {
  const char* name;
  std::function<Object*(CameraSearch&)> make;
  float f, shutter, iso;
  Color wb;
};

class CameraSearchCases : public CameraSearch, public ::testing::WithParamInterface<SearchCase> {};

// Names match regardless of case, and when several parameters match, the last one searched wins,
// both across blocks and within one block.
TEST_P(CameraSearchCases, ReadsByNameLastMatchWinning) {
  Pick(GetParam().make(*this));
  Run();
  ExpectAsPhotographic(GetParam().f, GetParam().shutter, GetParam().iso, GetParam().wb);
  ExpectMembersUsable(*control);
}

// For example, ISO 400 in block 0 and 800 in block 1 give 800. A null block is skipped, and a null
// object, a missing base or an object without blocks leaves the defaults.
const SearchCase kSearchCases[] = {
    {"ExactNames",
     [](CameraSearch& t) {
       return t.MakeObject({t.Block(0, {F(_M("f_number"), kCamF), F(_M("shutter_speed"), kCamShutter),
                                    F(_M("ISO"), kCamIso), C(_M("whiteBalance"), kCamWb)})});
     },
     kCamF, kCamShutter, kCamIso, kCamWb},
    {"NamesDifferingInCase",
     [](CameraSearch& t) {
       return t.MakeObject({t.Block(0, {F(_M("F_NUMBER"), kCamF), F(_M("Shutter_Speed"), kCamShutter),
                                    F(_M("iso"), kCamIso), C(_M("WHITEBALANCE"), kCamWb)})});
     },
     kCamF, kCamShutter, kCamIso, kCamWb},
    {"DuplicateIsoTakesBlockOne",
     [](CameraSearch& t) {
       return t.MakeObject({t.Block(0, {F(_M("ISO"), 400.0f), F(_M("f_number"), kCamF)}),
                        t.Block(1, {F(_M("ISO"), kCamIso)})});
     },
     kCamF, 200.0f, kCamIso, kOwnWb},
    {"LaterDefinitionInABlockWins",
     [](CameraSearch& t) { return t.MakeObject({t.Block(0, {F(_M("ISO"), 400.0f), F(_M("iso"), kCamIso)})}); },
     8.0f, 200.0f, kCamIso, kOwnWb},
    {"NoWhiteBalanceKeepsTheControlsColour",
     [](CameraSearch& t) {
       return t.MakeObject({t.Block(0, {F(_M("f_number"), kCamF), F(_M("shutter_speed"), kCamShutter),
                                    F(_M("ISO"), kCamIso)})});
     },
     kCamF, kCamShutter, kCamIso, kOwnWb},
    {"UnnamedAndNearlyMatchingNamesAreSkipped",
     [](CameraSearch& t) {
       return t.MakeObject({t.Block(0, {F(nullptr, 1.0f), F(_M("f_numbers"), 1.0f), F(_M("shutter"), 1.0f),
                                    F(_M("IS"), 1.0f)})});
     },
     8.0f, 200.0f, 100.0f, kOwnWb},
    {"AMissingBlockIsSkipped",
     [](CameraSearch& t) { return t.MakeObject({nullptr, t.Block(1, {F(_M("ISO"), kCamIso)})}); },
     8.0f, 200.0f, kCamIso, kOwnWb},
    {"ADerivedObjectIsSearchedAtItsBase",
     [](CameraSearch&) -> Object* {
       return new DerivedObject(CreatePhysicalCamera(kCamF, kCamShutter, kCamIso, kCamWb));
     },
     kCamF, kCamShutter, kCamIso, kCamWb},
    {"ANodeWithoutAnObject", [](CameraSearch&) -> Object* { return nullptr; }, 8.0f, 200.0f, 100.0f, kOwnWb},
    {"ADerivedObjectWithoutABase", [](CameraSearch&) -> Object* { return new DerivedObject(nullptr); }, 8.0f,
     200.0f, 100.0f, kOwnWb},
    {"AnObjectWithoutBlocks", [](CameraSearch& t) { return t.MakeObject({}); }, 8.0f, 200.0f, 100.0f, kOwnWb},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Cameras, CameraSearchCases, ::testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- inputs that give no exposure or no white balance ----

struct BadCase {
  const char* name;
  std::function<void(IParamBlock2*, Scene&)> set;
  bool unitDivisor;      // the divisor falls back on 1500
  bool neutralBalance;   // the white balance falls back on (1, 1, 1)
};

class BadInput : public CameraSearch, public ::testing::WithParamInterface<BadCase> {};

// Whatever the input, the members must be usable. The divisor must be 1500 exactly when the case
// expects the fallback and not otherwise, and each channel multiplier must be its white-balance
// value over the divisor, bit for bit.
TEST_P(BadInput, LeavesUsableMultipliers) {
  GetParam().set(pb, scene);
  Run();
  ExpectMembersUsable(*control);
  if (GetParam().unitDivisor) {
    EXPECT_EQ(control->exposureDivisor, 1500.0f);
  } else {
    EXPECT_NE(control->exposureDivisor, 1500.0f);
  }
  for (int i = 0; i < 3; ++i) {
    if (GetParam().neutralBalance) {
      EXPECT_EQ(control->wbMultiplier[i], 1.0f) << i;
    }
    EXPECT_FLOAT_BITS(control->wbMultiplier[i] / control->exposureDivisor, control->channelMultiplier[i]);
  }
}

// Sets the photographic inputs; the mode stays at its default.
void Photographic(IParamBlock2* pb, float f, float shutter, float iso) {
  pb->SetValue(ParamFNumber, 0, f);
  pb->SetValue(ParamShutter, 0, shutter);
  pb->SetValue(ParamIso, 0, iso);
}
void Ev(IParamBlock2* pb, float ev) {
  pb->SetValue(ParamMode, 0, static_cast<int>(ModeFromEv));
  pb->SetValue(ParamEv, 0, ev);
}
void PickCamera(IParamBlock2* pb, Scene& scene, float f, float shutter, float iso, Color wb) {
  pb->SetValue(ParamMode, 0, static_cast<int>(ModeFromCamera));
  pb->SetValue(ParamCamNode, 0, scene.CreateNode(_M("cam"), CreatePhysicalCamera(f, shutter, iso, wb)));
}

// EV 127 is finite as a power of two but overflows once multiplied by 10.65, and EV -135 gives
// about 2.5e-40, a subnormal divisor. A frame rate of 0 also drops to the fallback. The camera
// with white balance (1, 1, 1) is neutral anyway, while a black camera colour or a zero, negative,
// NaN, infinite or tiny channel each fall back on (1, 1, 1).
const BadCase kBadCases[] = {
    {"FNumberZero", [](IParamBlock2* pb, Scene&) { Photographic(pb, 0.0f, 200.0f, 100.0f); }, true, false},
    {"ShutterZero", [](IParamBlock2* pb, Scene&) { Photographic(pb, 8.0f, 0.0f, 100.0f); }, true, false},
    {"IsoZero", [](IParamBlock2* pb, Scene&) { Photographic(pb, 8.0f, 200.0f, 0.0f); }, true, false},
    // Squared away, a negative f-number would pass for a positive one; it is no setting at all.
    {"FNumberNegative", [](IParamBlock2* pb, Scene&) { Photographic(pb, -8.0f, 200.0f, 100.0f); }, true, false},
    {"IsoNegative", [](IParamBlock2* pb, Scene&) { Photographic(pb, 8.0f, 200.0f, -100.0f); }, true, false},
    {"FNumberNaN", [](IParamBlock2* pb, Scene&) { Photographic(pb, kNaN, 200.0f, 100.0f); }, true, false},
    {"ShutterInfinite", [](IParamBlock2* pb, Scene&) { Photographic(pb, 8.0f, kInf, 100.0f); }, true, false},
    {"OverflowingDivisor", [](IParamBlock2* pb, Scene&) { Photographic(pb, 1e18f, 1e18f, 1e-18f); }, true, false},
    {"NoFrameRate", [](IParamBlock2*, Scene&) { SetFrameRate(0); }, true, false},
    {"EvNaN", [](IParamBlock2* pb, Scene&) { Ev(pb, kNaN); }, true, false},
    {"EvOverflows", [](IParamBlock2* pb, Scene&) { Ev(pb, 200.0f); }, true, false},
    {"EvOverflowsOnlyInTheProduct", [](IParamBlock2* pb, Scene&) { Ev(pb, 127.0f); }, true, false},
    {"EvUnderflowsToZero", [](IParamBlock2* pb, Scene&) { Ev(pb, -200.0f); }, true, false},
    {"EvSubnormalDivisor", [](IParamBlock2* pb, Scene&) { Ev(pb, -135.0f); }, true, false},
    {"CameraWithZeroFNumber",
     [](IParamBlock2* pb, Scene& s) { PickCamera(pb, s, 0.0f, 200.0f, 100.0f, Color(1, 1, 1)); }, true, true},
    {"CameraWithBlackWhiteBalance",
     [](IParamBlock2* pb, Scene& s) { PickCamera(pb, s, 8.0f, 200.0f, 100.0f, Color(0, 0, 0)); }, false, true},
    {"PureRed", [](IParamBlock2* pb, Scene&) { pb->SetValue(ParamWhiteBalance, 0, Color(1, 0, 0)); }, false, true},
    {"NegativeChannel",
     [](IParamBlock2* pb, Scene&) { pb->SetValue(ParamWhiteBalance, 0, Color(1, -1, 1)); }, false, true},
    {"AllNegative",
     [](IParamBlock2* pb, Scene&) { pb->SetValue(ParamWhiteBalance, 0, Color(-1, -1, -1)); }, false, true},
    {"NaNChannel",
     [](IParamBlock2* pb, Scene&) { pb->SetValue(ParamWhiteBalance, 0, Color(1, kNaN, 1)); }, false, true},
    {"InfiniteChannel",
     [](IParamBlock2* pb, Scene&) { pb->SetValue(ParamWhiteBalance, 0, Color(kInf, 1, 1)); }, false, true},
    {"ReciprocalOverflows",
     [](IParamBlock2* pb, Scene&) { pb->SetValue(ParamWhiteBalance, 0, Color(1e-40f, 1, 1)); }, false, true},
    // Channels so far apart that a multiplier, though positive, vanishes over the divisor.
    {"MultiplierUnderflows",
     [](IParamBlock2* pb, Scene&) { pb->SetValue(ParamWhiteBalance, 0, Color(1e-38f, 1e7f, 1e7f)); }, false, true},
};

INSTANTIATE_TEST_SUITE_P(Guards, BadInput, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
