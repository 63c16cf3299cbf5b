#include "host/shader_managers.h"

#include <algorithm>

#include "host/core_interface.h"
#include "host/max_strings.h"

namespace {

struct RTHandle {
  ReferenceTarget* owner;
};

class StandInShader : public MaxSDK::Graphics::IShaderManager {};

IRTShaderManager* currentRTManager = nullptr;

}  // namespace

IRTShaderManager* IRTShaderManager::GetRTShaderManager() { return currentRTManager; }

void SetRTShaderManager(IRTShaderManager* manager) { currentRTManager = manager; }

RecordingRTShaderManager::~RecordingRTShaderManager() {
  // Frees only the handles never released; ReleaseOwner has already deleted the rest.
  for (void* h : live_) delete static_cast<RTHandle*>(h);
}

void* RecordingRTShaderManager::RegisterOwner(ReferenceTarget* owner) {
  void* handle = new RTHandle{owner};
  live_.push_back(handle);
  calls.push_back({true, owner, handle});
  return handle;
}

void RecordingRTShaderManager::ReleaseOwner(void* handle) {
  // Logged before the lookup, so a release of an unknown or already released handle still shows in
  // calls.
  calls.push_back({false, nullptr, handle});
  auto it = std::find(live_.begin(), live_.end(), handle);
  if (it == live_.end()) return;  // not ours (or already released): nothing to free
  live_.erase(it);
  delete static_cast<RTHandle*>(handle);
}

RecordingShaderManagerCreator::~RecordingShaderManagerCreator() {
  for (auto* s : live_) delete s;
}

MaxSDK::Graphics::IShaderManager* RecordingShaderManagerCreator::CreateShaderManager(int type, const MCHAR* name,
                                                                                     const MCHAR* path,
                                                                                     ReferenceTarget* owner) {
  // With makeNothing set, creation yields null; the call is still logged and nothing is tracked.
  MaxSDK::Graphics::IShaderManager* shader = makeNothing ? nullptr : new StandInShader();
  if (shader) live_.push_back(shader);
  calls.push_back({true, type, ToNarrow(name), ToNarrow(path), owner, shader});
  return shader;
}

void RecordingShaderManagerCreator::ReleaseShaderManager(MaxSDK::Graphics::IShaderManager* shader) {
  calls.push_back({false, 0, std::string(), std::string(), nullptr, shader});
  auto it = std::find(live_.begin(), live_.end(), shader);
  if (it == live_.end()) return;
  live_.erase(it);
  delete shader;
}

RecordingRTShaderManager& StandInRTShaderManager() {
  // Made with new and never deleted, so the object is not destroyed at program exit.
  static auto* m = new RecordingRTShaderManager();
  return *m;
}

RecordingShaderManagerCreator& StandInShaderManagerCreator() {
  static auto* c = new RecordingShaderManagerCreator();
  return *c;
}

namespace {
// The shader managers live beside the core (their own library in the Windows builds), so they
// put themselves back when the host is reset.
void ResetShaderManagers() {
  // Each reset empties both logs, turns makeNothing off and installs both managers again.
  StandInRTShaderManager().calls.clear();
  StandInShaderManagerCreator().calls.clear();
  StandInShaderManagerCreator().makeNothing = false;
  SetRTShaderManager(&StandInRTShaderManager());
  RegisterCOREInterface(kShaderManagerCreatorInterfaceId, &StandInShaderManagerCreator());
}
// Registers the reset step while statics are initialized; the bool exists only so the call runs.
const bool shaderManagersReady = (AddStandInHostResetStep(ResetShaderManagers), true);
}  // namespace
