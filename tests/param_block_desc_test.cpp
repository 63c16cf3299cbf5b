// The parameter block description "ExposureCtrlPB" as the host parsed it, the defaults of a new
// control's block, the rollout built from it, and the stand-in's refusal of broken descriptions.
#include <stdexcept>

#include "host/rollout.h"
#include "host/scene.h"
#include "plugin_fixture.h"
#include "resources/resource_ids.h"

namespace {

// Tests for the exposure control's parameter block description and what the host builds from it.
// They check the parsed header, each parameter definition with its lists and class filter, and a
// new control's stored defaults. They check the rollout made by CreateParamDialog: its bindings,
// list choices, spinner clamping and node picking. They also check that the description
// constructor throws invalid_argument naming the block for malformed or inconsistent tag lists,
// yet reads entries that sit exactly on a boundary. Desc() gives the BlockDescription tests the
// one global description, while the fixtures obtain controls through HostTest.
const ParamBlockDesc2& Desc() { return exposureCtrlBlockDesc; }

TEST(BlockDescription, Header) {
  EXPECT_EQ(Desc().ID(), 1);
  EXPECT_EQ(ToNarrow(Desc().InternalName()), "ExposureCtrlPB");
  EXPECT_EQ(Desc().LocalName(), 0);
  EXPECT_EQ(Desc().Owner(), &exposureCtrlDesc);
  EXPECT_EQ(Desc().Flags(), 6);
  EXPECT_EQ(Desc().RefNumber(), 0);
  EXPECT_EQ(Desc().DialogId(), 101);
  EXPECT_EQ(Desc().TitleStringId(), 116);
  EXPECT_EQ(Desc().ConditionMask(), 0);
  EXPECT_EQ(Desc().RolloutOptions(), 0);
  EXPECT_EQ(Desc().DialogProc(), nullptr);
  // ASSERT rather than EXPECT, so index 0 is only read when the owner holds exactly one block
  // description.
  ASSERT_EQ(exposureCtrlDesc.NumParamBlockDescs(), 1);
  EXPECT_EQ(exposureCtrlDesc.GetParamBlockDesc(0), &exposureCtrlBlockDesc);
}

// One row per parameter, mirroring the ParamDef fields the loop compares; low and high count only
// when hasRange is set, and tags is the order the tags were written, so temperature's {D, R, U}
// differs from EV's {U, D, R}.
struct ExpectedParam {
  int id;
  const char* name;
  int type;
  int flags;
  int displayName;
  bool hasRange;
  double low, high;
  int uiKind;
  std::vector<int> controls;
  std::vector<unsigned> tags;
};

// Short aliases keep each tag sequence on one row; tagOrder is compared against these tag
// constants.
constexpr unsigned D = p_default, R = p_range, U = p_ui, V = p_vals, C = p_classID;

TEST(BlockDescription, ParametersInCreationOrder) {
  // Rows follow the declaration order, not the ids: EV (52) precedes shutter (1), so
  // GetParamDef(i) is checked by position.
  const std::vector<ExpectedParam> expected = {
      {50, "mode", TYPE_INT, 0, 0, false, 0, 0, TYPE_INT_COMBOBOX, {1011}, {U, V, D}},
      {51, "camnode", TYPE_INODE, 0, 0, false, 0, 0, TYPE_PICKNODEBUTTON, {1008}, {U, C}},
      {52, "EV", TYPE_FLOAT, 1, 108, true, -6.0, 16.0, TYPE_SPINNER, {1009, 1010}, {U, D, R}},
      {1, "shutter", TYPE_FLOAT, 1, 102, true, 0.0, 10000.0, TYPE_SPINNER, {1001, 1002}, {U, D, R}},
      {2, "f_number", TYPE_FLOAT, 1, 103, true, 0.0, 2000.0, TYPE_SPINNER, {1003, 1004}, {U, D, R}},
      {3, "ISO", TYPE_FLOAT, 1, 104, true, 0.0, 10000.0, TYPE_SPINNER, {1005, 1006}, {U, D, R}},
      {53, "wb_preset", TYPE_INT, 0, 0, false, 0, 0, TYPE_INT_COMBOBOX, {1012}, {U, D}},
      {54, "white_balance", TYPE_POINT3, 1, 0, false, 0, 0, TYPE_COLORSWATCH, {1014}, {U, D}},
      {55, "temperature", TYPE_FLOAT, 1, 0, true, 0.0, 30000.0, TYPE_SPINNER, {1007, 1013}, {D, R, U}},
      {56, "film", TYPE_INT, 0, 0, false, 0, 0, TYPE_INT_COMBOBOX, {1016}, {U, D}},
      {57, "silverretention", TYPE_FLOAT, 1, 0, true, 0.0, 100.0, TYPE_SPINNER, {1017, 1018}, {D, R, U}},
  };
  // Fatal on a count mismatch, so the loop below never indexes expected past its end.
  ASSERT_EQ(Desc().Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < Desc().Count(); ++i) {
    const ParamDef& d = Desc().GetParamDef(i);
    const ExpectedParam& e = expected[i];
    // Names the parameter in every failure raised during this iteration.
    SCOPED_TRACE(e.name);
    EXPECT_EQ(d.id, e.id);
    EXPECT_EQ(ToNarrow(d.int_name), e.name);
    EXPECT_EQ(d.type, e.type);
    EXPECT_EQ(d.flags, e.flags);
    EXPECT_EQ(d.local_name, e.displayName);
    EXPECT_EQ(d.hasRange, e.hasRange);
    // Bounds are only compared for ranged entries; other entries' rangeLow and rangeHigh are left
    // unchecked.
    if (e.hasRange) {
      EXPECT_EQ(d.rangeLow, e.low);
      EXPECT_EQ(d.rangeHigh, e.high);
    }
    EXPECT_EQ(d.uiKind, e.uiKind);
    EXPECT_EQ(d.ctrlIds, e.controls);
    EXPECT_EQ(d.tagOrder, e.tags);
    // Keyed on the parsed uiKind, so any spinner the description declares must use float editing
    // and a step of -1.
    if (d.uiKind == TYPE_SPINNER) {
      EXPECT_EQ(d.editKind, EDITTYPE_FLOAT);
      EXPECT_EQ(d.spinnerStep, -1.0);
    }
  }
}

TEST(BlockDescription, ListsAndClassFilter) {
  const ParamDef* mode = Desc().GetParamDefByID(ParamMode);
  EXPECT_EQ(mode->itemStringIds, (std::vector<int>{105, 106, 107}));
  EXPECT_TRUE(mode->hasVals);
  // Mode's values equal its string ids, so choosing "Photographic" stores 107, which is also the
  // default read back in NewBlock.
  EXPECT_EQ(mode->itemValues, (std::vector<int>{105, 106, 107}));

  const ParamDef* preset = Desc().GetParamDefByID(ParamWbPreset);
  EXPECT_EQ(preset->itemStringIds, (std::vector<int>{109, 110, 111, 112, 113, 114, 115, 117}));
  // Without values the preset stores the item's index: "Temperature", eighth in the list (string
  // 117), stores 7.
  EXPECT_FALSE(preset->hasVals);

  const ParamDef* film = Desc().GetParamDefByID(ParamFilm);
  ASSERT_EQ(film->itemStringIds.size(), 71u);
  // Film strings run 2000 to 2070, so indices 0 to 70; the last, "Sony DXC 9000 BW", stores 70.
  for (int k = 0; k < 71; ++k) EXPECT_EQ(film->itemStringIds[k], 2000 + k);
  EXPECT_FALSE(film->hasVals);

  const ParamDef* cam = Desc().GetParamDefByID(ParamCamNode);
  EXPECT_TRUE(cam->hasClassFilter);
  // The pick button accepts only nodes of this class; the pick test below relies on it.
  EXPECT_EQ(cam->classFilter, Class_ID(0x405e3fee, 0x4f6513be));
}

// Uses HostTest's setup and teardown unchanged.
class NewBlock : public HostTest {};

TEST_F(NewBlock, HoldsTheDefaults) {
  ControlPtr c = NewControl();
  IParamBlock2* pb = c->paramBlock;
  EXPECT_EQ(pb->GetDesc(), &exposureCtrlBlockDesc);
  // Mode's default is a value (107), while the preset's 4 and film's 0 are indices; the rollout
  // test shows them as "Photographic", "D65" and "Neutral".
  EXPECT_EQ(pb->GetInt(ParamMode), 107);
  EXPECT_EQ(pb->GetINode(ParamCamNode), nullptr);
  EXPECT_EQ(pb->GetFloat(ParamEv), 0.0f);
  EXPECT_EQ(pb->GetFloat(ParamShutter), 200.0f);
  EXPECT_EQ(pb->GetFloat(ParamFNumber), 8.0f);
  EXPECT_EQ(pb->GetFloat(ParamIso), 100.0f);
  EXPECT_EQ(pb->GetInt(ParamWbPreset), 4);
  Color wb = pb->GetColor(ParamWhiteBalance);
  EXPECT_EQ(FloatBits(wb.r), FloatBits(0.77556753f));
  EXPECT_EQ(FloatBits(wb.g), FloatBits(0.9220324f));
  EXPECT_EQ(FloatBits(wb.b), FloatBits(1.0f));
  EXPECT_EQ(pb->GetFloat(ParamTemperature), 6500.0f);
  EXPECT_EQ(pb->GetInt(ParamFilm), 0);
  EXPECT_EQ(pb->GetFloat(ParamSilverRetention), 0.0f);
}

class Rollout : public HostTest {
 protected:
  // Base setup runs first so NewControl has a host; the dialog is built for this block id, and a
  // null dialog stops the test before its body runs.
  void SetUp() override {
    HostTest::SetUp();
    control = NewControl();
    IRendParams panel;
    dialog = exposureCtrlDesc.CreateParamDialog(kExposureCtrlBlockId, &panel, control.get(), 0);
    ASSERT_NE(dialog, nullptr);
    map = static_cast<ParamMap2*>(dialog->GetMap());
  }
  // The dialog is deleted before the control is released, and only when SetUp managed to create
  // it.
  void TearDown() override {
    if (dialog) dialog->DeleteThis();
    control.reset();
    HostTest::TearDown();
  }
  ControlPtr control;
  IAutoEParamDlg* dialog = nullptr;
  ParamMap2* map = nullptr;
};

TEST_F(Rollout, IsBuiltFromDialog101WithItsTitleAndBindings) {
  // Map 0 of the block is the dialog's own map, so edits through the map land in the control's
  // block.
  EXPECT_EQ(control->paramBlock->GetMap(0), map);
  EXPECT_EQ(map->Title(), "V-Ray Exposure Control (Mod. by Velkar)");
  EXPECT_EQ(map->Controls().size(), 31u);
  EXPECT_EQ(map->ListItems(ParamMode), (std::vector<std::string>{"From VRay camera", "From EV parameter", "Photographic"}));
  EXPECT_EQ(map->ListItems(ParamWbPreset).back(), "Temperature");
  EXPECT_EQ(map->ListItems(ParamFilm).size(), 71u);
  // Shown text follows the stored defaults: 107 is found by value, 4 and 0 by index.
  EXPECT_EQ(map->ShownText(ParamMode), "Photographic");
  EXPECT_EQ(map->ShownText(ParamWbPreset), "D65");
  EXPECT_EQ(map->ShownText(ParamFilm), "Neutral");
  // The edit box and its spinner both bind to shutter, so one parameter drives two controls.
  EXPECT_EQ(map->ControlById(IDC_SHUTTER_EDIT)->param, ParamShutter);
  EXPECT_EQ(map->ControlById(IDC_SHUTTER_SPIN)->param, ParamShutter);
}

TEST_F(Rollout, ChoosingAListItemStoresItsValue) {
  struct Case {
    ParamID id;
    const char* item;
    int stored;
  };
  // Mode cases store the item's value (105 to 107); preset and film cases store the index, such as
  // "Custom" at 0 and the second film at 1.
  for (const Case& k : {Case{ParamMode, "From VRay camera", 105}, Case{ParamMode, "Photographic", 107},
                        Case{ParamMode, "From EV parameter", 106}, Case{ParamWbPreset, "Temperature", 7},
                        Case{ParamWbPreset, "Custom", 0}, Case{ParamFilm, "Sony DXC 9000 BW", 70},
                        Case{ParamFilm, "Agfacolor Futura 100", 1}}) {
    EXPECT_TRUE(map->ChooseListItem(k.id, k.item)) << k.item;
    EXPECT_EQ(control->paramBlock->GetInt(k.id), k.stored) << k.item;
  }
  // An item absent from the list is refused; the stored value is not checked afterwards.
  EXPECT_FALSE(map->ChooseListItem(ParamFilm, "No such film"));
}

TEST_F(Rollout, SpinnersHoldTheirRange) {
  struct Case {
    ParamID id;
    float low, high;
  };
  for (const Case& k : {Case{ParamEv, -6.0f, 16.0f}, Case{ParamShutter, 0.0f, 10000.0f},
                        Case{ParamFNumber, 0.0f, 2000.0f}, Case{ParamIso, 0.0f, 10000.0f},
                        Case{ParamTemperature, 0.0f, 30000.0f}, Case{ParamSilverRetention, 0.0f, 100.0f}}) {
    // Each spinner is enabled before entering, so only its range decides what is stored.
    map->Enable(k.id, TRUE);
    // Both entries lie far beyond every range and are expected to be clamped: EV entered as -1e9
    // reads back -6, and as 1e9 reads back 16.
    EXPECT_TRUE(map->EnterValue(k.id, -1e9f));
    EXPECT_EQ(control->paramBlock->GetFloat(k.id), k.low) << k.id;
    EXPECT_TRUE(map->EnterValue(k.id, 1e9f));
    EXPECT_EQ(control->paramBlock->GetFloat(k.id), k.high) << k.id;
  }
}

TEST_F(Rollout, ThePickButtonOffersOnlyPhysicalCameras) {
  Scene scene;
  auto* camera = new SceneObject(kPhysicalCameraClassId);
  auto* other = new SceneObject(Class_ID(0x1001, 0));
  INode* cameraNode = scene.CreateNode(MSTR(_M("VRayCam")), camera);
  INode* otherNode = scene.CreateNode(MSTR(_M("Box")), other);
  // A node whose object is not of the filtered class is refused and leaves the parameter null.
  EXPECT_FALSE(map->PickNode(ParamCamNode, otherNode));
  EXPECT_EQ(control->paramBlock->GetINode(ParamCamNode), nullptr);
  EXPECT_TRUE(map->PickNode(ParamCamNode, cameraNode));
  EXPECT_EQ(control->paramBlock->GetINode(ParamCamNode), cameraNode);
  // Clearing the scene deletes both nodes; the block's reference must drop to null rather than
  // dangle.
  scene.Clear();
  EXPECT_EQ(control->paramBlock->GetINode(ParamCamNode), nullptr);  // the block forgets a deleted node
}

// The stand-in refuses a description it cannot read instead of misreading it.
TEST(BrokenDescription, IsAClearErrorAtLoad) {
  // Each lambda constructs a description inside its body: after five header values come entries of
  // id, name, type and two more values, then tags, each entry closed by p_end and the block by a
  // final p_end. 0xC0000099u stands where a tag belongs and is no tag the parse knows.
  auto unknownTag = [] {
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0, 1, _M("x"), TYPE_FLOAT, 0, 0, 0xC0000099u, 1.0, p_end, p_end);
  };
  // p_vals appears with no list given before it.
  auto valsWithoutList = [] {
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0, 1, _M("x"), TYPE_INT, 0, 0, p_vals, 1, p_end, p_end);
  };
  // A colour swatch interface is declared on a float parameter.
  auto swatchOnANumber = [] {
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0, 1, _M("x"), TYPE_FLOAT, 0, 0, p_ui, TYPE_COLORSWATCH, 1000,
                      p_end, p_end);
  };
  // Two entries share id 1.
  auto duplicateId = [] {
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0, 1, _M("x"), TYPE_FLOAT, 0, 0, p_end, 1, _M("y"), TYPE_FLOAT, 0,
                      0, p_end, p_end);
  };
  // An entry that lost a double. In the 32-bit build the parse reads the next integers as that
  // double and then a name where a tag belongs; in the 64-bit build doubles travel apart from
  // integers, so every later double is read one place early. Each list below goes wrong in both
  // builds before the parse runs out of the values it was given.
  // The spinner's step is missing: in the 64-bit build y's default becomes 0, its range 10 to 0.5.
  auto stepMissing = [] {
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0,
                      1, _M("x"), TYPE_FLOAT, 0, 0, p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, 1001, 1002, p_end,
                      2, _M("y"), TYPE_FLOAT, 0, 0, p_default, 5.0, p_range, 0.0, 10.0,
                        p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, 1003, 1004, 0.5, p_end,
                      p_end);
  };
  // The range's high bound is missing: in the 64-bit build x's range becomes 1 to 2 around a default of 5.
  auto rangeHighMissing = [] {
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0,
                      1, _M("x"), TYPE_FLOAT, 0, 0, p_default, 5.0, p_range, 1.0, p_end,
                      2, _M("y"), TYPE_FLOAT, 0, 0, p_default, 2.0, p_range, 0.0, 10.0, p_end,
                      p_end);
  };
  // What a parse can yield from values that are each well formed but do not fit together.
  auto rangeReversed = [] {
    // Low bound above high bound.
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0, 1, _M("x"), TYPE_FLOAT, 0, 0, p_range, 10.0, 2.0, p_end, p_end);
  };
  auto defaultOutsideRange = [] {
    // The default 1.5 lies outside the range 0 to 1.
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0, 1, _M("x"), TYPE_FLOAT, 0, 0, p_range, 0.0, 1.0, p_default,
                      1.5, p_end, p_end);
  };
  auto defaultNotAFloat = [] {
    // 1e300 does not fit in a float.
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0, 1, _M("x"), TYPE_FLOAT, 0, 0, p_default, 1e300, p_end, p_end);
  };
  auto listDefaultNoChoice = [] {
    // Default index 2 in a two-item list, whose valid indices are 0 and 1.
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0, 1, _M("x"), TYPE_INT, 0, 0, p_default, 2, p_ui,
                      TYPE_INT_COMBOBOX, 1000, 2, 300, 301, p_end, p_end);
  };
  auto listDefaultNotAValue = [] {
    // With values 10 and 20, a default of 1 matches no value.
    ParamBlockDesc2 d(7, _M("Broken"), 0, nullptr, 0, 1, _M("x"), TYPE_INT, 0, 0, p_ui, TYPE_INT_COMBOBOX, 1000, 2,
                      300, 301, p_vals, 10, 20, p_default, 1, p_end, p_end);
  };
  // ADD_FAILURE runs only if construction returned; an exception other than invalid_argument
  // escapes the loop and fails the test as a whole.
  for (auto& broken : std::vector<std::function<void()>>{
           unknownTag, valsWithoutList, swatchOnANumber, duplicateId, stepMissing, rangeHighMissing, rangeReversed,
           defaultOutsideRange, defaultNotAFloat, listDefaultNoChoice, listDefaultNotAValue}) {
    try {
      broken();
      ADD_FAILURE() << "accepted a broken description";
    } catch (const std::invalid_argument& e) {
      // The message must quote the block's name, so the error shows which description was refused.
      EXPECT_NE(std::string(e.what()).find("\"Broken\""), std::string::npos) << e.what();
    }
  }
}

// The checks take what fits: a float default on its range's bounds as the block stores them, and
// a list's default given by value or, without values, by index.
TEST(BrokenDescription, AWellFormedEntryOnEveryBoundaryIsRead) {
  // Entries sit on their bounds: low and high equal a bound, with the range written before or
  // after the default; point has equal bounds; byValue defaults to the value 20; byIndex defaults
  // to index 1, the last of two items.
  ParamBlockDesc2 d(8, _M("Edges"), 0, nullptr, 0,
                    1, _M("low"), TYPE_FLOAT, 0, 0, p_default, 0.1, p_range, 0.1, 0.3, p_end,
                    2, _M("high"), TYPE_FLOAT, 0, 0, p_range, 0.1, 0.3, p_default, 0.3, p_end,
                    3, _M("point"), TYPE_FLOAT, 0, 0, p_default, 7.0, p_range, 7.0, 7.0, p_end,
                    4, _M("byValue"), TYPE_INT, 0, 0, p_ui, TYPE_INT_COMBOBOX, 1000, 2, 300, 301, p_vals, 10, 20,
                      p_default, 20, p_end,
                    5, _M("byIndex"), TYPE_INT, 0, 0, p_default, 1, p_ui, TYPE_INT_COMBOBOX, 1001, 2, 300, 301, p_end,
                    p_end);
  EXPECT_EQ(d.Count(), 5);
  // The default is stored as a float, so 0.3 reads back as 0.3f, not the double.
  EXPECT_EQ(d.GetParamDefByID(2)->defFloat, 0.3f);
  EXPECT_EQ(d.GetParamDefByID(4)->defInt, 20);
}

}  // namespace
