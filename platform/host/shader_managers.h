// The host's shader managers: the real-time shader manager with which objects register, and the
// shader-manager creator that makes shaders from the host's shader files.
#pragma once

#include <string>
#include <vector>

#include "host/references.h"

class IRTShaderManager {
 public:
  virtual ~IRTShaderManager() = default;
  // The host's manager, or null when the host offers none.
  static IRTShaderManager* GetRTShaderManager();
  // Registers an object; the handle is given back with ReleaseOwner.
  virtual void* RegisterOwner(ReferenceTarget* owner) = 0;
  virtual void ReleaseOwner(void* handle) = 0;
};

namespace MaxSDK::Graphics {

class IShaderManager : public BaseInterface {};

class IShaderManagerCreator : public FPInterface {
 public:
  virtual IShaderManager* CreateShaderManager(int type, const MCHAR* name, const MCHAR* path,
                                              ReferenceTarget* owner) = 0;
  virtual void ReleaseShaderManager(IShaderManager* shader) = 0;
};

}  // namespace MaxSDK::Graphics

constexpr Interface_ID kShaderManagerCreatorInterfaceId(0x56e81398, 0x7f816f4f);

// The stand-in's managers record every call for tests.
struct RTShaderCall {
  bool registration;  // false: release
  ReferenceTarget* owner;
  void* handle;
};
class RecordingRTShaderManager : public IRTShaderManager {
 public:
  ~RecordingRTShaderManager() override;
  void* RegisterOwner(ReferenceTarget* owner) override;
  void ReleaseOwner(void* handle) override;
  std::vector<RTShaderCall> calls;
  int Outstanding() const { return static_cast<int>(live_.size()); }

 private:
  std::vector<void*> live_;
};

struct ShaderCreatorCall {
  bool create;  // false: release
  int type;
  std::string name;
  std::string path;
  ReferenceTarget* owner;
  MaxSDK::Graphics::IShaderManager* shader;
};
class RecordingShaderManagerCreator : public MaxSDK::Graphics::IShaderManagerCreator {
 public:
  ~RecordingShaderManagerCreator() override;
  MaxSDK::Graphics::IShaderManager* CreateShaderManager(int type, const MCHAR* name, const MCHAR* path,
                                                        ReferenceTarget* owner) override;
  void ReleaseShaderManager(MaxSDK::Graphics::IShaderManager* shader) override;
  std::vector<ShaderCreatorCall> calls;
  bool makeNothing = false;  // create answers null
  int Outstanding() const { return static_cast<int>(live_.size()); }

 private:
  std::vector<MaxSDK::Graphics::IShaderManager*> live_;
};

// The stand-in host's own managers and how tests swap them.
RecordingRTShaderManager& StandInRTShaderManager();
RecordingShaderManagerCreator& StandInShaderManagerCreator();
void SetRTShaderManager(IRTShaderManager* manager);  // null: the host offers none
