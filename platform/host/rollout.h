// The stand-in's rollout model: the controls of a dialog template bound to a parameter block, with
// their enabled state and the values they show, and the user's actions on them.
#pragma once

#include <string>
#include <vector>

#include "host/param_block.h"
#include "win/module.h"

struct RolloutControl {
  int id = 0;
  std::string className;  // "Static", "ComboBox", or the custom class name
  std::string text;       // the template's text; for bound controls the value shown
  bool enabled = true;
  ParamID param = -1;     // the parameter it is bound to, -1 for none
  std::vector<std::string> items;  // list items
};

class ParamMap2 : public IParamMap2 {
 public:
  ParamMap2(IParamBlock2* block, std::string title, std::vector<RolloutControl> controls);

  void Enable(ParamID id, BOOL onOff, int tabIndex = 0) override;
  void Refresh() override;
  IParamBlock2* GetParamBlock() override { return block_; }
  void BlockDeleted() override { block_ = nullptr; }

  const std::string& Title() const { return title_; }
  const std::vector<RolloutControl>& Controls() const { return controls_; }
  const RolloutControl* ControlById(int id) const;
  // Whether the controls bound to the parameter are enabled (all of them).
  bool IsEnabled(ParamID id) const;
  int RefreshCount() const { return refreshes_; }

  // What the user can do, each at the host's current time. False when the control is absent,
  // disabled, or refuses the input (an item not in the list, a node outside the class filter).
  bool ChooseListItem(ParamID id, const std::string& text);
  bool EnterValue(ParamID id, float value);  // typed into the edit field; the spinner's range holds
  bool PickNode(ParamID id, INode* node);
  bool PickColor(ParamID id, const Color& color);
  // The items a list offers, and the item it shows as chosen ("" when the value matches none).
  std::vector<std::string> ListItems(ParamID id) const;
  std::string ShownText(ParamID id) const;

 private:
  RolloutControl* FirstBound(ParamID id);
  const RolloutControl* FirstBound(ParamID id) const;

  IParamBlock2* block_;
  std::string title_;
  std::vector<RolloutControl> controls_;
  int refreshes_ = 0;
};

// Builds the rollout of `block` from its description's dialog and strings in `module`; null, with
// the reason in *error, when the dialog or a string it needs is missing.
ParamMap2* BuildParamMap(IParamBlock2* block, HINSTANCE module, std::string* error);

// Text of string `id` in `module`, narrow; empty when absent.
std::string ModuleString(HINSTANCE module, int id);
