#include "host/core_interface.h"

#include <vector>

namespace {

Interface& Core() {
  static auto* core = new Interface();  // outlives every module
  return *core;
}

std::map<Interface_ID, FPInterface*>& Published() {
  static auto* published = new std::map<Interface_ID, FPInterface*>();
  return *published;
}

int frameRate = 30;

constexpr int kStockShaderDirectory = 29;

std::vector<void (*)()>& ResetSteps() {
  static auto* steps = new std::vector<void (*)()>();
  return *steps;
}

}  // namespace

const MCHAR* Interface::GetDir(int which) const {
  auto it = dirs_.find(which);
  // An unknown id gives an empty string literal rather than null.
  return it == dirs_.end() ? _M("") : it->second.data();
}

void Interface::SetDir(int which, const MSTR& path) { dirs_[which] = path; }

Interface* GetCOREInterface() { return &Core(); }

FPInterface* GetCOREInterface(Interface_ID id) {
  auto it = Published().find(id);
  return it == Published().end() ? nullptr : it->second;
}

int GetFrameRate() { return frameRate; }

void SetFrameRate(int framesPerSecond) { frameRate = framesPerSecond; }

void RegisterCOREInterface(Interface_ID id, FPInterface* fpi) {
  if (fpi)
    Published()[id] = fpi;
  else
    Published().erase(id);
}

void ResetStandInHost() {
  Core().SetTime(0);
  Core().SetDir(kStockShaderDirectory, MSTR(_M("C:\\Program Files\\Host\\maps\\")));
  frameRate = 30;
  // Published interfaces are cleared before the added steps run, so a step can publish its own
  // interfaces again.
  Published().clear();
  for (auto step : ResetSteps()) step();
}

void AddStandInHostResetStep(void (*step)()) {
  ResetSteps().push_back(step);
  step();
}

namespace {
// The host starts in its starting state.
const bool hostReady = (ResetStandInHost(), true);
}  // namespace
