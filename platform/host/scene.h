// Scene nodes and objects, and the scene that holds them with its environment exposure control.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/param_block.h"
#include "host/references.h"
#include "host/special_fx.h"

class Object : public ReferenceTarget {
 public:
  // The object at the bottom of a modifier stack; a plain object is its own base object.
  virtual Object* FindBaseObject() { return this; }
  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlockByID(BlockID) { return nullptr; }
};

// An object of the stand-in scene: a class id and the parameter blocks it owns, by block id.
class SceneObject : public Object {
 public:
  explicit SceneObject(Class_ID cls) : cls_(cls) {}
  ~SceneObject() override;
  Class_ID ClassID() override { return cls_; }
  int NumParamBlocks() override { return static_cast<int>(blocks_.size()); }
  IParamBlock2* GetParamBlockByID(BlockID id) override;
  int NumRefs() override { return static_cast<int>(blocks_.size()); }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  // Appends a block (its id is its position unless the block says otherwise); a null block
  // leaves a gap, as a damaged object would.
  void AddBlock(IParamBlock2* block);

 private:
  Class_ID cls_;
  std::vector<IParamBlock2*> blocks_;
};

// An object on top of another, as a modifier stack puts one: its base object is the one below.
class DerivedObject : public Object {
 public:
  explicit DerivedObject(Object* base);
  ~DerivedObject() override { DeleteAllRefsFromMe(); }
  Object* FindBaseObject() override { return base_ ? base_->FindBaseObject() : nullptr; }
  Class_ID ClassID() override { return Class_ID(0xe91, 0); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return base_; }
  void SetReference(int, RefTargetHandle target) override { base_ = static_cast<Object*>(target); }

 private:
  Object* base_ = nullptr;
};

class INode : public ReferenceTarget {
 public:
  explicit INode(MSTR name) : name_(std::move(name)) {}
  ~INode() override;
  const MCHAR* GetName() const { return name_.data(); }
  Object* GetObjectRef() { return object_; }
  void SetObjectRef(Object* object) { ReplaceReference(0, object); }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return object_; }
  void SetReference(int, RefTargetHandle target) override { object_ = static_cast<Object*>(target); }

 private:
  MSTR name_;
  Object* object_ = nullptr;
};

// The scene: nodes and the environment's exposure control.
class Scene : public ReferenceMaker {
 public:
  Scene() = default;
  ~Scene() override;

  INode* CreateNode(const MSTR& name, Object* object);
  const std::vector<INode*>& Nodes() const { return nodes_; }
  int NodeIndex(const INode* node) const;

  ToneOperator* GetExposureControl() const { return exposureControl_; }
  void SetExposureControl(ToneOperator* op);

  // Removes every node and the exposure control.
  void Clear();
  // Takes over the content of another scene (used by loading, which builds the new scene aside).
  void Swap(Scene& other);

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return exposureControl_; }
  void SetReference(int, RefTargetHandle target) override;
  RefResult OnParamChanged(const Interval&, RefTargetHandle, PartID&, RefMessage) override { return REF_SUCCEED; }
  void TargetDeleted(RefTargetHandle target) override;

 private:
  std::vector<INode*> nodes_;
  ToneOperator* exposureControl_ = nullptr;
};

// The stand-in's own scene file. Saving writes the nodes with their objects' blocks and the
// exposure control with its block. Loading refuses a damaged, truncated or newer file with a
// message in *error and leaves the scene as it was.
bool SaveScene(const Scene& scene, const std::string& path, std::string* error);
bool LoadScene(Scene& scene, const std::string& path, std::string* error);
// The same on bytes in memory.
std::vector<unsigned char> SaveSceneBytes(const Scene& scene);
bool LoadSceneBytes(Scene& scene, const std::vector<unsigned char>& bytes, std::string* error);

constexpr std::uint32_t kSceneFileVersion = 1;
// The header's bytes before the payload, and the CRC-32 it carries of the payload.
constexpr std::size_t kSceneFileHeaderSize = 20;
std::uint32_t SceneFileChecksum(const unsigned char* payload, std::size_t size);

// Object classes that the stand-in scene can recreate on load: the scene file stores an object's
// class id and blocks, and the factory gives a fresh object of that class with its blocks.
using SceneObjectFactory = SceneObject* (*)();
void RegisterSceneObjectClass(Class_ID cls, SceneObjectFactory factory);
