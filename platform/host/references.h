// The host's object model: interfaces, animatables and the reference system through which a
// target notifies the makers that reference it.
#pragma once

#include <vector>

#include "host/max_heap.h"
#include "host/max_strings.h"
#include "host/max_types.h"

class BaseInterface : public MaxHeapOperators {
 public:
  virtual ~BaseInterface() = default;
  virtual Interface_ID GetID() { return Interface_ID(); }
};

// A published interface of the host; the host hands these out by Interface_ID.
class FPInterface : public BaseInterface {};

class InterfaceServer : public MaxHeapOperators {
 public:
  virtual ~InterfaceServer() = default;
  virtual BaseInterface* GetInterface(Interface_ID) { return nullptr; }
};

namespace MaxSDK::Util {
class Noncopyable {
 protected:
  Noncopyable() = default;
  ~Noncopyable() = default;

 public:
  Noncopyable(const Noncopyable&) = delete;
  Noncopyable& operator=(const Noncopyable&) = delete;
};
}  // namespace MaxSDK::Util

class IParamBlock2;
class ReferenceTarget;
using RefTargetHandle = ReferenceTarget*;

class Animatable : public InterfaceServer, public MaxSDK::Util::Noncopyable {
 public:
  Animatable() = default;
  ~Animatable() override = default;

  BaseInterface* GetInterface(Interface_ID id) override { return InterfaceServer::GetInterface(id); }
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual SClass_ID SuperClassID() { return 0; }
  virtual void* GetInterface(ULONG id);
  virtual int BeginPass(int /*pass*/, int /*flags*/) { return 0; }
  virtual int EndPass(int /*pass*/) { return 0; }
  virtual int ParamBlockCount() { return 0; }
  virtual IParamBlock2* ParamBlockByIndex(int) { return nullptr; }
  virtual IParamBlock2* ParamBlockById(BlockID) { return nullptr; }
  virtual void DeleteThis() { delete this; }

  // Animatable flags (the host keeps per-object bits such as "disabled").
  void SetAFlag(DWORD mask) { aflags_ |= mask; }
  void ClearAFlag(DWORD mask) { aflags_ &= ~mask; }
  bool TestAFlag(DWORD mask) const { return (aflags_ & mask) != 0; }

 private:
  DWORD aflags_ = 0;
};

constexpr DWORD A_ATMOS_DISABLED = 0x0008;

class ReferenceMaker : public Animatable {
 public:
  ~ReferenceMaker() override;

  virtual int NumRefs() { return 0; }
  virtual RefTargetHandle GetReference(int) { return nullptr; }
  virtual void SetReference(int, RefTargetHandle) {}
  // Called by each referenced target when it changes or is deleted.
  virtual RefResult OnParamChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                   RefMessage message) = 0;

  // Makes `target` reference `which` of this maker: the old target loses this dependent (and is
  // deleted when nothing references it any more), the new one gains it.
  RefResult ReplaceReference(int which, RefTargetHandle target);
  RefResult DeleteReference(int which);
  RefResult DeleteAllRefsFromMe();

  // A target this maker references is being deleted: forget it.
  virtual void TargetDeleted(RefTargetHandle target);

 private:
  friend class ReferenceTarget;
  // The targets this maker depends on, kept by the host so that a maker that goes away without
  // dropping its references leaves no dangling dependent behind.
  std::vector<ReferenceTarget*> dependsOn_;
};

class ReferenceTarget : public ReferenceMaker {
 public:
  ~ReferenceTarget() override;

  BaseInterface* GetInterface(Interface_ID id) override { return ReferenceMaker::GetInterface(id); }
  void* GetInterface(ULONG id) override { return ReferenceMaker::GetInterface(id); }
  RefResult OnParamChanged(const Interval&, RefTargetHandle, PartID&, RefMessage) override { return REF_SUCCEED; }

  // Tells every dependent of a change, before returning.
  RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message);

  void AddDependent(ReferenceMaker* maker);
  void RemoveDependent(ReferenceMaker* maker);
  const std::vector<ReferenceMaker*>& Dependents() const { return dependents_; }

 private:
  std::vector<ReferenceMaker*> dependents_;
};
