// The benchmarks run with the plug-in loaded as the host loads it, so that its module handle (and
// with it its resources) is in place, as in a render.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_common.h"
#include "host/core_interface.h"
#include "loader/module_loader.h"

namespace velkar_bench {
namespace {
ClassDesc* moduleDescriptor = nullptr;
}  // namespace
ClassDesc* ModuleDescriptor() { return moduleDescriptor; }
}  // namespace velkar_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ResetStandInHost();
  std::string error;
  auto module = PluginModule::Load(VELKAR_MODULE_PATH, &error);
  if (!module) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
    return 1;
  }
  velkar_bench::moduleDescriptor = module->ClassDescAt(0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
