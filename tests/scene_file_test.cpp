// Saving an exposure control with the scene and loading it back, and the refusal of damaged files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "host/max_heap.h"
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

// A control that fails to construct while the scene loads: the exception leaves the plug-in's
// constructor (in the plug-in module), unwinds through the host's scene loader (in the host's own
// module) and comes back as a refusal; the scene keeps what it held and nothing is left over.
TEST_F(SceneFile, AControlThatFailsToConstructRefusesTheScene) {
  Scene source;
  Fill(source);
  const std::vector<unsigned char> bytes = SaveSceneBytes(source);
  Scene target;
  INode* held = target.CreateNode(MSTR(_M("Held")), nullptr);
  const HostHeapStats before = HostHeapCounters();
  SetMakeAutoParamBlocksHook([](ReferenceMaker*) { throw std::runtime_error("no block for you"); });
  std::string error;
  EXPECT_FALSE(LoadSceneBytes(target, bytes, &error));
  SetMakeAutoParamBlocksHook(nullptr);
  EXPECT_NE(error.find("no block for you"), std::string::npos) << error;
  ASSERT_EQ(target.Nodes().size(), 1u);
  EXPECT_EQ(target.Nodes()[0], held);
  EXPECT_EQ(target.GetExposureControl(), nullptr);
  const HostHeapStats after = HostHeapCounters();
  EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
  EXPECT_TRUE(LoadSceneBytes(target, bytes, &error)) << error;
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

// A scene of many nodes (a large file loads node by node) grows its list by doubling, not a node
// at a time: that would copy the list once per node, quadratic in the scene's size.
TEST_F(SceneFile, AddingNodesMovesTheListOnlyLogarithmicallyOften) {
  Scene scene;
  constexpr int kNodes = 4096;
  int moves = 0;
  const INode* const* last = nullptr;
  for (int i = 0; i < kNodes; ++i) {
    scene.CreateNode(MSTR(_M("node")), nullptr);
    if (scene.Nodes().data() != last) ++moves, last = scene.Nodes().data();
  }
  EXPECT_LE(moves, 16);  // log2 of the count, and a few
}

// A folder of its own for each test that touches files, removed with what is left in it.
class SceneFolder {
 public:
  SceneFolder() {
    std::string pattern = ::testing::TempDir() + "velkar_scene_XXXXXX";
#ifdef _WIN32
    // The C runtime of Windows has no mkdtemp: a unique name, then the folder.
    path_ = _mktemp(pattern.data()) && mkdir(pattern.c_str()) == 0 ? pattern : "";
#else
    path_ = mkdtemp(pattern.data()) ? pattern : "";
#endif
  }
  ~SceneFolder() {
    for (const std::string& name : Names()) std::remove((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What is not a regular scene file is refused with a message, without hanging on a pipe, reading
// a device without end or letting a read error escape; the scene keeps what it held.
TEST_F(SceneFile, LoadingWhatIsNotASceneFileIsARefusalNeverAFailureOfTheHost) {
  SceneFolder folder;
  ASSERT_FALSE(folder.Path().empty());
#ifndef _WIN32  // a Windows file system holds no pipes
  const std::string fifo = folder / "scene.vxs";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif

  Scene target;
  INode* held = target.CreateNode(MSTR(_M("Held")), nullptr);
  struct Case {
    std::string path;
    const char* why;
  };
#ifdef _WIN32
  std::vector<Case> cases = {{folder.Path(), "folder"}};
#else
  std::vector<Case> cases = {{folder.Path(), "folder"}, {"/dev/zero", "device"}, {fifo, "pipe"}};
  // Readable as a regular file whose every read of its start fails.
  if (access("/proc/self/mem", R_OK) == 0) cases.push_back({"/proc/self/mem", "cannot read"});
#endif
  for (const Case& k : cases) {
    std::string error;
    EXPECT_FALSE(LoadScene(target, k.path, &error)) << k.path;
    EXPECT_NE(error.find(k.path), std::string::npos) << error;
    EXPECT_NE(error.find(k.why), std::string::npos) << error;
    ASSERT_EQ(target.Nodes().size(), 1u) << k.path;
    EXPECT_EQ(target.Nodes()[0], held);
  }
}

// What the process has read so far through read calls, or -1 where the system does not say.
long long BytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// A file far longer than its header says is refused after reading what the header states, not
// read to its end (the tail is a sparse hole, so it costs no disk).
TEST_F(SceneFile, NoMoreIsReadThanTheHeaderStates) {
  SceneFolder folder;
  Scene source;
  Fill(source);
  const std::vector<unsigned char> good = SaveSceneBytes(source);
  const std::string path = folder / "long.vxs";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
  }
  constexpr long long kTail = 64LL << 20;
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(good.size() + kTail)), 0);
  Scene target;
  std::string error;
  const long long before = BytesReadByProcess();
  EXPECT_FALSE(LoadScene(target, path, &error));
  const long long read = BytesReadByProcess() - before;
  EXPECT_NE(error.find("trailing bytes"), std::string::npos) << error;
  EXPECT_EQ(target.GetExposureControl(), nullptr);
  if (before >= 0) {
    EXPECT_LT(read, kTail / 16) << "bytes read";
  }
}

// Every save writes a file of its own: a user's file that happens to carry the name a save might
// have used is never touched, and nothing is left behind, also when the save fails.
TEST_F(SceneFile, SavingTouchesNoFileButTheTarget) {
  SceneFolder folder;
  Scene scene;
  Fill(scene);
  const std::string path = folder / "scene.vxs";
  std::ofstream(path + ".tmp") << "the user's own notes";
  std::string error;
  ASSERT_TRUE(SaveScene(scene, path, &error)) << error;
  ASSERT_TRUE(SaveScene(scene, path, &error)) << error;  // and over an existing scene
  EXPECT_EQ(ReadAll(path + ".tmp"), "the user's own notes");
  EXPECT_EQ(folder.Names(), (std::set<std::string>{"scene.vxs", "scene.vxs.tmp"}));
  Scene loaded;
  EXPECT_TRUE(LoadScene(loaded, path, &error)) << error;

  // A target that cannot be replaced: the save fails, says why, and leaves no partial file.
#ifdef _WIN32
  ASSERT_EQ(mkdir((folder / "taken").c_str()), 0);
#else
  ASSERT_EQ(mkdir((folder / "taken").c_str(), 0700), 0);
#endif
  EXPECT_FALSE(SaveScene(scene, folder / "taken", &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(folder.Names(), (std::set<std::string>{"scene.vxs", "scene.vxs.tmp", "taken"}));
  rmdir((folder / "taken").c_str());
  EXPECT_FALSE(SaveScene(scene, folder / "missing/scene.vxs", &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

// A save stages its bytes under a short name of its own in the target's folder, not under the
// target's name lengthened: the longest name the file system takes is saved and loaded like any
// other, and a name in the current folder is staged there.
TEST_F(SceneFile, AnyNameTheFileSystemTakesIsSaved) {
  SceneFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  Scene scene;
  Fill(scene);
#ifdef _WIN32
  // The narrow file functions take paths of _MAX_PATH - 1 characters: the longest name that fits.
  const std::size_t longest = std::min<std::size_t>(255, _MAX_PATH - 1 - (folder.Path().size() + 1));
#else
  const long nameMax = pathconf(folder.Path().c_str(), _PC_NAME_MAX);
  const std::size_t longest = nameMax > 0 ? static_cast<std::size_t>(nameMax) : 255;
#endif
  const std::string name = std::string(longest - 4, 'n') + ".vxs";
  std::string error;
  ASSERT_TRUE(SaveScene(scene, folder / name, &error)) << error;
  ASSERT_TRUE(SaveScene(scene, folder / name, &error)) << error;  // and over itself
  Scene loaded;
  ASSERT_TRUE(LoadScene(loaded, folder / name, &error)) << error;
  EXPECT_EQ(SaveSceneBytes(loaded), SaveSceneBytes(scene));
  EXPECT_EQ(folder.Names(), std::set<std::string>{name});
#ifndef _WIN32
  // One byte more is the file system's refusal, reported, and nothing is left of the attempt.
  EXPECT_FALSE(SaveScene(scene, folder / (name + "x"), &error));
  EXPECT_NE(error.find(std::strerror(ENAMETOOLONG)), std::string::npos) << error;
  EXPECT_EQ(folder.Names(), std::set<std::string>{name});
#endif

  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  const bool saved = SaveScene(scene, "here.vxs", &error);
  std::filesystem::current_path(before);
  EXPECT_TRUE(saved) << error;
  EXPECT_EQ(folder.Names(), (std::set<std::string>{name, "here.vxs"}));
}

// Savers racing on one path each succeed, the file left is one of the scenes, whole, and a load
// made while they save reads one of their scenes every time (on Windows a save's replacement
// holds the file for an instant, which a load must wait out as the saves do).
TEST_F(SceneFile, ConcurrentSavesLeaveOneWholeSceneAndLoadsReadOne) {
  SceneFolder folder;
  const std::string path = folder / "shared.vxs";
  constexpr int kSavers = 6;
  constexpr int kSaves = 40;
  // Scenes of different sizes, so that interleaved writes could not pass for one of them.
  std::vector<std::unique_ptr<Scene>> scenes;
  std::vector<std::vector<unsigned char>> expected;
  for (int s = 0; s < kSavers; ++s) {
    scenes.push_back(std::make_unique<Scene>());
    for (int n = 0; n <= s * 3; ++n)
      scenes.back()->CreateNode(MSTR(ToHostString("saver" + std::to_string(s) + "-node" + std::to_string(n))), nullptr);
    expected.push_back(SaveSceneBytes(*scenes.back()));
  }
  std::string error;
  ASSERT_TRUE(SaveScene(*scenes[0], path, &error)) << error;
  std::vector<std::vector<std::string>> saveFailures(kSavers);
  std::atomic<int> running{kSavers};
  std::vector<std::thread> savers;
  for (int s = 0; s < kSavers; ++s) {
    savers.emplace_back([&, s] {
      for (int k = 0; k < kSaves; ++k) {
        std::string why;
        if (!SaveScene(*scenes[s], path, &why)) saveFailures[s].push_back(why);
      }
      --running;
    });
  }
  // Loads on this thread alone (the stand-in host's heap counters are not shared between
  // threads), a moment apart: a file held open cannot be replaced on Windows, so loads back to back
  // would keep the saves waiting rather than load while they save.
  int loads = 0;
  std::vector<std::string> loadFailures;
  while (running > 0 || loads < 10) {
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Scene loaded;
    std::string why;
    if (!LoadScene(loaded, path, &why)) {
      loadFailures.push_back(why);
      continue;
    }
    const std::size_t nodes = loaded.Nodes().size();
    const bool whole = nodes % 3 == 1 && nodes / 3 < kSavers && SaveSceneBytes(loaded) == expected[nodes / 3];
    if (!whole) loadFailures.push_back("a load read " + std::to_string(nodes) + " nodes of no saver's scene");
  }
  for (std::thread& t : savers) t.join();
  for (int s = 1; s < kSavers; ++s) saveFailures[0].insert(saveFailures[0].end(), saveFailures[s].begin(), saveFailures[s].end());
  EXPECT_TRUE(saveFailures[0].empty()) << saveFailures[0].size() << " of " << kSavers * kSaves
                                       << " saves failed, the first: " << saveFailures[0].front();
  EXPECT_TRUE(loadFailures.empty()) << loadFailures.size() << " of " << loads << " loads failed, the first: "
                                    << loadFailures.front();
  const std::string saved = ReadAll(path);
  bool isOne = false;
  for (const auto& e : expected) isOne = isOne || saved == std::string(e.begin(), e.end());
  EXPECT_TRUE(isOne) << saved.size() << " bytes";
  Scene loaded;
  EXPECT_TRUE(LoadScene(loaded, path, &error)) << error;
  EXPECT_EQ(folder.Names(), std::set<std::string>{"shared.vxs"});
}

// The host heap refusing any of the storage a load needs is a refusal of the load: no control
// without its block, no exception out of the loader, and the scene as it was.
TEST_F(SceneFile, AnAllocationFailureWhileLoadingIsARefusal) {
  Scene source;
  Fill(source);
  const std::vector<unsigned char> good = SaveSceneBytes(source);
  const long perLoad = [&] {
    Scene scratch;
    const auto before = HostHeapCounters().allocations;
    std::string error;
    EXPECT_TRUE(LoadSceneBytes(scratch, good, &error)) << error;
    return HostHeapCounters().allocations - before;
  }();
  ASSERT_GT(perLoad, 2);
  for (long skip = 0; skip < perLoad; ++skip) {
    Scene target;
    INode* held = target.CreateNode(MSTR(_M("Held")), nullptr);
    const auto before = HostHeapCounters();
    HostHeapFailAllocations(static_cast<int>(skip), 1);
    std::string error;
    bool loaded = false;
    EXPECT_NO_THROW(loaded = LoadSceneBytes(target, good, &error)) << "allocation " << skip;
    HostHeapFailAllocations(0, 0);
    if (loaded) {
      auto* c = static_cast<ExposureCtrl*>(target.GetExposureControl());
      ASSERT_NE(c, nullptr);
      EXPECT_NE(c->paramBlock, nullptr);
      continue;
    }
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(target.Nodes().size(), 1u) << "allocation " << skip;
    EXPECT_EQ(target.Nodes()[0], held);
    EXPECT_EQ(target.GetExposureControl(), nullptr);
    const auto after = HostHeapCounters();
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees) << "allocation " << skip;
  }
}

}  // namespace
