/*
 * Builds and drives the rollout of a parameter block. BuildParamMap loads the block's dialog
 * resource, makes one RolloutControl per dialog item and binds each parameter's control ids to it.
 * ParamMap2 then shows the block's values with Refresh and turns input (a list choice, a typed
 * value, a picked node or colour) into SetValue calls at the core interface's current time. Each
 * input method is refused when no control is bound to the parameter, the first bound control is
 * disabled, the map has no block or the parameter's control kind does not match.
 */
#include "host/rollout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/core_interface.h"
#include "host/scene.h"
#include "win/resources.h"

namespace {

std::string Narrow(const std::u16string& text) { return ToNarrow(ToHostString(text)); }

std::string ClassNameOf(const win::DialogItem& item) {
  // Items given by a predefined class atom map to the standard Windows control class names; any
  // other item uses its class name string.
  switch (item.classAtom) {
    case 0x0080: return "Button";
    case 0x0081: return "Edit";
    case 0x0082: return "Static";
    case 0x0083: return "ListBox";
    case 0x0084: return "ScrollBar";
    case 0x0085: return "ComboBox";
    default: return Narrow(item.className);
  }
}

std::string FormatFloat(float v) {
  char buf[32];
  // The %g format drops trailing zeros, so 200.0f shows as 200 and 0.5f as 0.5.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

}  // namespace

std::string ModuleString(HINSTANCE module, int id) {
  auto text = win::LoadStringResource(module, static_cast<unsigned>(id));
  // Empty when the module has no string with this id.
  return text ? Narrow(*text) : std::string();
}

ParamMap2::ParamMap2(IParamBlock2* block, std::string title, std::vector<RolloutControl> controls)
    : block_(block), title_(std::move(title)), controls_(std::move(controls)) {}

const RolloutControl* ParamMap2::ControlById(int id) const {
  for (const RolloutControl& c : controls_)
    if (c.id == id) return &c;
  return nullptr;
}

RolloutControl* ParamMap2::FirstBound(ParamID id) {
  // Only the first control bound to a parameter is read and takes input, though a parameter may
  // bind several controls.
  for (RolloutControl& c : controls_)
    if (c.param == id) return &c;
  return nullptr;
}

const RolloutControl* ParamMap2::FirstBound(ParamID id) const {
  // Shares the search with the non-const overload; nothing is modified through the cast.
  return const_cast<ParamMap2*>(this)->FirstBound(id);
}

void ParamMap2::Enable(ParamID id, BOOL onOff, int) {
  for (RolloutControl& c : controls_)
    if (c.param == id) c.enabled = onOff != 0;
}

// True only when at least one control is bound to id and none of them is disabled, so an unbound
// id reads as disabled.
bool ParamMap2::IsEnabled(ParamID id) const {
  bool any = false;
  for (const RolloutControl& c : controls_) {
    if (c.param != id) continue;
    if (!c.enabled) return false;
    any = true;
  }
  return any;
}

void ParamMap2::Refresh() {
  // Counts every call, even without a block. Controls with no bound parameter, or bound to an id
  // the description lacks, keep their text.
  ++refreshes_;
  if (!block_) return;
  const ParamBlockDesc2* desc = block_->GetDesc();
  TimeValue t = GetCOREInterface()->GetTime();
  for (RolloutControl& c : controls_) {
    if (c.param < 0) continue;
    const ParamDef* d = desc->GetParamDefByID(c.param);
    if (!d) continue;
    switch (d->uiKind) {
      case TYPE_SPINNER:
        // An int parameter shows the integer, any other the float.
        c.text = d->type == TYPE_INT ? std::to_string(block_->GetInt(c.param, t)) : FormatFloat(block_->GetFloat(c.param, t));
        break;
      case TYPE_COLORSWATCH: {
        Color col = block_->GetColor(c.param, t);
        // The three components are joined by spaces, so white shows as 1 1 1.
        c.text = FormatFloat(col.r) + " " + FormatFloat(col.g) + " " + FormatFloat(col.b);
        break;
      }
      case TYPE_PICKNODEBUTTON: {
        INode* node = block_->GetINode(c.param, t);
        c.text = node ? ToNarrow(node->GetName()) : "None";
        break;
      }
      case TYPE_INT_COMBOBOX: {
        int value = block_->GetInt(c.param, t);
        c.text.clear();
        for (std::size_t i = 0; i < c.items.size(); ++i) {
          // Item i stands for itemValues[i] when the description gave p_vals, else for i itself:
          // with items A, B, values 5, 9 and a stored 9, B is shown. No match leaves the text
          // empty.
          int itemValue = d->hasVals ? d->itemValues[i] : static_cast<int>(i);
          if (itemValue == value) { c.text = c.items[i]; break; }
        }
        break;
      }
    }
  }
}

std::vector<std::string> ParamMap2::ListItems(ParamID id) const {
  const RolloutControl* c = FirstBound(id);
  return c ? c->items : std::vector<std::string>();
}

std::string ParamMap2::ShownText(ParamID id) const {
  const RolloutControl* c = FirstBound(id);
  return c ? c->text : std::string();
}

bool ParamMap2::ChooseListItem(ParamID id, const std::string& text) {
  RolloutControl* c = FirstBound(id);
  if (!c || !c->enabled || !block_) return false;
  const ParamDef* d = block_->GetDesc()->GetParamDefByID(id);
  if (!d || d->uiKind != TYPE_INT_COMBOBOX) return false;
  auto it = std::find(c->items.begin(), c->items.end(), text);
  if (it == c->items.end()) return false;
  auto index = static_cast<std::size_t>(it - c->items.begin());
  // The inverse of Refresh's mapping: the chosen item's position gives the stored value.
  int value = d->hasVals ? d->itemValues[index] : static_cast<int>(index);
  return block_->SetValue(id, GetCOREInterface()->GetTime(), value) != FALSE;
}

bool ParamMap2::EnterValue(ParamID id, float value) {
  RolloutControl* c = FirstBound(id);
  if (!c || !c->enabled || !block_) return false;
  const ParamDef* d = block_->GetDesc()->GetParamDefByID(id);
  if (!d || d->uiKind != TYPE_SPINNER || !std::isfinite(value)) return false;
  // Out-of-range input is clamped rather than refused: with a range of 0 to 1000, 1500 stores
  // 1000. Non-finite input was already refused.
  if (d->hasRange) {
    value = std::max(value, static_cast<float>(d->rangeLow));
    value = std::min(value, static_cast<float>(d->rangeHigh));
  }
  TimeValue t = GetCOREInterface()->GetTime();
  // An int parameter keeps the value truncated toward zero, so 2.7 stores 2.
  if (d->type == TYPE_INT) return block_->SetValue(id, t, static_cast<int>(value)) != FALSE;
  return block_->SetValue(id, t, value) != FALSE;
}

bool ParamMap2::PickNode(ParamID id, INode* node) {
  RolloutControl* c = FirstBound(id);
  if (!c || !c->enabled || !block_) return false;
  const ParamDef* d = block_->GetDesc()->GetParamDefByID(id);
  if (!d || d->uiKind != TYPE_PICKNODEBUTTON) return false;
  // A null node clears the parameter without the filter; otherwise the class of the node's base
  // object must match, so a node with no object is refused.
  if (node && d->hasClassFilter) {
    Object* obj = node->GetObjectRef();
    Object* base = obj ? obj->FindBaseObject() : nullptr;
    if (!base || base->ClassID() != d->classFilter) return false;
  }
  return block_->SetValue(id, GetCOREInterface()->GetTime(), node) != FALSE;
}

bool ParamMap2::PickColor(ParamID id, const Color& color) {
  RolloutControl* c = FirstBound(id);
  if (!c || !c->enabled || !block_) return false;
  const ParamDef* d = block_->GetDesc()->GetParamDefByID(id);
  if (!d || d->uiKind != TYPE_COLORSWATCH) return false;
  return block_->SetValue(id, GetCOREInterface()->GetTime(), color) != FALSE;
}

ParamMap2* BuildParamMap(IParamBlock2* block, HINSTANCE module, std::string* error) {
  const ParamBlockDesc2* desc = block->GetDesc();
  auto dialog = win::LoadDialog(module, desc->DialogId());
  // Returns null, with the reason in *error when error is given, if the dialog, a list item's
  // string or a parameter's control is missing.
  if (!dialog) {
    if (error) *error = "dialog " + std::to_string(desc->DialogId()) + " not found in the module";
    return nullptr;
  }
  std::vector<RolloutControl> controls;
  // Every dialog item becomes a control with its resource text, unbound until a parameter lists
  // its id.
  for (const win::DialogItem& item : dialog->items) {
    RolloutControl c;
    c.id = item.id;
    c.className = ClassNameOf(item);
    c.text = Narrow(item.text);
    controls.push_back(std::move(c));
  }
  for (int i = 0; i < desc->Count(); ++i) {
    const ParamDef& d = desc->GetParamDef(i);
    std::vector<std::string> items;
    for (int sid : d.itemStringIds) {
      auto text = win::LoadStringResource(module, static_cast<unsigned>(sid));
      if (!text) {
        if (error) *error = "string " + std::to_string(sid) + " of a list item not found in the module";
        return nullptr;
      }
      items.push_back(Narrow(*text));
    }
    for (int ctrl : d.ctrlIds) {
      auto it = std::find_if(controls.begin(), controls.end(), [&](const RolloutControl& c) { return c.id == ctrl; });
      if (it == controls.end()) {
        if (error) *error = "control " + std::to_string(ctrl) + " of parameter " + std::to_string(d.id) + " not in the dialog";
        return nullptr;
      }
      // A control listed by two parameters ends bound to the later one; each of a parameter's
      // controls gets the whole item list.
      it->param = d.id;
      it->items = items;
    }
  }
  // The title is empty when its string resource is missing.
  return new ParamMap2(block, ModuleString(module, desc->TitleStringId()), std::move(controls));
}
