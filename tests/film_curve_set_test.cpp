// The curve set inside a control, seen from outside through the process's allocator: the names'
// storage is given back in reverse record order, and an allocation failure while the curves are
// filled unwinds the whole construction. This program replaces the process's allocator, so it is
// a program of its own, and it does nothing under AddressSanitizer, which owns the allocator there.
// On Linux it replaces the global operator new and delete; on Windows, where each module's
// imports are bound to the DLL that exports them, it routes the C++ runtime DLL's own malloc and
// free, through which every operator new and delete of the process passes.
#include <cstdlib>
#include <new>
#include <vector>

#include "host/max_heap.h"
#include "plugin_fixture.h"
#ifdef _WIN32
#include "runtime_allocator.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELKAR_OWN_ALLOCATOR 0
#else
#define VELKAR_OWN_ALLOCATOR 1
#endif

namespace {
std::size_t failSize = 0;  // fail the next allocation of exactly this size (0: none)
bool recordFrees = false;
std::vector<void*>* freed = nullptr;
}  // namespace

#if VELKAR_OWN_ALLOCATOR && defined(_WIN32)
namespace {
RuntimeMalloc realMalloc = nullptr;
RuntimeFree realFree = nullptr;
// The runtime's operator new answers a null from malloc with std::bad_alloc.
void* TestMalloc(std::size_t size) {
  if (failSize != 0 && size == failSize) {
    failSize = 0;
    return nullptr;
  }
  return realMalloc(size);
}
void TestFree(void* p) {
  if (p && recordFrees && freed) {
    recordFrees = false;  // the vector's own growth must not record itself
    freed->push_back(p);
    recordFrees = true;
  }
  realFree(p);
}
const bool allocatorRouted = RouteRuntimeAllocator(TestMalloc, TestFree, &realMalloc, &realFree);
}  // namespace
#elif VELKAR_OWN_ALLOCATOR
void* operator new(std::size_t size) {
  if (failSize != 0 && size == failSize) {
    failSize = 0;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
namespace {
void Release(void* p) {
  if (p && recordFrees && freed) {
    recordFrees = false;  // the vector's own growth must not record itself
    freed->push_back(p);
    recordFrees = true;
  }
  std::free(p);
}
}  // namespace
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
#endif

namespace {

class CurveSet : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
#if !VELKAR_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer owns the allocator";
#elif defined(_WIN32)
    ASSERT_TRUE(allocatorRouted) << "the C++ runtime DLL's malloc and free could not be routed";
#endif
  }
};

TEST_F(CurveSet, RecordsAreDestroyedFromTheLastToTheFirst) {
  ControlPtr c = NewControl();
  std::vector<const void*> storage(kNumFilmCurves, nullptr);
  for (int k = 0; k < kNumFilmCurves; ++k)
    if (c->filmCurves[k].name.size() > 15) storage[k] = c->filmCurves[k].name.data();  // past the inline buffer

  std::vector<void*> frees;
  frees.reserve(100000);
  freed = &frees;
  recordFrees = true;
  c.reset();
  recordFrees = false;
  freed = nullptr;

  std::vector<int> order;
  for (void* p : frees)
    for (int k = 0; k < kNumFilmCurves; ++k)
      if (storage[k] == p) order.push_back(k);
  ASSERT_GT(order.size(), 20u);  // the names too long for the inline buffer
  for (std::size_t i = 1; i < order.size(); ++i) EXPECT_GT(order[i - 1], order[i]);
}

TEST_F(CurveSet, AnAllocationFailureWhileTheNamesAreFilledUnwindsTheConstruction) {
  const HostHeapStats before = HostHeapCounters();
  // Arm the failure once the block exists: the next name that needs storage of its own
  // ("Agfacolor Futura 100", curve 1) cannot get it.
  SetMakeAutoParamBlocksHook([](ReferenceMaker*) { failSize = sizeof("Agfacolor Futura 100"); });
  EXPECT_THROW(exposureCtrlDesc.CreateExposureCtrl(FALSE), std::bad_alloc);
  SetMakeAutoParamBlocksHook(nullptr);
  EXPECT_EQ(failSize, 0u) << "the failure was never reached";
  const HostHeapStats after = HostHeapCounters();
  // The control's storage and the block it had made both went back to the host heap.
  EXPECT_EQ(after.allocations - before.allocations, 2);
  EXPECT_EQ(after.frees - before.frees, 2);
  EXPECT_TRUE(StandInRTShaderManager().calls.empty());
  // The host can go on creating controls.
  ControlPtr c = NewControl();
  EXPECT_EQ(c->filmCurves[1].name, "Agfacolor Futura 100");
}

}  // namespace
