// Parameter block descriptions, parameter blocks and their rollout maps.
#pragma once

#include <string>
#include <vector>

#include "host/class_desc.h"
#include "host/max_strings.h"
#include "host/references.h"
#include "host/save_load.h"

class INode;
class IParamMap2;

// Parameter types.
enum ParamType2 : int {
  TYPE_FLOAT = 0,
  TYPE_INT = 1,
  TYPE_POINT3 = 3,  // three single-precision components; a colour where the block says so
  TYPE_INODE = 17,
};

// Parameter flags.
constexpr int P_ANIMATABLE = 1;
// Block flags.
constexpr USHORT P_AUTO_CONSTRUCT = 2;
constexpr USHORT P_AUTO_UI = 4;

// Tags of the description's argument list.
enum ParamTag : unsigned int {
  p_default = 0xC0000000u,
  p_range = 0xC0000002u,
  p_ui = 0xC0000003u,
  p_vals = 0xC0000006u,
  p_classID = 0xC000000Bu,
  p_end = 0xC0000400u,
};

// Rollout control kinds of p_ui.
enum ControlType2 : int {
  TYPE_SPINNER = 0,
  TYPE_COLORSWATCH = 4,
  TYPE_PICKNODEBUTTON = 7,
  TYPE_INT_COMBOBOX = 13,
};
constexpr int EDITTYPE_FLOAT = 1;

struct ParamDef {
  ParamID id = 0;
  const MCHAR* int_name = nullptr;  // may be absent
  int type = TYPE_FLOAT;
  int flags = 0;
  StringResID local_name = 0;

  bool hasDefault = false;
  int defInt = 0;
  float defFloat = 0.0f;
  Color defColor;

  bool hasRange = false;
  double rangeLow = 0.0, rangeHigh = 0.0;

  int uiKind = -1;  // none
  int editKind = 0;
  std::vector<int> ctrlIds;  // edit + spinner, swatch, pick button or list
  double spinnerStep = 0.0;
  std::vector<int> itemStringIds;
  bool hasVals = false;
  std::vector<int> itemValues;

  bool hasClassFilter = false;
  Class_ID classFilter;

  std::vector<unsigned int> tagOrder;  // the tags as the description listed them
};

class ParamBlockDesc2 : public MaxHeapOperators {
 public:
  // Header: block id, internal name, local name string id, owner, flags; then, for
  // P_AUTO_CONSTRUCT, the reference number; for P_AUTO_UI the dialog id, title string id,
  // condition mask, rollout options and dialog procedure; then the parameter entries, each closed
  // by p_end, and one more p_end. A tag it does not know, or an entry that does not fit its
  // type, throws std::invalid_argument naming the block and parameter.
  ParamBlockDesc2(BlockID id, const MCHAR* int_name, StringResID local_name, ClassDesc2* cd, int flags, ...);
  ~ParamBlockDesc2();

  BlockID ID() const { return id_; }
  const MCHAR* InternalName() const { return intName_.c_str(); }
  StringResID LocalName() const { return localName_; }
  ClassDesc2* Owner() const { return cd_; }
  USHORT Flags() const { return flags_; }
  int RefNumber() const { return refNo_; }
  int DialogId() const { return dialogId_; }
  int TitleStringId() const { return titleId_; }
  int ConditionMask() const { return testFlags_; }
  int RolloutOptions() const { return rollupFlags_; }
  void* DialogProc() const { return dlgProc_; }

  int Count() const { return static_cast<int>(params_.size()); }
  const ParamDef& GetParamDef(int index) const { return params_[index]; }
  const ParamDef* GetParamDefByID(ParamID id) const;
  int IndexFromID(ParamID id) const;

 private:
  BlockID id_;
  std::basic_string<MCHAR> intName_;
  StringResID localName_;
  ClassDesc2* cd_;
  USHORT flags_;
  int refNo_ = 0;
  int dialogId_ = 0, titleId_ = 0, testFlags_ = 0, rollupFlags_ = 0;
  void* dlgProc_ = nullptr;
  std::vector<ParamDef> params_;
  std::vector<int> indexById_;  // parameter id -> index, -1 where none; the renderer reads by id per pixel
};

class IParamBlock2 : public ReferenceTarget {
 public:
  explicit IParamBlock2(ParamBlockDesc2* desc);
  ~IParamBlock2() override;

  Class_ID ClassID() override { return Class_ID(0x82, 0); }
  ParamBlockDesc2* GetDesc() const { return desc_; }
  BlockID ID() const { return desc_->ID(); }
  ParamID LastNotifyParamID() const { return lastNotify_; }

  // Typed gets: a parameter id the block does not have, a parameter of another type or an
  // element index other than 0 give the type's zero value.
  int GetInt(ParamID id, TimeValue t = 0, int tab = 0) const;
  float GetFloat(ParamID id, TimeValue t = 0, int tab = 0) const;
  Color GetColor(ParamID id, TimeValue t = 0, int tab = 0) const;
  INode* GetINode(ParamID id, TimeValue t = 0, int tab = 0) const;

  // Typed sets: store the value and tell every dependent with REFMSG_CHANGE before returning.
  // FALSE, and nothing stored or told, for an id, type or element index the block does not have.
  BOOL SetValue(ParamID id, TimeValue t, int v, int tab = 0);
  BOOL SetValue(ParamID id, TimeValue t, float v, int tab = 0);
  BOOL SetValue(ParamID id, TimeValue t, const Color& v, int tab = 0);
  BOOL SetValue(ParamID id, TimeValue t, INode* v, int tab = 0);

  IParamMap2* GetMap(int rollout = 0) const { return rollout == 0 ? map_ : nullptr; }
  void SetMap(IParamMap2* map, int rollout = 0) { if (rollout == 0) map_ = map; }

  IOResult Save(ISave* isave);
  // Reads values saved by Save into this block; parameters the file lacks keep their value.
  IOResult Load(ILoad* iload, const std::vector<INode*>& nodes);
  void TargetDeleted(RefTargetHandle target) override;

  // For saving node parameters: the scene supplies the index of a node.
  using NodeIndexFn = int (*)(const INode*, void* context);
  void SetNodeIndexer(NodeIndexFn fn, void* context) { nodeIndexer_ = fn; nodeIndexerContext_ = context; }

 private:
  struct Value {
    int i = 0;
    float f = 0.0f;
    Color c;
    INode* node = nullptr;
  };
  // Where each parameter id keeps its value, and of which type, by id. The renderer reads two
  // parameters for every colour it maps, so a typed read is one entry of this table, no search
  // and no call into the description.
  struct Slot {
    int index = -1;  // into values_; -1 where the block has no such id
    int type = -1;
  };
  inline const Value* Find(ParamID id, int type, int tab) const;
  void Changed(ParamID id);
  void HoldNode(INode* node);
  void ReleaseNode(INode* node);

  ParamBlockDesc2* desc_;
  std::vector<Value> values_;  // by index of the description
  std::vector<Slot> slots_;    // by parameter id
  ParamID lastNotify_ = -1;
  IParamMap2* map_ = nullptr;
  NodeIndexFn nodeIndexer_ = nullptr;
  void* nodeIndexerContext_ = nullptr;
};

// The rollout of a parameter block.
class IParamMap2 {
 public:
  virtual ~IParamMap2() = default;
  // Enables or disables every control bound to the parameter.
  virtual void Enable(ParamID id, BOOL onOff, int tabIndex = 0) = 0;
  // Shows the block's current values in all controls.
  virtual void Refresh() = 0;
  virtual IParamBlock2* GetParamBlock() = 0;
  // The block is going away while its rollout is open.
  virtual void BlockDeleted() {}
};

// The rollout that CreateParamDialog returns; the host deletes it when it closes the rollout.
class IAutoEParamDlg : public MaxHeapOperators {
 public:
  virtual ~IAutoEParamDlg() = default;
  virtual IParamMap2* GetMap() = 0;
  virtual void DeleteThis() = 0;
};

// The host's render settings window into which exposure controls put their rollouts.
class IRendParams {
 public:
  virtual ~IRendParams() = default;
  virtual TimeValue GetTime();
};
