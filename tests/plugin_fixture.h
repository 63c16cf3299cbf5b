// Shared set-up for suites that drive the plug-in as the host does. The program carries the
// plug-in's code, the objects the module is linked from, and looks into that copy (its classes,
// its descriptor, its state); the module itself is loaded through the stand-in loader once per
// program, for what only the module can answer (its exports, the descriptor it hands out, its
// handle and resources). The copy's entry routine is handed the loaded module's handle, so that
// the copy's descriptor builds its rollout from the module's resources. Every test starts from the
// stand-in host's starting state.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "exposure/exposure_ctrl.h"
#include "host/core_interface.h"
#include "loader/module_loader.h"

class PluginEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    module_ = PluginModule::Load(VELKAR_MODULE_PATH, &error);
    ASSERT_TRUE(module_) << error;
    DllMain(module_->Handle(), DLL_PROCESS_ATTACH, nullptr);
  }
  void TearDown() override {
    if (module_) DllMain(module_->Handle(), DLL_PROCESS_DETACH, nullptr);
    module_.reset();
  }
  static PluginModule& Module() { return *module_; }

 private:
  static inline std::unique_ptr<PluginModule> module_;
};

inline ::testing::Environment* const kPluginEnvironment =
    ::testing::AddGlobalTestEnvironment(new PluginEnvironment());

struct ControlDeleter {
  void operator()(ExposureCtrl* c) const { if (c) c->DeleteThis(); }
};
using ControlPtr = std::unique_ptr<ExposureCtrl, ControlDeleter>;

inline ControlPtr NewControl() {
  return ControlPtr(static_cast<ExposureCtrl*>(exposureCtrlDesc.CreateExposureCtrl(FALSE)));
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetStandInHost(); }
  void TearDown() override { ResetStandInHost(); }
};

// A host test with a fresh control, given back before the host is reset.
class ControlTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    control = NewControl();
  }
  void TearDown() override {
    control.reset();
    HostTest::TearDown();
  }
  ControlPtr control;
};

// The member-function convention of the target, for a test that calls a member through a table
// entry or an export by hand: on 32-bit Windows `this` travels in ECX, elsewhere as the first
// argument.
#if defined(_WIN32) && !defined(_WIN64)
#define VELKAR_THISCALL __attribute__((thiscall))
#else
#define VELKAR_THISCALL
#endif

inline std::uint32_t FloatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Single-precision results are bit-exact in the 64-bit build; the 32-bit build keeps wider
// intermediates, so there the last bits may differ.
#if defined(__x86_64__)
#define EXPECT_FLOAT_BITS(expected, actual) EXPECT_EQ(FloatBits(expected), FloatBits(actual)) << (actual)
#else
#define EXPECT_FLOAT_BITS(expected, actual) EXPECT_NEAR((expected), (actual), std::fabs(expected) * 4e-7f)
#endif
