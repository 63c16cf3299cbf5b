/*
 * Builds parameter block descriptions from a variadic, tag-terminated argument list and keeps the
 * typed parameter values of blocks made from them. The description constructor reads an optional
 * reference number and dialog set-up according to its flags. It then reads entries, each made of
 * an id, name, type, flags and a name resource followed by tags up to p_end, checking each value
 * as it is read and each entry once it is closed, and throws std::invalid_argument naming the
 * block and parameter. A block takes its defaults from its description, finds values by parameter
 * id, holds the nodes it points at as dependents, and saves and loads one chunk per parameter.
 */
#include "host/param_block.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "host/host_events.h"
#include "host/scene.h"

namespace {

constexpr int kMaxParams = 1024;
constexpr int kMaxListItems = 4096;

// Formats a tag as 0x and eight hex digits; for example 255 becomes 0x000000FF.
std::string TagName(unsigned int tag) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", tag);
  return buf;
}

bool KnownType(int type) {
  return type == TYPE_FLOAT || type == TYPE_INT || type == TYPE_POINT3 || type == TYPE_INODE;
}

// %.17g prints enough digits to read a double back exactly, so a message shows the value the list
// really held.
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A value the block keeps in single precision: finite and within float's range.
bool FitsAFloat(double v) { return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max(); }

// Where a value was left out of the list, every later one is read one place off: integers read
// as doubles and back in the 32-bit build, and, in the 64-bit build, where doubles travel apart
// from integers, each later double in the place of the one before. Neither can be seen in the
// list itself, only in what the parse makes of it, so each value is checked as it is read and
// each entry once it is closed.
const char* kShiftHint = " (a value missing earlier in the list?)";

// What a closed entry must hold together, whatever order its tags came in.
template <class Fail>
void CheckEntry(const ParamDef& def, Fail fail) {
  // The block keeps a float default, and clamps to the range, in single precision.
  if (def.hasDefault && def.hasRange && (def.type == TYPE_FLOAT || def.type == TYPE_INT)) {
    // Float defaults are compared with the range ends rounded to float; for example, a range high
    // of 0.1 rounds to 0.1f, so a default of 0.1f counts as inside. Integer defaults are compared
    // with the doubles directly.
    const bool inside = def.type == TYPE_FLOAT ? def.defFloat >= static_cast<float>(def.rangeLow) &&
                                                     def.defFloat <= static_cast<float>(def.rangeHigh)
                                               : def.defInt >= def.rangeLow && def.defInt <= def.rangeHigh;
    if (!inside) {
      const double v = def.type == TYPE_FLOAT ? static_cast<double>(def.defFloat) : static_cast<double>(def.defInt);
      fail("default " + Number(v) + " lies outside its range " + Number(def.rangeLow) + " to " + Number(def.rangeHigh));
    }
  }
  // A list's default is one of its choices: a value p_vals gives, or else an item's index.
  if (def.hasDefault && def.uiKind == TYPE_INT_COMBOBOX) {
    // With p_vals, the default must be one of the listed values; without p_vals it must be an item
    // index, so three items allow 0 to 2.
    const bool chosen = def.hasVals ? std::find(def.itemValues.begin(), def.itemValues.end(), def.defInt) != def.itemValues.end()
                                    : def.defInt >= 0 && static_cast<std::size_t>(def.defInt) < def.itemStringIds.size();
    if (!chosen) fail("default " + std::to_string(def.defInt) + " is none of the list's choices");
  }
}

}  // namespace

ParamBlockDesc2::ParamBlockDesc2(BlockID id, const MCHAR* int_name, StringResID local_name, ClassDesc2* cd,
                                 int flags, ...)
    : id_(id), intName_(int_name ? int_name : _M("")), localName_(local_name), cd_(cd), flags_(static_cast<USHORT>(flags)) {
  const std::string blockName = ToNarrow(intName_.c_str());
  auto fail = [&](const std::string& where, const std::string& what) {
    throw std::invalid_argument("parameter block description \"" + blockName + "\"" + where + ": " + what);
  };

  va_list ap;
  va_start(ap, flags);
  try {
    // The optional leading arguments come in a fixed order: first the reference number, then the
    // dialog, title, test and rollup values and the dialog procedure.
    if (flags & P_AUTO_CONSTRUCT) refNo_ = va_arg(ap, int);
    if (flags & P_AUTO_UI) {
      dialogId_ = va_arg(ap, int);
      titleId_ = va_arg(ap, int);
      testFlags_ = va_arg(ap, int);
      rollupFlags_ = va_arg(ap, int);
      dlgProc_ = va_arg(ap, void*);
    }
    for (;;) {
      unsigned int head = va_arg(ap, unsigned int);
      if (head == p_end) break;
      // A parameter id fits in 16 bits, so any larger value is a tag in the place of an id.
      if (head > 0xFFFFu) fail("", "expected a parameter id or the closing p_end, found " + TagName(head));
      // Caps the entries at kMaxParams (1024), so the 1025th entry fails.
      if (static_cast<int>(params_.size()) >= kMaxParams) fail("", "too many parameters (missing closing p_end?)");

      ParamDef def;
      def.id = static_cast<ParamID>(head);
      def.int_name = va_arg(ap, const MCHAR*);
      def.type = va_arg(ap, int);
      def.flags = va_arg(ap, int);
      def.local_name = va_arg(ap, int);
      // Every message about this parameter names it by id and, when there is one, by its internal
      // name.
      const std::string where =
          ", parameter " + std::to_string(def.id) + (def.int_name ? " \"" + ToNarrow(def.int_name) + "\"" : "");
      if (!KnownType(def.type)) fail(where, "unknown type " + std::to_string(def.type));
      // Ids are checked only against entries that are already closed, so two entries with the same
      // id fail at the second.
      if (GetParamDefByID(def.id)) fail(where, "duplicate parameter id");

      for (;;) {
        unsigned int tag = va_arg(ap, unsigned int);
        if (tag == p_end) break;
        // The tags are recorded in the order they came; CheckEntry runs only after p_end, so
        // p_default may come before or after p_range.
        def.tagOrder.push_back(tag);
        switch (tag) {
          case p_default:
            def.hasDefault = true;
            if (def.type == TYPE_INT) {
              def.defInt = va_arg(ap, int);
            } else if (def.type == TYPE_FLOAT) {
              // Variadic float arguments arrive promoted to double, so the default is read as a
              // double and checked before it is narrowed.
              const double v = va_arg(ap, double);
              if (!FitsAFloat(v)) fail(where, "default " + Number(v) + " is not a float value" + kShiftHint);
              def.defFloat = static_cast<float>(v);
            } else if (def.type == TYPE_POINT3) {
              double rgb[3];
              for (double& v : rgb) {
                v = va_arg(ap, double);
                if (!FitsAFloat(v)) fail(where, "default component " + Number(v) + " is not a float value" + kShiftHint);
              }
              def.defColor.r = static_cast<float>(rgb[0]);
              def.defColor.g = static_cast<float>(rgb[1]);
              def.defColor.b = static_cast<float>(rgb[2]);
            } else {
              fail(where, "a node parameter takes no default");
            }
            break;
          case p_range:
            def.hasRange = true;
            def.rangeLow = va_arg(ap, double);
            def.rangeHigh = va_arg(ap, double);
            // The range fails when low is above high (for example 5 to 1) or when either end lies
            // outside float's range; equal ends are allowed.
            if (!FitsAFloat(def.rangeLow) || !FitsAFloat(def.rangeHigh) || def.rangeLow > def.rangeHigh)
              fail(where, "range " + Number(def.rangeLow) + " to " + Number(def.rangeHigh) + " is not a range" + kShiftHint);
            break;
          case p_ui: {
            def.uiKind = va_arg(ap, int);
            switch (def.uiKind) {
              // Each control kind reads its own arguments: a spinner reads an edit kind, two
              // control ids and a step; a swatch or pick button reads one control id; a list reads
              // one control id, an item count and that many string ids.
              case TYPE_SPINNER:
                if (def.type != TYPE_FLOAT && def.type != TYPE_INT) fail(where, "a spinner needs a number");
                def.editKind = va_arg(ap, int);
                def.ctrlIds.push_back(va_arg(ap, int));
                def.ctrlIds.push_back(va_arg(ap, int));
                def.spinnerStep = va_arg(ap, double);
                // The step only has to be finite, so zero and negative steps pass.
                if (!std::isfinite(def.spinnerStep))
                  fail(where, "spinner step " + Number(def.spinnerStep) + " is not a number" + kShiftHint);
                break;
              case TYPE_COLORSWATCH:
                if (def.type != TYPE_POINT3) fail(where, "a colour swatch needs a colour");
                def.ctrlIds.push_back(va_arg(ap, int));
                break;
              case TYPE_PICKNODEBUTTON:
                if (def.type != TYPE_INODE) fail(where, "a pick button needs a node");
                def.ctrlIds.push_back(va_arg(ap, int));
                break;
              case TYPE_INT_COMBOBOX: {
                if (def.type != TYPE_INT) fail(where, "a list needs an integer");
                def.ctrlIds.push_back(va_arg(ap, int));
                int count = va_arg(ap, int);
                // Bounding the count to 0 through 4096 before the loop limits how many arguments
                // the items can take; a list of 0 items is allowed.
                if (count < 0 || count > kMaxListItems) fail(where, "bad list item count " + std::to_string(count));
                for (int i = 0; i < count; ++i) def.itemStringIds.push_back(va_arg(ap, int));
                break;
              }
              default:
                fail(where, "unknown control kind " + std::to_string(def.uiKind));
            }
            break;
          }
          case p_vals:
            // p_vals reads one value per list item, so the list's p_ui must come before it.
            if (def.uiKind != TYPE_INT_COMBOBOX) fail(where, "p_vals without a list before it");
            def.hasVals = true;
            // With three items this reads three integers; with zero items it reads none.
            for (std::size_t i = 0; i < def.itemStringIds.size(); ++i) def.itemValues.push_back(va_arg(ap, int));
            break;
          case p_classID: {
            def.hasClassFilter = true;
            // The two parts of the class filter are read as unsigned ints, part A first and then
            // part B.
            ULONG a = va_arg(ap, unsigned int);
            ULONG b = va_arg(ap, unsigned int);
            def.classFilter = Class_ID(a, b);
            break;
          }
          default:
            fail(where, "unknown tag " + TagName(tag) + kShiftHint);
        }
      }
      // A failure in the entry check carries the same hint as a failure in a single value.
      CheckEntry(def, [&](const std::string& what) { fail(where, what + kShiftHint); });
      params_.push_back(std::move(def));
    }
  } catch (...) {
    // Any exception, whether from fail or from elsewhere, ends the argument list before it
    // propagates.
    va_end(ap);
    throw;
  }
  va_end(ap);

  // The id index is built only after every entry has parsed, from each id read as unsigned 16
  // bits, and unused places hold -1; for example, ids 0 and 5 give a table of six with indices 0
  // and 1 at places 0 and 5.
  for (std::size_t i = 0; i < params_.size(); ++i) {
    auto id = static_cast<std::size_t>(static_cast<std::uint16_t>(params_[i].id));
    if (indexById_.size() <= id) indexById_.resize(id + 1, -1);
    indexById_[id] = static_cast<int>(i);
  }
  // The description registers with its descriptor only once it is fully built, so a constructor
  // that throws never leaves it in the descriptor's list.
  if (cd_) cd_->AddParamBlockDesc(this);
  RecordHostEvent("ParamBlockDesc2 constructed: " + blockName);
}

ParamBlockDesc2::~ParamBlockDesc2() {
  // The descriptor may have been destroyed first; IsAlive checks the live set, so removal only
  // touches a descriptor that still exists.
  const bool ownerAlive = cd_ && ClassDesc2::IsAlive(cd_);
  if (ownerAlive) cd_->RemoveParamBlockDesc(this);
  RecordHostEvent("ParamBlockDesc2 destroyed: " + ToNarrow(intName_.c_str()) +
                  (cd_ ? (ownerAlive ? " (owner alive)" : " (owner gone)") : ""));
}

// A linear search, which works during construction before indexById_ is filled.
const ParamDef* ParamBlockDesc2::GetParamDefByID(ParamID id) const {
  for (const ParamDef& d : params_)
    if (d.id == id) return &d;
  return nullptr;
}

int ParamBlockDesc2::IndexFromID(ParamID id) const {
  // A negative id is read as its unsigned 16-bit value, so -1 becomes 65535, matching how the
  // table was built; an id past the table's end gives -1.
  auto at = static_cast<std::size_t>(static_cast<std::uint16_t>(id));
  return at < indexById_.size() ? indexById_[at] : -1;
}

// Each value slot gets the int, float and colour defaults whatever its type; only the field that
// matches the type is read.
IParamBlock2::IParamBlock2(ParamBlockDesc2* desc) : desc_(desc), values_(desc->Count()) {
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& d = desc->GetParamDef(i);
    values_[i].i = d.defInt;
    values_[i].f = d.defFloat;
    values_[i].c = d.defColor;
    const auto id = static_cast<std::size_t>(static_cast<std::uint16_t>(d.id));
    if (slots_.size() <= id) slots_.resize(id + 1);
    slots_[id] = Slot{i, d.type};
  }
}

// The nodes it holds forget this block through the reference system's own bookkeeping.
IParamBlock2::~IParamBlock2() {
  // A block with an open rollout tells the map that it is going; this is why CreateParamDialog
  // allows one rollout per block.
  if (map_) map_->BlockDeleted();
}

inline const IParamBlock2::Value* IParamBlock2::Find(ParamID id, int type, int tab) const {
  const auto at = static_cast<std::size_t>(static_cast<std::uint16_t>(id));
  // Only table 0 exists, so any other tab index finds nothing.
  if (at >= slots_.size() || tab != 0) return nullptr;
  const Slot& slot = slots_[at];
  // A missing id has type -1, which no typed read asks for.
  return slot.type == type ? &values_[static_cast<std::size_t>(slot.index)] : nullptr;
}

// A wrong id or type reads as zero, so the getters never fail.
int IParamBlock2::GetInt(ParamID id, TimeValue, int tab) const {
  const Value* v = Find(id, TYPE_INT, tab);
  return v ? v->i : 0;
}

float IParamBlock2::GetFloat(ParamID id, TimeValue, int tab) const {
  const Value* v = Find(id, TYPE_FLOAT, tab);
  return v ? v->f : 0.0f;
}

Color IParamBlock2::GetColor(ParamID id, TimeValue, int tab) const {
  const Value* v = Find(id, TYPE_POINT3, tab);
  return v ? v->c : Color();
}

INode* IParamBlock2::GetINode(ParamID id, TimeValue, int tab) const {
  const Value* v = Find(id, TYPE_INODE, tab);
  return v ? v->node : nullptr;
}

void IParamBlock2::Changed(ParamID id) {
  lastNotify_ = id;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// Every successful set notifies dependents for all time and all parts, even when the value is
// unchanged.
BOOL IParamBlock2::SetValue(ParamID id, TimeValue, int v, int tab) {
  auto* value = const_cast<Value*>(Find(id, TYPE_INT, tab));
  if (!value) return FALSE;
  value->i = v;
  Changed(id);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue, float v, int tab) {
  auto* value = const_cast<Value*>(Find(id, TYPE_FLOAT, tab));
  if (!value) return FALSE;
  value->f = v;
  Changed(id);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue, const Color& v, int tab) {
  auto* value = const_cast<Value*>(Find(id, TYPE_POINT3, tab));
  if (!value) return FALSE;
  value->c = v;
  Changed(id);
  return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue, INode* v, int tab) {
  auto* value = const_cast<Value*>(Find(id, TYPE_INODE, tab));
  if (!value) return FALSE;
  // Setting the node a parameter already holds neither holds nor releases it; otherwise the new
  // node is held before the old one is released.
  if (value->node != v) {
    INode* old = value->node;
    value->node = v;
    if (v) HoldNode(v);
    if (old) ReleaseNode(old);
  }
  Changed(id);
  return TRUE;
}

void IParamBlock2::HoldNode(INode* node) { node->AddDependent(this); }

void IParamBlock2::ReleaseNode(INode* node) {
  // A node is released only when no parameter of this block still points at it; for example, a
  // node set in two parameters stays held after one of them is cleared.
  for (const Value& v : values_)
    if (v.node == node) return;  // still held by another parameter
  node->RemoveDependent(this);
}

// Clears every parameter that pointed at the deleted node without calling ReleaseNode.
void IParamBlock2::TargetDeleted(RefTargetHandle target) {
  for (Value& v : values_)
    if (v.node == target) v.node = nullptr;
}

namespace {
constexpr USHORT kParamChunk = 0x0010;
}  // namespace

// Writes one chunk per parameter in description order: the id and type as 32-bit integers, then
// the value. A node is written as the index the node indexer gives, or -1 when the node is null or
// there is no indexer.
IOResult IParamBlock2::Save(ISave* isave) {
  for (int i = 0; i < desc_->Count(); ++i) {
    const ParamDef& d = desc_->GetParamDef(i);
    const Value& v = values_[i];
    isave->BeginChunk(kParamChunk);
    isave->WriteValue(static_cast<std::int32_t>(d.id));
    isave->WriteValue(static_cast<std::int32_t>(d.type));
    switch (d.type) {
      case TYPE_INT: isave->WriteValue(static_cast<std::int32_t>(v.i)); break;
      case TYPE_FLOAT: isave->WriteValue(v.f); break;
      case TYPE_POINT3: isave->WriteValue(v.c.r); isave->WriteValue(v.c.g); isave->WriteValue(v.c.b); break;
      case TYPE_INODE: {
        std::int32_t index = (v.node && nodeIndexer_) ? nodeIndexer_(v.node, nodeIndexerContext_) : -1;
        isave->WriteValue(index);
        break;
      }
    }
    isave->EndChunk();
  }
  return IO_OK;
}

// Reads chunks until the reader reports their end, skipping chunks with other ids. A parameter
// chunk must name an id of the description with the same type, and a node index refers to `nodes`,
// where -1 means none.
IOResult IParamBlock2::Load(ILoad* iload, const std::vector<INode*>& nodes) {
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == kParamChunk) {
      std::int32_t id, type;
      if (iload->ReadValue(id) != IO_OK || iload->ReadValue(type) != IO_OK) return IO_ERROR;
      int index = desc_->IndexFromID(static_cast<ParamID>(id));
      // A type that differs from the description's, such as a float chunk for an int parameter,
      // fails the whole load rather than being converted.
      if (index < 0 || desc_->GetParamDef(index).type != type) return IO_ERROR;
      Value& v = values_[index];
      switch (type) {
        case TYPE_INT: {
          std::int32_t i;
          if (iload->ReadValue(i) != IO_OK) return IO_ERROR;
          v.i = i;
          break;
        }
        case TYPE_FLOAT:
          if (iload->ReadValue(v.f) != IO_OK) return IO_ERROR;
          break;
        case TYPE_POINT3:
          if (iload->ReadValue(v.c.r) != IO_OK || iload->ReadValue(v.c.g) != IO_OK ||
              iload->ReadValue(v.c.b) != IO_OK)
            return IO_ERROR;
          break;
        case TYPE_INODE: {
          std::int32_t index;
          if (iload->ReadValue(index) != IO_OK) return IO_ERROR;
          // Any index outside -1 through nodes.size() - 1 fails the load.
          if (index < -1 || index >= static_cast<std::int32_t>(nodes.size())) return IO_ERROR;
          INode* node = index < 0 ? nullptr : nodes[index];
          INode* old = v.node;
          v.node = node;
          if (node) HoldNode(node);
          // Uses the same hold-then-release order as SetValue; loading the node a parameter
          // already holds holds it again and releases nothing.
          if (old && old != node) ReleaseNode(old);
          break;
        }
        default:
          return IO_ERROR;
      }
    }
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  // Only a clean end counts as success, and values read before a failure stay in the block.
  return res == IO_END ? IO_OK : IO_ERROR;
}
