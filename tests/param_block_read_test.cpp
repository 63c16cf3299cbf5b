// The parameter block's typed reads and sets by id: the id, the type and the element index must
// all match, or a read gives the type's zero and a set stores nothing and tells no one.
#include "plugin_fixture.h"

namespace {

class CountingDependent : public ReferenceMaker {
 public:
  RefResult OnParamChanged(const Interval&, RefTargetHandle, PartID&, RefMessage) override {
    ++changes;
    return REF_SUCCEED;
  }
  int changes = 0;
};

class TypedAccess : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    pb = control->paramBlock;
  }
  IParamBlock2* pb = nullptr;
};

TEST_F(TypedAccess, ReadsGiveTheValueOnlyForTheIdTypeAndFirstElement) {
  ASSERT_TRUE(pb->SetValue(ParamFilm, 0, 12));
  ASSERT_TRUE(pb->SetValue(ParamSilverRetention, 0, 37.5f));
  ASSERT_TRUE(pb->SetValue(ParamWhiteBalance, 0, Color(0.25f, 0.5f, 0.75f)));
  EXPECT_EQ(pb->GetInt(ParamFilm), 12);
  EXPECT_EQ(pb->GetFloat(ParamSilverRetention), 37.5f);
  EXPECT_EQ(pb->GetColor(ParamWhiteBalance).g, 0.5f);

  // Another type, another element, and ids the block lacks: below, between and past its ids, and
  // the largest (ParamID is 16 bits).
  EXPECT_EQ(pb->GetFloat(ParamFilm), 0.0f);
  EXPECT_EQ(pb->GetInt(ParamSilverRetention), 0);
  EXPECT_EQ(pb->GetColor(ParamFilm).r, 0.0f);
  EXPECT_EQ(pb->GetINode(ParamFilm), nullptr);
  EXPECT_EQ(pb->GetInt(ParamFilm, 0, 1), 0);
  EXPECT_EQ(pb->GetFloat(ParamSilverRetention, 0, -1), 0.0f);
  for (ParamID id : {ParamID(0), ParamID(4), ParamID(49), ParamID(58), ParamID(1000), ParamID(-1)}) {
    EXPECT_EQ(pb->GetInt(id), 0) << id;
    EXPECT_EQ(pb->GetFloat(id), 0.0f) << id;
    EXPECT_EQ(pb->GetINode(id), nullptr) << id;
  }
}

TEST_F(TypedAccess, SetsThatDoNotMatchStoreNothingAndTellNoOne) {
  CountingDependent dependent;
  pb->AddDependent(&dependent);
  ASSERT_TRUE(pb->SetValue(ParamFilm, 0, 3));
  const int told = dependent.changes;
  EXPECT_GT(told, 0);

  EXPECT_FALSE(pb->SetValue(ParamFilm, 0, 2.0f));      // a float into an integer
  EXPECT_FALSE(pb->SetValue(ParamEv, 0, 7));           // an integer into a float
  EXPECT_FALSE(pb->SetValue(ParamFilm, 0, 9, 1));      // the second element
  EXPECT_FALSE(pb->SetValue(ParamID(58), 0, 9));       // an id the block lacks
  EXPECT_FALSE(pb->SetValue(ParamID(-1), 0, 1.0f));
  EXPECT_EQ(dependent.changes, told);
  EXPECT_EQ(pb->GetInt(ParamFilm), 3);
  pb->RemoveDependent(&dependent);
}

}  // namespace
