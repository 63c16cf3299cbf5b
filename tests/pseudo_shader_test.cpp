// The pseudo tone-operator shader that the viewport asks an exposure control for.
#include <string>
#include <vector>

#include "host/max_strings.h"
#include "host/shader_managers.h"
#include "plugin_fixture.h"

namespace {

// Path of the shader file under the shader directory; DirectoryPathIsJoinedWithoutAddingASeparator
// shows it is appended to that directory exactly as it is.
const std::string kShaderFile = "NVIDIA\\shaders_standard\\metaSL\\XMSL\\max_ToneOpPseudo.xmsl";

class PseudoShaderTest : public HostTest {
 protected:
  // Recording creator: each create and release goes into its calls list in order, and the tests
  // read that list.
  static RecordingShaderManagerCreator& Creator() { return StandInShaderManagerCreator(); }
  static BaseInterface* Request(ExposureCtrl& c) { return c.GetInterface(kPseudoShaderInterfaceId); }
  // Each create call records an owner, and the tests compare it with the control seen as a
  // ReferenceTarget.
  static ReferenceTarget* Owner(const ControlPtr& c) { return static_cast<ReferenceTarget*>(c.get()); }
  static BaseInterface* Made(const ShaderCreatorCall& call) { return call.shader; }
};

TEST_F(PseudoShaderTest, FirstRequestMakesTheShaderLaterRequestsReuseIt) {
  ControlPtr c = NewControl();
  EXPECT_TRUE(Creator().calls.empty()) << "a control that is not asked makes no shader";

  BaseInterface* shader = Request(*c);
  ASSERT_EQ(Creator().calls.size(), 1u);
  const ShaderCreatorCall& call = Creator().calls[0];
  EXPECT_TRUE(call.create);
  EXPECT_EQ(call.type, 0);
  EXPECT_EQ(call.name, "max_ToneOpPseudo");
  // The directory this fixture starts with already ends in a backslash, so the expected path is
  // that directory followed directly by kShaderFile.
  EXPECT_EQ(call.path, "C:\\Program Files\\Host\\maps\\" + kShaderFile);
  EXPECT_EQ(call.owner, Owner(c));
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader, Made(call));

  // A second request and GetPseudoShader both return the stored shader without asking the creator
  // again, so the call count stays at 1.
  EXPECT_EQ(Request(*c), shader);
  EXPECT_EQ(c->GetPseudoShader(), shader);
  EXPECT_EQ(Creator().calls.size(), 1u);
}

TEST_F(PseudoShaderTest, DirectoryPathIsJoinedWithoutAddingASeparator) {
  const struct {
    const char* dir;
    std::string path;
  } cases[] = {
      {"C:\\maps\\", "C:\\maps\\" + kShaderFile},
      {"C:\\maps", "C:\\maps" + kShaderFile},
      {"", kShaderFile},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.dir);
    GetCOREInterface()->SetDir(kShaderDirectoryId, ToHostString(std::string(k.dir)));
    // Cleared on each pass so that calls[0] is the create made for this case's control.
    Creator().calls.clear();
    ControlPtr c = NewControl();
    ASSERT_NE(Request(*c), nullptr);
    ASSERT_EQ(Creator().calls.size(), 1u);
    EXPECT_EQ(Creator().calls[0].path, k.path);
  }
}

TEST_F(PseudoShaderTest, OtherIdsGoToTheBaseAndMakeNoShader) {
  // Every id here must get the same answer as ToneOperator::GetInterface, which is null; that
  // includes the creator's own id and a default-built id, and none of them may make a shader.
  const Interface_ID ids[] = {
      Interface_ID(0x3fc568b8, 0),          Interface_ID(0, 0x0eea1adf),
      Interface_ID(0x0eea1adf, 0x3fc568b8), Interface_ID(0x3fc568b8, 0x0eea1ade),
      kShaderManagerCreatorInterfaceId,     Interface_ID(),
  };
  ControlPtr c = NewControl();
  for (const Interface_ID& id : ids) {
    SCOPED_TRACE(::testing::Message() << std::hex << id.PartA() << ", " << id.PartB());
    EXPECT_EQ(c->GetInterface(id), c->ToneOperator::GetInterface(id));
    EXPECT_EQ(c->GetInterface(id), nullptr);
  }
  EXPECT_TRUE(Creator().calls.empty());
  EXPECT_EQ(c->pseudoShaderHandle, nullptr);
}

TEST_F(PseudoShaderTest, WithoutACreatorNothingIsStoredAndALaterRequestTriesAgain) {
  // With no creator registered, the failed request stores nothing, so re-registering at the next
  // step lets the same control make its shader on a later request.
  RegisterCOREInterface(kShaderManagerCreatorInterfaceId, nullptr);
  ControlPtr c = NewControl();
  EXPECT_EQ(Request(*c), nullptr);
  EXPECT_EQ(c->pseudoShaderHandle, nullptr);

  RegisterCOREInterface(kShaderManagerCreatorInterfaceId, &Creator());
  BaseInterface* shader = Request(*c);
  ASSERT_NE(shader, nullptr);
  ASSERT_EQ(Creator().calls.size(), 1u);
  EXPECT_EQ(shader, Made(Creator().calls[0]));
}

TEST_F(PseudoShaderTest, InterfaceOfAnotherTypeUnderTheCreatorIdIsNoCreator) {
  class NotACreator : public FPInterface {} other;
  // Something registered under the creator id that is not a creator yields null and gets no call;
  // the registration is set back to null before `other` goes out of scope.
  RegisterCOREInterface(kShaderManagerCreatorInterfaceId, &other);
  {
    ControlPtr c = NewControl();
    EXPECT_EQ(Request(*c), nullptr);
    EXPECT_EQ(c->pseudoShaderHandle, nullptr);
  }
  EXPECT_TRUE(Creator().calls.empty());
  RegisterCOREInterface(kShaderManagerCreatorInterfaceId, nullptr);
}

TEST_F(PseudoShaderTest, CreatorThatMakesNothingLeavesTheHandleNullUntilItDoes) {
  // A null result is never stored, so each request asks again: two failing requests make 2 calls,
  // and the third request succeeds as call 3, which is calls[2].
  Creator().makeNothing = true;
  ControlPtr c = NewControl();
  EXPECT_EQ(Request(*c), nullptr);
  EXPECT_EQ(Request(*c), nullptr);
  EXPECT_EQ(c->pseudoShaderHandle, nullptr);
  EXPECT_EQ(Creator().calls.size(), 2u) << "each request asks the creator again";

  Creator().makeNothing = false;
  BaseInterface* shader = Request(*c);
  ASSERT_NE(shader, nullptr);
  ASSERT_EQ(Creator().calls.size(), 3u);
  EXPECT_EQ(shader, Made(Creator().calls[2]));
}

TEST_F(PseudoShaderTest, EachControlOwnsAndReleasesItsOwnShader) {
  const int before = Creator().Outstanding();
  ControlPtr a = NewControl();
  ControlPtr b = NewControl();
  BaseInterface* shaderA = Request(*a);
  BaseInterface* shaderB = Request(*b);
  ASSERT_NE(shaderA, nullptr);
  ASSERT_NE(shaderB, nullptr);
  EXPECT_NE(shaderA, shaderB);
  ASSERT_EQ(Creator().calls.size(), 2u);
  EXPECT_EQ(Creator().calls[0].owner, Owner(a));
  EXPECT_EQ(Creator().calls[1].owner, Owner(b));
  EXPECT_EQ(Creator().Outstanding(), before + 2);

  // Counts the release entries, those with create false, that name this shader.
  auto releasesOf = [](BaseInterface* shader) {
    int n = 0;
    for (const auto& call : Creator().calls) n += !call.create && Made(call) == shader;
    return n;
  };
  // Each reset releases only that control's shader. Outstanding goes from before+2 to before+1 and
  // then back to before, giving 4 calls: two creates and two releases.
  a.reset();
  EXPECT_EQ(releasesOf(shaderA), 1);
  EXPECT_EQ(releasesOf(shaderB), 0);
  EXPECT_EQ(Creator().Outstanding(), before + 1);
  b.reset();
  EXPECT_EQ(releasesOf(shaderA), 1);
  EXPECT_EQ(releasesOf(shaderB), 1);
  EXPECT_EQ(Creator().calls.size(), 4u);
  EXPECT_EQ(Creator().Outstanding(), before);
}

}  // namespace
