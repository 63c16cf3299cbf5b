/*
 * Implements class descriptors that keep the parameter block descriptions added to them, make an
 * owner's automatic blocks and build rollout dialogs for blocks whose description asks for an
 * automatic UI. A process-wide set records which descriptors still exist, so a description can
 * check its descriptor before detaching from it. Tests can make block creation fail through a hook
 * that runs before any block is made. The dialog owns the map it was given and clears the block's
 * map slot when it is deleted.
 */
#include "host/class_desc.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>

#include "host/core_interface.h"
#include "host/host_events.h"
#include "host/param_block.h"
#include "host/rollout.h"
#include "host/special_fx.h"

namespace {

// Created on first use, so the set is already valid for a descriptor constructed during another
// translation unit's static initialisation.
std::set<const ClassDesc2*>& LiveDescriptors() {
  static auto* live = new std::set<const ClassDesc2*>();  // outlives every module
  return *live;
}

std::function<void(ReferenceMaker*)>& MakeAutoHook() {
  static auto* hook = new std::function<void(ReferenceMaker*)>();
  return *hook;
}

class RolloutDialog : public IAutoEParamDlg {
 public:
  RolloutDialog(IParamBlock2* block, ParamMap2* map) : block_(block), map_(map) {}
  // The dialog owns the map and only points at the block.
  ~RolloutDialog() override { delete map_; }
  IParamMap2* GetMap() override { return map_; }
  void DeleteThis() override {
    // The slot is cleared only while the block still names this map, so a block that holds another
    // map keeps it.
    if (map_->GetParamBlock() && block_->GetMap(0) == map_) block_->SetMap(nullptr, 0);
    delete this;
  }

 private:
  IParamBlock2* block_;
  ParamMap2* map_;
};

}  // namespace

void SetMakeAutoParamBlocksHook(std::function<void(ReferenceMaker*)> hook) { MakeAutoHook() = std::move(hook); }

ClassDesc2::ClassDesc2() {
  LiveDescriptors().insert(this);
  RecordHostEvent("ClassDesc2 constructed");
}

ClassDesc2::~ClassDesc2() {
  LiveDescriptors().erase(this);
  RecordHostEvent("ClassDesc2 destroyed with " + std::to_string(blockDescs_.size()) + " block descriptions");
}

bool ClassDesc2::IsAlive(const ClassDesc2* cd) { return LiveDescriptors().count(cd) != 0; }

ParamBlockDesc2* ClassDesc2::GetParamBlockDesc(int i) const {
  return i >= 0 && i < NumParamBlockDescs() ? blockDescs_[i] : nullptr;
}

ParamBlockDesc2* ClassDesc2::GetParamBlockDescByID(BlockID id) const {
  for (ParamBlockDesc2* d : blockDescs_)
    if (d->ID() == id) return d;
  return nullptr;
}

void ClassDesc2::AddParamBlockDesc(ParamBlockDesc2* desc) {
  // Adding the same description twice is ignored, so each appears once.
  if (std::find(blockDescs_.begin(), blockDescs_.end(), desc) == blockDescs_.end()) blockDescs_.push_back(desc);
}

void ClassDesc2::RemoveParamBlockDesc(ParamBlockDesc2* desc) {
  // Removes every occurrence; removing a description that was never added does nothing.
  blockDescs_.erase(std::remove(blockDescs_.begin(), blockDescs_.end(), desc), blockDescs_.end());
}

void ClassDesc2::MakeAutoParamBlocks(ReferenceMaker* owner) {
  // The hook runs before anything is made, so a throw from it leaves nothing to undo.
  if (MakeAutoHook()) MakeAutoHook()(owner);
  std::vector<int> made;
  try {
    for (ParamBlockDesc2* d : blockDescs_) {
      if (!(d->Flags() & P_AUTO_CONSTRUCT)) continue;
      // The host heap answers with null: an owner without its block would have nothing to
      // keep or save, so the construction fails as any allocation does.
      auto* block = new IParamBlock2(d);
      if (!block) throw std::bad_alloc();
      owner->ReplaceReference(d->RefNumber(), block);
      // Only the reference numbers recorded here are deleted if a later block fails.
      made.push_back(d->RefNumber());
    }
  } catch (...) {
    // The owner's construction is failing: the blocks made so far go with it.
    for (int ref : made) owner->DeleteReference(ref);
    throw;
  }
}

IAutoEParamDlg* ClassDesc2::CreateParamDialog(BlockID id, IRendParams*, SpecialFX* obj, int rollout) {
  ParamBlockDesc2* desc = GetParamBlockDescByID(id);
  // Only rollout 0 of a description flagged P_AUTO_UI is built; the IRendParams argument is not
  // used.
  if (!desc || !obj || rollout != 0 || !(desc->Flags() & P_AUTO_UI)) return nullptr;
  IParamBlock2* block = obj->ParamBlockById(id);
  // One rollout per block: the block tells only its open rollout when it goes away.
  if (!block || block->GetDesc() != desc || block->GetMap(0)) return nullptr;
  std::string error;
  ParamMap2* map = BuildParamMap(block, DescriptorModuleHandle(), &error);
  if (!map) {
    std::fprintf(stderr, "host: cannot build the rollout of \"%s\": %s\n", ToNarrow(desc->InternalName()).c_str(),
                 error.c_str());
    return nullptr;
  }
  // Once the block holds the map in slot 0, a further call for the same block returns null until
  // the dialog's DeleteThis clears the slot.
  block->SetMap(map, 0);
  map->Refresh();
  return new RolloutDialog(block, map);
}

// Every IRendParams reads the same time, the core interface's current time.
TimeValue IRendParams::GetTime() { return GetCOREInterface()->GetTime(); }
