// Class descriptors: how a plug-in module tells the host about a class and makes instances.
#pragma once

#include <functional>
#include <vector>

#include "host/max_heap.h"
#include "host/max_types.h"
#include "win/module.h"

class ParamBlockDesc2;
class ReferenceMaker;
class SpecialFX;
class IRendParams;
class IAutoEParamDlg;

class ClassDesc : public MaxHeapOperators {
 public:
  virtual ~ClassDesc() = default;
  virtual int DescriptorIsPublic() = 0;
  virtual void* CreateExposureCtrl(BOOL loading = FALSE) = 0;
  virtual const MCHAR* DescriptorDisplayName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const MCHAR* DescriptorCategory() = 0;
  virtual const MCHAR* DescriptorInternalName() { return nullptr; }
  virtual HINSTANCE DescriptorModuleHandle() { return nullptr; }
};

// The descriptor base that owns parameter block descriptions: it makes a class's blocks and
// rollouts from them.
class ClassDesc2 : public ClassDesc {
 public:
  ClassDesc2();
  ~ClassDesc2() override;

  int NumParamBlockDescs() const { return static_cast<int>(blockDescs_.size()); }
  ParamBlockDesc2* GetParamBlockDesc(int i) const;
  ParamBlockDesc2* GetParamBlockDescByID(BlockID id) const;
  void AddParamBlockDesc(ParamBlockDesc2* desc);
  void RemoveParamBlockDesc(ParamBlockDesc2* desc);

  // Makes a block with its defaults from every automatically constructed description and sets
  // it as the owner's reference of the description's reference number. Throws std::bad_alloc,
  // leaving the owner without blocks, when the host heap has no storage for one.
  virtual void MakeAutoParamBlocks(ReferenceMaker* owner);
  // Builds the rollout of block `id` of `obj` from its description's dialog; null when the
  // description, the block or the dialog resource cannot be found.
  virtual IAutoEParamDlg* CreateParamDialog(BlockID id, IRendParams* ip, SpecialFX* obj, int rollout = 0);

  // Whether `cd` is a ClassDesc2 that still exists.
  static bool IsAlive(const ClassDesc2* cd);

 private:
  std::vector<ParamBlockDesc2*> blockDescs_;
};

// Test hook of the stand-in: called with the owner at the start of every MakeAutoParamBlocks,
// before the blocks are made; it may throw to make the call fail. An empty function removes it.
void SetMakeAutoParamBlocksHook(std::function<void(ReferenceMaker*)> hook);
