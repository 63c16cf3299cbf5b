// Saving an exposure control with the scene and loading it back, and the refusal of damaged files.
#include <unistd.h>

#include <fstream>

#include "host/scene.h"
#include "plugin_fixture.h"

namespace {

class SceneFile : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    RegisterSceneObjectClass(kPhysicalCameraClassId, [] { return new SceneObject(kPhysicalCameraClassId); });
  }

  // A scene whose control holds a non-default value in every parameter, picked to catch any
  // rounding on the way (values that are not short decimals, a negative EV, a NaN-free colour).
  void Fill(Scene& scene) {
    camera = scene.CreateNode(MSTR(_M("VRayPhysicalCamera001")), new SceneObject(kPhysicalCameraClassId));
    scene.CreateNode(MSTR(_M("Box001")), nullptr);
    auto* c = static_cast<ExposureCtrl*>(exposureCtrlDesc.CreateExposureCtrl(FALSE));
    scene.SetExposureControl(c);
    IParamBlock2* pb = c->paramBlock;
    pb->SetValue(ParamMode, 0, int(ModeFromCamera));
    pb->SetValue(ParamCamNode, 0, camera);
    pb->SetValue(ParamEv, 0, -5.123456789f);
    pb->SetValue(ParamShutter, 0, 1.0f / 3.0f);
    pb->SetValue(ParamFNumber, 0, 1.4142135f);
    pb->SetValue(ParamIso, 0, 3200.0001f);
    pb->SetValue(ParamWbPreset, 0, int(WbCustom));
    pb->SetValue(ParamWhiteBalance, 0, Color(0.1f, 0.7f / 3.0f, 1e-7f));
    pb->SetValue(ParamTemperature, 0, 4321.5f);
    pb->SetValue(ParamFilm, 0, 70);
    pb->SetValue(ParamSilverRetention, 0, 33.333332f);
    c->SetActive(false, 0);
  }

  INode* camera = nullptr;
};

void ExpectSameParameters(IParamBlock2* a, IParamBlock2* b, const Scene& sa, const Scene& sb) {
  for (int i = 0; i < exposureCtrlBlockDesc.Count(); ++i) {
    const ParamDef& d = exposureCtrlBlockDesc.GetParamDef(i);
    SCOPED_TRACE(ToNarrow(d.int_name));
    switch (d.type) {
      case TYPE_INT: EXPECT_EQ(a->GetInt(d.id), b->GetInt(d.id)); break;
      case TYPE_FLOAT: EXPECT_EQ(FloatBits(a->GetFloat(d.id)), FloatBits(b->GetFloat(d.id))); break;
      case TYPE_POINT3:
        for (int k = 0; k < 3; ++k) EXPECT_EQ(FloatBits(a->GetColor(d.id)[k]), FloatBits(b->GetColor(d.id)[k]));
        break;
      case TYPE_INODE: EXPECT_EQ(sa.NodeIndex(a->GetINode(d.id)), sb.NodeIndex(b->GetINode(d.id))); break;
    }
  }
}

TEST_F(SceneFile, RoundTripKeepsEveryParameterBitForBit) {
  Scene saved;
  Fill(saved);
  std::vector<unsigned char> bytes = SaveSceneBytes(saved);

  Scene loaded;
  std::string error;
  ASSERT_TRUE(LoadSceneBytes(loaded, bytes, &error)) << error;
  auto* a = static_cast<ExposureCtrl*>(saved.GetExposureControl());
  auto* b = static_cast<ExposureCtrl*>(loaded.GetExposureControl());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->ClassID(), kExposureCtrlClassId);
  EXPECT_FALSE(b->IsActive(0));
  ASSERT_EQ(loaded.Nodes().size(), 2u);
  EXPECT_EQ(ToNarrow(loaded.Nodes()[0]->GetName()), "VRayPhysicalCamera001");
  EXPECT_EQ(b->paramBlock->GetINode(ParamCamNode), loaded.Nodes()[0]);
  ExpectSameParameters(a->paramBlock, b->paramBlock, saved, loaded);
  // The loaded block replaced the one the constructor made, and is the control's only reference.
  ASSERT_EQ(b->paramBlock->Dependents().size(), 1u);
  EXPECT_EQ(b->paramBlock->Dependents()[0], b);
  // Saving the loaded scene gives the same bytes.
  EXPECT_EQ(SaveSceneBytes(loaded), bytes);
}

TEST_F(SceneFile, RoundTripThroughAFile) {
  Scene saved;
  Fill(saved);
  std::string path = ::testing::TempDir() + "velkar_scene_roundtrip_" + std::to_string(getpid()) + ".vxs";
  std::string error;
  ASSERT_TRUE(SaveScene(saved, path, &error)) << error;
  Scene loaded;
  ASSERT_TRUE(LoadScene(loaded, path, &error)) << error;
  ExpectSameParameters(static_cast<ExposureCtrl*>(saved.GetExposureControl())->paramBlock,
                       static_cast<ExposureCtrl*>(loaded.GetExposureControl())->paramBlock, saved, loaded);
  std::remove(path.c_str());
  EXPECT_FALSE(LoadScene(loaded, path, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// A damaged file is refused with a message and the scene keeps what it held.
TEST_F(SceneFile, DamagedFilesAreRefusedAndLeaveTheSceneAsItWas) {
  Scene source;
  Fill(source);
  const std::vector<unsigned char> good = SaveSceneBytes(source);

  Scene target;
  auto* keep = static_cast<ExposureCtrl*>(exposureCtrlDesc.CreateExposureCtrl(FALSE));
  target.SetExposureControl(keep);
  keep->paramBlock->SetValue(ParamFilm, 0, 12);

  auto expectRefused = [&](const std::vector<unsigned char>& bytes, const char* what, const std::string& why) {
    std::string error;
    EXPECT_FALSE(LoadSceneBytes(target, bytes, &error)) << what;
    EXPECT_NE(error.find(why), std::string::npos) << what << ": " << error;
    EXPECT_EQ(target.GetExposureControl(), keep) << what;
    EXPECT_TRUE(target.Nodes().empty()) << what;
    EXPECT_EQ(keep->paramBlock->GetInt(ParamFilm), 12) << what;
  };

  for (std::size_t n = 0; n < good.size(); n += (n < 64 ? 1 : 7)) {
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    std::string error;
    EXPECT_FALSE(LoadSceneBytes(target, cut, &error)) << "truncated to " << n;
    EXPECT_EQ(target.GetExposureControl(), keep);
  }
  for (std::size_t at = 20; at < good.size(); at += 5) {
    std::vector<unsigned char> flipped = good;
    flipped[at] ^= 0x5A;
    expectRefused(flipped, "flipped byte", "damaged");
  }
  // Damage behind an intact checksum reaches the chunk reader itself: it must refuse or read a
  // consistent scene, never read past a chunk, and leave nothing half-loaded behind.
  for (std::size_t at = kSceneFileHeaderSize; at < good.size(); ++at) {
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      std::vector<unsigned char> damaged = good;
      damaged[at] ^= mask;
      std::uint32_t crc = SceneFileChecksum(damaged.data() + kSceneFileHeaderSize, damaged.size() - kSceneFileHeaderSize);
      std::memcpy(damaged.data() + 16, &crc, sizeof crc);
      Scene scratch;
      INode* held = scratch.CreateNode(MSTR(_M("Held")), nullptr);
      std::string error;
      if (!LoadSceneBytes(scratch, damaged, &error)) {
        ASSERT_EQ(scratch.Nodes().size(), 1u) << "damage at " << at;
        EXPECT_EQ(scratch.Nodes()[0], held);
        EXPECT_EQ(scratch.GetExposureControl(), nullptr);
      }
    }
  }
  std::vector<unsigned char> newer = good;
  newer[8] = static_cast<unsigned char>(kSceneFileVersion + 1);
  expectRefused(newer, "newer version", "newer");
  std::vector<unsigned char> notAScene = good;
  notAScene[0] = 'X';
  expectRefused(notAScene, "bad magic", "not a scene file");
  std::vector<unsigned char> trailing = good;
  trailing.push_back(0);
  expectRefused(trailing, "trailing byte", "truncated or has trailing");
}

}  // namespace
