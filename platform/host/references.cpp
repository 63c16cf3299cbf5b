/*
 * Keeps the two-way links of the reference system: a target's dependents_ and each maker's
 * dependsOn_ are changed together by AddDependent and RemoveDependent, and whichever side is
 * destroyed first unlinks itself from the other. ReplaceReference swaps the target in a maker's
 * slot and deletes an old target once no maker depends on it.
 */
#include "host/references.h"

#include <algorithm>

void* Animatable::GetInterface(ULONG) { return nullptr; }

ReferenceMaker::~ReferenceMaker() {
  // The list is swapped out first because RemoveDependent erases from this maker's dependsOn_,
  // which would otherwise change under the loop.
  std::vector<ReferenceTarget*> targets;
  targets.swap(dependsOn_);
  for (ReferenceTarget* t : targets) t->RemoveDependent(this);
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle target) {
  RefTargetHandle old = GetReference(which);
  // For the same target only the slot is rewritten, so the target is neither unlinked nor deleted.
  if (old == target) {
    SetReference(which, target);
    return REF_SUCCEED;
  }
  if (target) target->AddDependent(this);
  SetReference(which, target);
  if (old) {
    old->RemoveDependent(this);
    // Another maker still holding the old target keeps it alive; only a target with no dependents
    // left is deleted.
    if (old->Dependents().empty()) old->DeleteThis();
  }
  return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteReference(int which) { return ReplaceReference(which, nullptr); }

RefResult ReferenceMaker::DeleteAllRefsFromMe() {
  for (int i = 0, n = NumRefs(); i < n; ++i) {
    if (GetReference(i)) DeleteReference(i);
  }
  return REF_SUCCEED;
}

void ReferenceMaker::TargetDeleted(RefTargetHandle target) {
  for (int i = 0, n = NumRefs(); i < n; ++i) {
    if (GetReference(i) == target) SetReference(i, nullptr);
  }
}

ReferenceTarget::~ReferenceTarget() {
  std::vector<ReferenceMaker*> makers;
  makers.swap(dependents_);
  for (ReferenceMaker* m : makers) {
    auto& d = m->dependsOn_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
    PartID part = PART_ALL;
    m->OnParamChanged(FOREVER, this, part, REFMSG_TARGET_DELETED);
    m->TargetDeleted(this);
  }
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message) {
  // A dependent may add or drop references while it is told, so tell a snapshot.
  std::vector<ReferenceMaker*> makers = dependents_;
  for (ReferenceMaker* m : makers) {
    // Skips a maker that an earlier one unlinked during this loop; part is copied for each maker
    // because the call takes it by reference and may change it.
    if (std::find(dependents_.begin(), dependents_.end(), m) == dependents_.end()) continue;
    PartID part = partID;
    m->OnParamChanged(changeInt, this, part, message);
  }
  return REF_SUCCEED;
}

void ReferenceTarget::AddDependent(ReferenceMaker* maker) {
  // Linking the same maker twice is ignored, so one RemoveDependent fully unlinks it.
  if (std::find(dependents_.begin(), dependents_.end(), maker) != dependents_.end()) return;
  dependents_.push_back(maker);
  maker->dependsOn_.push_back(this);
}

void ReferenceTarget::RemoveDependent(ReferenceMaker* maker) {
  auto it = std::find(dependents_.begin(), dependents_.end(), maker);
  if (it == dependents_.end()) return;
  dependents_.erase(it);
  auto& d = maker->dependsOn_;
  d.erase(std::remove(d.begin(), d.end(), this), d.end());
}
