// The exposure control object: starting members, references and blocks, passes, its name and its
// registration with the host's real-time shader manager.
#include "plugin_fixture.h"

namespace {

class Control : public HostTest {};

// At construction each channel multiplier is the white-balance multiplier of 1 over the divisor of
// 1500, so 1 / 1500. Only the real-time shader is registered, so its handle is set while the
// pseudo shader handle stays null.
TEST_F(Control, StartsWithTheConstructionValues) {
  ControlPtr c = NewControl();
  EXPECT_EQ(c->updating, 0);
  EXPECT_EQ(c->exposureDivisor, 1500.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->wbMultiplier[i], 1.0f);
    EXPECT_EQ(c->channelMultiplier[i], 1.0f / 1500.0f);
  }
  EXPECT_EQ(c->pseudoShaderHandle, nullptr);
  EXPECT_NE(c->rtShaderHandle, nullptr);
  EXPECT_TRUE(c->IsActive(0));
}

// Index and id are not checked against the count of one: 5, -1 and id 9 all return the block the
// control made. The control is that block's one dependent.
TEST_F(Control, EveryReferenceAndBlockLookupAnswersItsOneBlock) {
  ControlPtr c = NewControl();
  IParamBlock2* made = c->paramBlock;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(c->NumRefs(), 1);
  EXPECT_EQ(c->ParamBlockCount(), 1);
  for (int index : {0, 1, 5, -1}) {
    EXPECT_EQ(c->GetReference(index), made) << index;
    EXPECT_EQ(c->ParamBlockByIndex(index), made) << index;
  }
  for (BlockID id : {BlockID(1), BlockID(0), BlockID(9)}) EXPECT_EQ(c->ParamBlockById(id), made) << id;
  ASSERT_EQ(made->Dependents().size(), 1u);
  EXPECT_EQ(made->Dependents()[0], c.get());
}

// One slot answers every index and id, so setting index 2 changes what index 0 and id 1 return,
// and a null is stored as given.
TEST_F(Control, SetReferenceReplacesTheBlockForEveryIndex) {
  ControlPtr c = NewControl();
  IParamBlock2* original = c->paramBlock;
  IParamBlock2 other(&exposureCtrlBlockDesc);
  c->SetReference(2, &other);
  EXPECT_EQ(c->GetReference(0), &other);
  EXPECT_EQ(c->ParamBlockById(1), &other);
  c->SetReference(0, nullptr);
  EXPECT_EQ(c->GetReference(0), nullptr);
  c->SetReference(0, original);  // so that deleting the control drops the block it made
}

// Any pass number, negative included, gives 1 from both BeginPass and EndPass, and neither call
// touches the divisor or the updating count.
TEST_F(Control, PassesAlwaysSucceedAndChangeNothing) {
  ControlPtr c = NewControl();
  const float divisor = c->exposureDivisor;
  for (int pass : {0, 1, -7}) {
    EXPECT_EQ(c->BeginPass(pass, pass * 3), 1);
    EXPECT_EQ(c->EndPass(pass), 1);
  }
  EXPECT_EQ(c->exposureDivisor, divisor);
  EXPECT_EQ(c->updating, 0);
}

TEST_F(Control, DisplayNameIsTheClassName) {
  ControlPtr c = NewControl();
  EXPECT_EQ(c->DisplayName(), MSTR(exposureCtrlDesc.DescriptorDisplayName()));
}

// Switching on an already active control sends no REFMSG_CHANGE. The first switch off sends one, a
// repeat sends none, and the time argument has no effect on IsActive.
TEST_F(Control, TheOnOffSwitchNotifiesOnlyOnAChange) {
  ControlPtr c = NewControl();
  struct Listener : ReferenceMaker {
    int changes = 0;
    RefResult OnParamChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m) override {
      if (m == REFMSG_CHANGE) ++changes;
      return REF_SUCCEED;
    }
  } listener;
  c->AddDependent(&listener);
  c->SetActive(true, 0);
  EXPECT_EQ(listener.changes, 0);
  c->SetActive(false, 100);
  EXPECT_FALSE(c->IsActive(0));
  EXPECT_FALSE(c->IsActive(12345));
  EXPECT_EQ(listener.changes, 1);
  c->SetActive(false, 0);
  EXPECT_EQ(listener.changes, 1);
  // The listener is declared after the control, so it is destroyed first; removing it here keeps
  // the control from holding a dependent that no longer exists.
  c->RemoveDependent(&listener);
}

TEST_F(Control, RegistersOnceAndGivesTheSameHandleBackOnce) {
  auto& manager = StandInRTShaderManager();
  ExposureCtrl* raw;
  void* handle;
  {
    ControlPtr c = NewControl();
    raw = c.get();
    handle = c->rtShaderHandle;
    ASSERT_EQ(manager.calls.size(), 1u);
    EXPECT_TRUE(manager.calls[0].registration);
    EXPECT_EQ(manager.calls[0].owner, static_cast<ReferenceTarget*>(raw));
    EXPECT_EQ(manager.calls[0].handle, handle);
  }
  ASSERT_EQ(manager.calls.size(), 2u);
  EXPECT_FALSE(manager.calls[1].registration);
  EXPECT_EQ(manager.calls[1].handle, handle);
  EXPECT_EQ(manager.Outstanding(), 0);
}

TEST_F(Control, WithoutShaderManagersConstructionAndDestructionStillWork) {
  SetRTShaderManager(nullptr);
  RegisterCOREInterface(kShaderManagerCreatorInterfaceId, nullptr);
  ControlPtr c = NewControl();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rtShaderHandle, nullptr);
  c.reset();
  EXPECT_TRUE(StandInRTShaderManager().calls.empty());
  EXPECT_TRUE(StandInShaderManagerCreator().calls.empty());
}

TEST_F(Control, TheCreatorIsNotAskedToReleaseAShaderThatWasNeverMade) {
  NewControl().reset();
  EXPECT_TRUE(StandInShaderManagerCreator().calls.empty());
}

// The hook runs while construction makes the block and finds every curve name still empty. The
// names are set only afterwards, as curves 0 and 70 show.
TEST_F(Control, TheCurveRecordsExistEmptyWhenTheBlockIsMadeAndAreFilledAfter) {
  bool allEmpty = false;
  SetMakeAutoParamBlocksHook([&](ReferenceMaker* owner) {
    auto* c = static_cast<ExposureCtrl*>(owner);
    allEmpty = true;
    for (const FilmCurve& curve : c->filmCurves) allEmpty = allEmpty && curve.name.empty();
  });
  ControlPtr c = NewControl();
  SetMakeAutoParamBlocksHook(nullptr);
  EXPECT_TRUE(allEmpty);
  EXPECT_EQ(c->filmCurves[0].name, "Neutral");
  EXPECT_EQ(c->filmCurves[70].name, "Sony DXC 9000 BW");
}

}  // namespace
