// The white-balance links between preset, colour and temperature, the update after every change,
// and the rollout's enables by mode and preset.
#include <functional>
#include <limits>
#include <vector>

#include "exposure/colour_science.h"
#include "host/physical_camera.h"
#include "host/rollout.h"
#include "host/scene.h"
#include "plugin_fixture.h"

namespace {

bool FinitePositive(float v) { return std::isfinite(v) && v > 0.0f; }

// Told of every change of the block before the control is, so it sees each write the moment it
// is made: which parameter, and whether the links were writing it themselves.
class WriteRecorder : public ReferenceMaker {
 public:
  // Taking the control off the block and adding it back after this recorder puts the control
  // behind the recorder among the block's dependents, which is what lets each write be recorded
  // before the control reacts to it.
  WriteRecorder(IParamBlock2* block, ExposureCtrl* control) : block_(block), control_(control) {
    block->RemoveDependent(control);
    block->AddDependent(this);
    block->AddDependent(control);
  }
  // Only REFMSG_CHANGE from this block is recorded: the id the block last notified and the
  // control's updating flag at that moment, so a test sees which writes the links made under their
  // own guard.
  RefResult OnParamChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message) override {
    if (message == REFMSG_CHANGE && target == block_) {
      ids.push_back(block_->LastNotifyParamID());
      updating.push_back(control_->updating);
    }
    return REF_SUCCEED;
  }
  // Called just before the change a test measures, so that writes from set-up or earlier steps are
  // not counted.
  void Clear() {
    ids.clear();
    updating.clear();
  }
  std::vector<int> ids;
  std::vector<int> updating;

 private:
  IParamBlock2* block_;
  ExposureCtrl* control_;
};

void ExpectColorBits(const Color& expected, const Color& actual) {
  EXPECT_FLOAT_BITS(expected.r, actual.r);
  EXPECT_FLOAT_BITS(expected.g, actual.g);
  EXPECT_FLOAT_BITS(expected.b, actual.b);
}

class Links : public HostTest {
 protected:
  // The recorder is built after the control exists, because its constructor reorders the control
  // among the block's dependents.
  void SetUp() override {
    HostTest::SetUp();
    control = NewControl();
    pb = control->paramBlock;
    recorder = std::make_unique<WriteRecorder>(pb, control.get());
  }
  // The rollout closes and the recorder is dropped while the control and its block still exist.
  void TearDown() override {
    CloseRollout();
    recorder.reset();
    scene.Clear();
    control.reset();
    HostTest::TearDown();
  }

  void OpenRollout() {
    dialog = control->CreateRollout(&panel);
    ASSERT_NE(dialog, nullptr);
    map = static_cast<ParamMap2*>(dialog->GetMap());
  }
  void CloseRollout() {
    if (dialog) dialog->DeleteThis();
    dialog = nullptr;
    map = nullptr;
  }

  TimeValue Now() { return GetCOREInterface()->GetTime(); }
  // Gives 0 when no rollout is open, so tests that never open one can still take differences of
  // the count.
  int Refreshes() { return map ? map->RefreshCount() : 0; }

  // Spoils the members; a change that runs the update afterwards leaves exactly what an update
  // of the final values gives.
  void Poison() {
    // The value -1 marks the members, so Poisoned can tell whether an update has run since.
    control->exposureDivisor = -1.0f;
    for (int i = 0; i < 3; ++i) control->wbMultiplier[i] = control->channelMultiplier[i] = -1.0f;
  }
  // Only the divisor and the first channel multiplier are checked, so this is true until an update
  // overwrites them.
  bool Poisoned() { return control->exposureDivisor == -1.0f && control->channelMultiplier[0] == -1.0f; }
  // Copies the members, then runs UpdateExposure again at the current time. Bit-equal results show
  // that the change's own update read the block's final values rather than a value partway through
  // the links.
  void ExpectUpdatedFromFinalValues() {
    const float divisor = control->exposureDivisor;
    const float channel[3] = {control->channelMultiplier[0], control->channelMultiplier[1],
                              control->channelMultiplier[2]};
    Interval valid;
    control->UpdateExposure(Now(), valid);
    EXPECT_EQ(FloatBits(divisor), FloatBits(control->exposureDivisor));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FloatBits(channel[i]), FloatBits(control->channelMultiplier[i])) << i;
  }

  Color WhiteBalance() { return pb->GetColor(ParamWhiteBalance, Now()); }
  int Preset() { return pb->GetInt(ParamWbPreset, Now()); }

  ControlPtr control;
  IParamBlock2* pb = nullptr;
  std::unique_ptr<WriteRecorder> recorder;
  IRendParams panel;
  IAutoEParamDlg* dialog = nullptr;
  ParamMap2* map = nullptr;
  Scene scene;
};

// The four changes whose link writes once more: the writes in order, with the own-write guard as
// each was made, and two refresh-and-update rounds (the nested call's and the outer one's).
struct NestedCase {
  const char* name;
  std::function<void(IParamBlock2*)> before;  // run before the recording starts
  std::function<void(IParamBlock2*, TimeValue)> change;
  std::vector<int> ids;
  std::vector<int> updating;
  int preset;  // wb_preset afterwards
  std::function<Color()> colour;  // white_balance afterwards
  bool temperatureControls;  // enabled afterwards; the colour swatch is the opposite
};

// The 6500 K colour has blue exactly 1. It is shared by the TemperatureChosen case and the
// largest-component test.
Color TemperatureColour6500() { return Color(0.7762012f, 0.9224179f, 1.0f); }

// ColourPicked records white_balance and then the preset, with the guard at 0 both times. Its
// preset write to Custom adds no colour write because Custom has no colour. TemperatureChosen
// expects the 6500 K colour from a fresh control's temperature.
const NestedCase kNestedCases[] = {
    {"PresetChosen", nullptr, [](IParamBlock2* pb, TimeValue t) { pb->SetValue(ParamWbPreset, t, int(WbD55)); },
     {53, 54}, {0, 1}, WbD55, [] { return kWhiteBalancePresets[WbD55]; }, false},
    {"TemperatureChosen", nullptr,
     [](IParamBlock2* pb, TimeValue t) { pb->SetValue(ParamWbPreset, t, int(WbTemperature)); }, {53, 54}, {0, 1},
     WbTemperature, TemperatureColour6500, true},
    {"TemperatureChanged", [](IParamBlock2* pb) { pb->SetValue(ParamWbPreset, 0, int(WbTemperature)); },
     [](IParamBlock2* pb, TimeValue t) { pb->SetValue(ParamTemperature, t, 1000.0f); }, {55, 54}, {0, 1},
     WbTemperature, [] { return Color(1.0f, 0.1385337f, 0.0003899f); }, true},
    {"ColourPicked", nullptr,
     [](IParamBlock2* pb, TimeValue t) { pb->SetValue(ParamWhiteBalance, t, Color(0.3f, 0.6f, 0.9f)); }, {54, 53},
     {0, 0}, WbCustom, [] { return Color(0.3f, 0.6f, 0.9f); }, false},
};

class NestedChange : public Links, public ::testing::WithParamInterface<NestedCase> {};

// The current time is set to a nonzero value, and both the change and the later check use it.
TEST_P(NestedChange, WritesOnceMoreAndUpdatesTwice) {
  const NestedCase& c = GetParam();
  GetCOREInterface()->SetTime(320);
  OpenRollout();
  if (c.before) c.before(pb);
  // The recorder is cleared after the case's own before step so that step's writes are not
  // counted. Poisoning comes after it, so only the measured change can undo the poison.
  recorder->Clear();
  Poison();
  const int refreshes = Refreshes();

  c.change(pb, Now());

  EXPECT_EQ(recorder->ids, c.ids);
  EXPECT_EQ(recorder->updating, c.updating);
  // One refresh comes from the nested change the link makes, and one from the outer change.
  EXPECT_EQ(Refreshes() - refreshes, 2);
  // The guard is back at 0 once the nested write has returned.
  EXPECT_EQ(control->updating, 0);
  EXPECT_EQ(Preset(), c.preset);
  const Color expected = c.colour();
  EXPECT_NEAR(WhiteBalance().r, expected.r, 1e-6f);
  EXPECT_NEAR(WhiteBalance().g, expected.g, 1e-6f);
  EXPECT_NEAR(WhiteBalance().b, expected.b, 1e-6f);
  EXPECT_EQ(map->IsEnabled(ParamTemperature), c.temperatureControls);
  EXPECT_EQ(map->IsEnabled(ParamWhiteBalance), !c.temperatureControls);
  EXPECT_FALSE(Poisoned());
  ExpectUpdatedFromFinalValues();
}

INSTANTIATE_TEST_SUITE_P(Links, NestedChange, ::testing::ValuesIn(kNestedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each preset from Neutral through D50 copies its table row bit for bit and keeps the preset. No
// rollout is needed for this.
TEST_F(Links, PresetColoursAreTheTableRowsUnchanged) {
  for (int p = WbNeutral; p <= WbD50; ++p) {
    pb->SetValue(ParamWbPreset, 0, p);
    ExpectColorBits(kWhiteBalancePresets[p], WhiteBalance());
    EXPECT_EQ(Preset(), p);
  }
}

// The block starts at D65 with a set colour. Custom and the out-of-range values 8, -1 and 1000
// each record only the preset's own write, leave the colour's bits alone, and keep the picker
// enabled, since only the Temperature preset disables it.
TEST_F(Links, PresetsWithoutAColourWriteNothing) {
  OpenRollout();
  pb->SetValue(ParamWhiteBalance, 0, Color(0.2f, 0.4f, 0.6f));
  pb->SetValue(ParamWbPreset, 0, int(WbD65));
  for (int p : {int(WbCustom), 8, -1, 1000}) {
    SCOPED_TRACE(p);
    const Color before = WhiteBalance();
    recorder->Clear();
    pb->SetValue(ParamWbPreset, 0, p);
    EXPECT_EQ(recorder->ids, std::vector<int>{53});
    ExpectColorBits(before, WhiteBalance());
    EXPECT_TRUE(map->IsEnabled(ParamWhiteBalance));
    EXPECT_FALSE(map->IsEnabled(ParamTemperature));
  }
}

// largest is the index of the component that must be exactly 1, for example red at 1000 K.
TEST_F(Links, TemperatureColourHasItsLargestComponentExactlyOne) {
  const struct {
    float kelvin;
    Color colour;
    int largest;
  } cases[] = {
      {6500.0f, TemperatureColour6500(), 2},
      {1000.0f, Color(1.0f, 0.1385337f, 0.0003899f), 0},
      {30000.0f, Color(0.2529803f, 0.5528129f, 1.0f), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kelvin);
    pb->SetValue(ParamTemperature, 0, c.kelvin);
    const Color wb = WhiteBalance();
    EXPECT_EQ(wb[c.largest], 1.0f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(wb[i], c.colour[i], 1e-6f) << i;
  }
}

// A fresh block's preset is D65. The temperature link writes the colour under its guard, so the
// colour-to-Custom link does not fire and the preset stays D65.
TEST_F(Links, TemperatureLinkIgnoresThePreset) {
  ASSERT_EQ(Preset(), WbD65);
  recorder->Clear();
  pb->SetValue(ParamTemperature, 0, 6500.0f);
  EXPECT_EQ(recorder->ids, (std::vector<int>{55, 54}));
  EXPECT_EQ(Preset(), WbD65);
  EXPECT_NEAR(WhiteBalance().g, 0.9224179f, 1e-6f);

  // Any later colour from outside the links makes the preset Custom, and again when it is.
  for (int round = 0; round < 2; ++round) {
    recorder->Clear();
    pb->SetValue(ParamWhiteBalance, 0, Color(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(recorder->ids, (std::vector<int>{54, 53}));
    EXPECT_EQ(Preset(), WbCustom);
    ExpectColorBits(Color(0.5f, 0.5f, 0.5f), WhiteBalance());
  }
}

// These temperatures all give red exactly 1 and a finite green and blue. The white-balance
// multipliers fall back to 1 while the channel multipliers stay finite and positive.
TEST_F(Links, TemperaturesWithoutABlackbodyStillGiveAUsableBalance) {
  pb->SetValue(ParamWbPreset, 0, int(WbTemperature));
  for (float kelvin : {0.0f, 100.0f, 151.0f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(kelvin);
    pb->SetValue(ParamTemperature, 0, kelvin);
    const Color wb = WhiteBalance();
    EXPECT_EQ(wb.r, 1.0f);  // the cold limit is deep red
    EXPECT_TRUE(std::isfinite(wb.g) && std::isfinite(wb.b));
    // Its green is negative, so it gets no correction rather than an absurd one.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(control->wbMultiplier[i], 1.0f);
      EXPECT_TRUE(FinitePositive(control->channelMultiplier[i]));
    }
  }
}

// A change that no link answers: the one notification, one refresh, one update at the current time.
TEST_F(Links, OtherParametersOnlyRefreshAndUpdate) {
  // The camera node gives ParamCamNode a real node to point at.
  OpenRollout();
  INode* camera = scene.CreateNode(_M("cam"), CreatePhysicalCamera(2.0f, 50.0f, 400.0f, Color(1, 1, 1)));
  const std::vector<std::pair<ParamID, std::function<void(TimeValue)>>> changes = {
      {ParamShutter, [&](TimeValue t) { pb->SetValue(ParamShutter, t, 60.0f); }},
      {ParamFNumber, [&](TimeValue t) { pb->SetValue(ParamFNumber, t, 2.8f); }},
      {ParamIso, [&](TimeValue t) { pb->SetValue(ParamIso, t, 1600.0f); }},
      {ParamCamNode, [&](TimeValue t) { pb->SetValue(ParamCamNode, t, camera); }},
      {ParamEv, [&](TimeValue t) { pb->SetValue(ParamEv, t, 3.0f); }},
      {ParamFilm, [&](TimeValue t) { pb->SetValue(ParamFilm, t, 12); }},
      {ParamSilverRetention, [&](TimeValue t) { pb->SetValue(ParamSilverRetention, t, 40.0f); }},
      {ParamMode, [&](TimeValue t) { pb->SetValue(ParamMode, t, int(ModeFromEv)); }},
  };
  // Each change starts from the state the previous one left. The recorder must see that id alone,
  // with one refresh and an update, while the colour and the preset keep their values.
  for (const auto& [id, change] : changes) {
    SCOPED_TRACE(id);
    const Color colour = WhiteBalance();
    const int preset = Preset();
    recorder->Clear();
    Poison();
    const int refreshes = Refreshes();
    change(Now());
    EXPECT_EQ(recorder->ids, std::vector<int>{id});
    EXPECT_EQ(Refreshes() - refreshes, 1);
    EXPECT_FALSE(Poisoned());
    ExpectUpdatedFromFinalValues();
    ExpectColorBits(colour, WhiteBalance());
    EXPECT_EQ(Preset(), preset);
  }
  // The mode change came last: photographic controls off, EV on, the picker still off.
  EXPECT_FALSE(map->IsEnabled(ParamShutter));
  // The mode change came last, so with ModeFromEv only EV is enabled, and the camera picker stays
  // off as well.
  EXPECT_FALSE(map->IsEnabled(ParamFNumber));
  EXPECT_FALSE(map->IsEnabled(ParamIso));
  EXPECT_TRUE(map->IsEnabled(ParamEv));
  EXPECT_FALSE(map->IsEnabled(ParamCamNode));
}

// The exact divisor shows that the update ran without a map. A blue multiplier other than 1 shows
// that D50's colour reached the members.
TEST_F(Links, WithoutARolloutTheLinksAndTheUpdateStillRun) {
  pb->SetValue(ParamWbPreset, 0, int(WbD50));
  ExpectColorBits(kWhiteBalancePresets[WbD50], WhiteBalance());
  EXPECT_FLOAT_BITS(32.169903f, control->exposureDivisor);
  EXPECT_NE(control->wbMultiplier[2], 1.0f);
  control->UpdateRolloutEnables();  // no map: nothing to do, nothing to crash on
}

TEST_F(Links, OtherMessagesAndTargetsAreIgnored) {
  OpenRollout();
  pb->SetValue(ParamWbPreset, 0, int(WbD55));
  // The block's last notified parameter is now white_balance: were it handled, the preset would
  // turn Custom.
  ASSERT_EQ(pb->LastNotifyParamID(), ParamWhiteBalance);
  // A second control supplies a block that is not this control's own.
  ControlPtr other = NewControl();
  const struct {
    RefTargetHandle target;
    RefMessage message;
  } cases[] = {{pb, REFMSG_TARGET_DELETED}, {pb, 0x51}, {pb, 0}, {other->paramBlock, REFMSG_CHANGE}, {nullptr, REFMSG_CHANGE}};
  // Each case must leave the poisoned divisor, the refresh count, the preset and the colour as
  // they were, and must still answer REF_SUCCEED.
  for (const auto& c : cases) {
    control->exposureDivisor = 123.0f;
    const int refreshes = Refreshes();
    PartID part = PART_ALL;
    EXPECT_EQ(control->OnParamChanged(FOREVER, c.target, part, c.message), REF_SUCCEED);
    EXPECT_EQ(control->exposureDivisor, 123.0f);
    EXPECT_EQ(Refreshes(), refreshes);
    EXPECT_EQ(Preset(), WbD55);
    ExpectColorBits(kWhiteBalancePresets[WbD55], WhiteBalance());
  }
  // A real change message from the block, sent afterwards, acts on the last notified id,
  // white_balance, and turns the preset Custom. This shows the ignored cases would have been seen
  // had they been handled.
  PartID part = PART_ALL;
  EXPECT_EQ(control->OnParamChanged(FOREVER, pb, part, REFMSG_CHANGE), REF_SUCCEED);
  EXPECT_EQ(Preset(), WbCustom);
}

// Modes 0 and 108 enable none of the mode-specific controls. Presets from -1 to 8 enable the
// temperature control only for Temperature, and mode, preset, film and silver retention stay
// enabled throughout.
TEST_F(Links, EnablesFollowModeAndPreset) {
  OpenRollout();
  for (int mode : {int(ModeFromCamera), int(ModeFromEv), int(ModePhotographic), 0, 108}) {
    for (int preset : {0, 1, 2, 3, 4, 5, 6, 7, 8, -1}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " preset " << preset);
      pb->SetValue(ParamMode, 0, mode);
      pb->SetValue(ParamWbPreset, 0, preset);
      EXPECT_EQ(map->IsEnabled(ParamShutter), mode == ModePhotographic);
      EXPECT_EQ(map->IsEnabled(ParamFNumber), mode == ModePhotographic);
      EXPECT_EQ(map->IsEnabled(ParamIso), mode == ModePhotographic);
      EXPECT_EQ(map->IsEnabled(ParamCamNode), mode == ModeFromCamera);
      EXPECT_EQ(map->IsEnabled(ParamEv), mode == ModeFromEv);
      EXPECT_EQ(map->IsEnabled(ParamTemperature), preset == WbTemperature);
      EXPECT_EQ(map->IsEnabled(ParamWhiteBalance), preset != WbTemperature);
      for (ParamID always : {ParamMode, ParamWbPreset, ParamFilm, ParamSilverRetention})
        EXPECT_TRUE(map->IsEnabled(always)) << always;
    }
  }
}

// The enables are set when the rollout is created, not only on a later change. GetMap(0) being
// this map shows the rollout's map is registered with the block.
TEST_F(Links, CreateRolloutOffersOnlyTheCurrentControls) {
  pb->SetValue(ParamWbPreset, 0, int(WbTemperature));
  pb->SetValue(ParamMode, 0, int(ModeFromCamera));
  OpenRollout();
  EXPECT_EQ(pb->GetMap(0), map);
  EXPECT_TRUE(map->IsEnabled(ParamCamNode));
  EXPECT_TRUE(map->IsEnabled(ParamTemperature));
  EXPECT_FALSE(map->IsEnabled(ParamWhiteBalance));
  for (ParamID off : {ParamShutter, ParamFNumber, ParamIso, ParamEv}) EXPECT_FALSE(map->IsEnabled(off)) << off;
}

TEST_F(Links, CreateRolloutHandsBackNothingWhenTheHostBuildsNone) {
  // Without its block the host has nothing to build the rollout from.
  control->SetReference(0, nullptr);
  EXPECT_EQ(control->CreateRollout(&panel), nullptr);
  // The block is put back so that teardown and the deleter see the control as it was made.
  control->SetReference(0, pb);
}

}  // namespace
