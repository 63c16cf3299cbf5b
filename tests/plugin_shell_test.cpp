// The module's exports, entry routine and class descriptor, as the host sees them.
#include <new>
#include <stdexcept>
#include <vector>

#include "exposure/vertex_normals_control.h"
#include "host/max_heap.h"
#include "loader/dynamic_library.h"
#include "plugin_fixture.h"

namespace {

std::string Narrow(const MCHAR* s) { return ToNarrow(s); }

TEST(PluginShell, ExportsAnswerAsTheHostExpects) {
  PluginModule& m = PluginEnvironment::Module();
  EXPECT_EQ(Narrow(m.Description()), "Velkar Exposure Control for VRAY");
  EXPECT_EQ(m.NumberClasses(), 1);
#ifdef VELKAR_NARROW_HOST_STRINGS
  EXPECT_EQ(m.Version(), 0x36B02600u);
#else
  EXPECT_EQ(m.Version(), 0x3A982800u);
#endif
  // The module's one static descriptor: the same object on every call, the control's class, and
  // the handle the module was loaded with.
  ClassDesc* first = m.ClassDescAt(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m.ClassDescAt(0), first);
  EXPECT_EQ(first->ClassID(), kExposureCtrlClassId);
  EXPECT_EQ(first->DescriptorModuleHandle(), m.Handle());
  for (int index : {1, -1, 2, 1000}) EXPECT_EQ(m.ClassDescAt(index), nullptr) << index;
}

TEST(PluginShell, HostStringsHaveTheBuildsCharacterWidth) {
#ifdef VELKAR_NARROW_HOST_STRINGS
  static_assert(sizeof(MCHAR) == 1);
#else
  static_assert(sizeof(MCHAR) == sizeof(wchar_t));
#endif
  const MCHAR* name = PluginEnvironment::Module().ClassDescAt(0)->DescriptorDisplayName();
  EXPECT_EQ(std::basic_string<MCHAR>(name), std::basic_string<MCHAR>(_M("Velkar Exposure Control (V-Ray)")));
}

TEST(PluginShell, DescriptorAnswers) {
  ClassDesc* cd = PluginEnvironment::Module().ClassDescAt(0);
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->DescriptorIsPublic(), 1);
  EXPECT_EQ(Narrow(cd->DescriptorDisplayName()), "Velkar Exposure Control (V-Ray)");
  EXPECT_EQ(cd->SuperClassID(), 0x1180u);
  EXPECT_EQ(cd->ClassID(), Class_ID(0x5b7320b6, 0x554ac513));
  EXPECT_EQ(Narrow(cd->DescriptorCategory()), "VRay");
  EXPECT_EQ(Narrow(cd->DescriptorInternalName()), "velkarexposurectrl");
  EXPECT_EQ(cd->DescriptorModuleHandle(), PluginEnvironment::Module().Handle());
}

// The entry routine of the program's copy of the plug-in and, where the stand-in loader calls it,
// the loaded module's: only the process attach stores the handle that the descriptor hands out.
// The Windows loader enters the DLL itself, which exports no entry routine.
TEST(PluginShell, EntryRoutineStoresTheHandleOnlyOnProcessAttach) {
  PluginModule& m = PluginEnvironment::Module();
  struct Shell {
    const char* what;
    PluginModule::DllMainFn entry;
    ClassDesc* descriptor;
  };
  std::vector<Shell> shells = {{"the program's copy", &DllMain, &exposureCtrlDesc}};
#ifdef _WIN32
  EXPECT_EQ(m.EntryRoutine(), nullptr);
#else
  ASSERT_NE(m.EntryRoutine(), nullptr);
  shells.push_back({"the loaded module", m.EntryRoutine(), m.ClassDescAt(0)});
#endif
  HINSTANCE loaded = m.Handle();
  auto* other = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x1234));
  for (const Shell& shell : shells) {
    SCOPED_TRACE(shell.what);
    for (DWORD reason : {DLL_PROCESS_DETACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH}) {
      EXPECT_EQ(shell.entry(other, reason, nullptr), TRUE) << reason;
      EXPECT_EQ(shell.descriptor->DescriptorModuleHandle(), loaded) << reason;
    }
    EXPECT_EQ(shell.entry(other, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(shell.descriptor->DescriptorModuleHandle(), other);
    shell.entry(loaded, DLL_PROCESS_ATTACH, nullptr);
  }
}

// Besides the host's four, the module exports one constructor, for hosts and tools that read its
// export table: called as the target calls a constructor, it makes a control with the defaults of
// its kind (smoothing up to 30 degrees, explicit normals kept).
TEST(PluginShell, TheExportedConstructorMakesAVertexNormalsControl) {
  using Constructor = void(VELKAR_THISCALL*)(VertexNormalsControl*);
  auto construct = reinterpret_cast<Constructor>(
      dynlib::Symbol(PluginEnvironment::Module().Handle(), "_ZN20VertexNormalsControlC1Ev"));
  ASSERT_NE(construct, nullptr);
  alignas(VertexNormalsControl) unsigned char storage[sizeof(VertexNormalsControl)];
  std::memset(storage, 0xA5, sizeof storage);
  auto* made = reinterpret_cast<VertexNormalsControl*>(storage);
  construct(made);
  EXPECT_EQ(made->smoothingAngle, 30.0f);
  // Read as its byte: the storage's fill is no value of a bool.
  EXPECT_EQ(reinterpret_cast<const unsigned char&>(made->keepExplicitNormals), 1);
}

class Creation : public HostTest {};

TEST_F(Creation, CreatesAFullyConstructedControlWhateverTheArgument) {
  for (BOOL loading : {FALSE, TRUE}) {
    ControlPtr c(static_cast<ExposureCtrl*>(exposureCtrlDesc.CreateExposureCtrl(loading)));
    ASSERT_TRUE(c);
    EXPECT_NE(c->paramBlock, nullptr);
    EXPECT_EQ(c->ClassID(), exposureCtrlDesc.ClassID());
    EXPECT_EQ(c->SuperClassID(), exposureCtrlDesc.SuperClassID());
    EXPECT_EQ(c->filmCurves[70].name, "Sony DXC 9000 BW");
  }
}

TEST_F(Creation, NoStorageFromTheHostHeapGivesNullAndConstructsNothing) {
  const auto before = HostHeapCounters();
  const auto registrations = StandInRTShaderManager().calls.size();
  HostHeapFailAllocations(0, 1);
  EXPECT_EQ(exposureCtrlDesc.CreateExposureCtrl(FALSE), nullptr);
  HostHeapFailAllocations(0, 0);
  EXPECT_EQ(HostHeapCounters().allocations, before.allocations);
  EXPECT_EQ(StandInRTShaderManager().calls.size(), registrations);
}

// Each host-heap allocation a creation makes, refused in turn: the control's own storage gives
// null; any later one is an allocation failure that reaches the host with every byte given back
// and nothing registered. A control is never handed out without its block.
TEST_F(Creation, EveryRefusalOfTheHostHeapFailsTheCreation) {
  ClassDesc* cd = PluginEnvironment::Module().ClassDescAt(0);
  const long perCreation = [&] {
    const auto before = HostHeapCounters().allocations;
    ControlPtr c(static_cast<ExposureCtrl*>(cd->CreateExposureCtrl(FALSE)));
    return HostHeapCounters().allocations - before;
  }();
  ASSERT_GE(perCreation, 2);  // the control, then its block
  StandInRTShaderManager().calls.clear();
  for (int skip = 0; skip < perCreation; ++skip) {
    const auto before = HostHeapCounters();
    HostHeapFailAllocations(skip, 1);
    void* made = nullptr;
    bool refused = false;
    try {
      made = cd->CreateExposureCtrl(FALSE);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    HostHeapFailAllocations(0, 0);
    EXPECT_EQ(made, nullptr) << "allocation " << skip;
    EXPECT_EQ(refused, skip > 0) << "allocation " << skip;
    if (made) static_cast<ExposureCtrl*>(made)->DeleteThis();
    const auto after = HostHeapCounters();
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees) << "allocation " << skip;
    EXPECT_TRUE(StandInRTShaderManager().calls.empty()) << "allocation " << skip;
  }
}

TEST_F(Creation, AThrowingConstructionGivesTheStorageBackAndPassesTheException) {
  SetMakeAutoParamBlocksHook([](ReferenceMaker*) { throw std::runtime_error("host failure"); });
  const auto before = HostHeapCounters();
  EXPECT_THROW(exposureCtrlDesc.CreateExposureCtrl(FALSE), std::runtime_error);
  SetMakeAutoParamBlocksHook(nullptr);
  const auto after = HostHeapCounters();
  EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
  EXPECT_TRUE(StandInRTShaderManager().calls.empty());
}

}  // namespace
