// Setting an exposure control's parameters by their internal names, as text, through nothing but
// the parameter block's description: the tool needs none of the plug-in's headers.
#pragma once

#include <string>
#include <vector>

#include "host/param_block.h"
#include "win/module.h"

namespace velkar_render {

// The pieces of `text` between its commas, empty ones included: "a,,b" gives three.
std::vector<std::string> SplitCommas(const std::string& text);

// The definition whose internal name is `name` (an exact match first, then one that differs in
// letter case only); null when the block has none.
const ParamDef* FindParam(const ParamBlockDesc2& desc, const std::string& name);

// Parses `text` for the parameter and sets it through the block at time t, so that the owner
// hears of the change as it would from the rollout. Numbers and colours ("r,g,b", or one value
// for grey) must lie in the declared range; a list takes an item's text (as the rollout shows it,
// letter case aside), an item position from 0, or one of its stored values. False, with a message
// that names the parameter, for an unknown name, a value of the wrong form, a value outside the
// range or list, or a node parameter (nodes are not set from text).
bool SetParamFromText(IParamBlock2* block, HINSTANCE module, const std::string& name, const std::string& text,
                      TimeValue t, std::string* error);

// `text` read as a value of the number parameter `name`, or of the colour parameter `name`,
// with the checks that SetParamFromText makes, for values given to the control by other means
// (a camera's); nothing is set. False, with a message that names the parameter.
bool NumberFromText(const ParamBlockDesc2& desc, const std::string& name, const std::string& text, float* value,
                    std::string* error);
bool ColourFromText(const ParamBlockDesc2& desc, const std::string& name, const std::string& text, Color* value,
                    std::string* error);

// The parameter's current value as text; a list value with its item text.
std::string ParamValueText(IParamBlock2* block, HINSTANCE module, const ParamDef& def);

// What the parameter accepts, for listings: the type and the range or the list items.
std::string ParamSyntax(HINSTANCE module, const ParamDef& def);

}  // namespace velkar_render
