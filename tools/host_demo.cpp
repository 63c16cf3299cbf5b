// Loads the plug-in module through the stand-in host, lists its class, creates an exposure
// control and prints its parameters and its rollout as the host holds them.
#include <cstdio>
#include <string>

#include "host/class_desc.h"
#include "host/core_interface.h"
#include "host/param_block.h"
#include "host/rollout.h"
#include "host/special_fx.h"
#include "loader/module_loader.h"

namespace {

// Gives the short word printed for each parameter type in the listing; any type not named here
// prints as "?".
const char* TypeName(int type) {
  switch (type) {
    case TYPE_FLOAT: return "float";
    case TYPE_INT: return "int";
    case TYPE_POINT3: return "colour";
    case TYPE_INODE: return "node";
    default: return "?";
  }
}

// Formats one parameter's current value into a 96-byte buffer; %.9g gives enough digits to read
// back a float's exact value, and a type with no case yields an empty string.
std::string ValueText(IParamBlock2* pb, const ParamDef& d) {
  char buf[96];
  switch (d.type) {
    case TYPE_FLOAT: std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(pb->GetFloat(d.id))); break;
    case TYPE_INT: std::snprintf(buf, sizeof buf, "%d", pb->GetInt(d.id)); break;
    case TYPE_POINT3: {
      Color c = pb->GetColor(d.id);
      std::snprintf(buf, sizeof buf, "(%.9g, %.9g, %.9g)", static_cast<double>(c.r), static_cast<double>(c.g),
                    static_cast<double>(c.b));
      break;
    }
    // A node parameter shows only whether a node is set, not which one.
    case TYPE_INODE: std::snprintf(buf, sizeof buf, "%s", pb->GetINode(d.id) ? "a node" : "none"); break;
    default: buf[0] = 0;
  }
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument, when there is one, names the module to load; otherwise the built-in module
  // path is used.
  std::string path = argc > 1 ? argv[1] : VELKAR_MODULE_PATH;
  std::string error;
  auto module = PluginModule::Load(path, &error);
  if (!module) {
    std::fprintf(stderr, "cannot load the plug-in: %s\n", error.c_str());
    return 1;
  }
  std::printf("module      %s\n", module->Path().c_str());
  std::printf("description %s\n", ToNarrow(module->Description()).c_str());
  std::printf("version     0x%08X\n", module->Version());
  for (ClassDesc* cd : module->Classes()) {
    std::printf("class       \"%s\" (%s, internal name %s), id (0x%08x, 0x%08x), super class 0x%x\n",
                ToNarrow(cd->DescriptorDisplayName()).c_str(), ToNarrow(cd->DescriptorCategory()).c_str(),
                ToNarrow(cd->DescriptorInternalName()).c_str(), cd->ClassID().PartA(), cd->ClassID().PartB(),
                cd->SuperClassID());
  }
  // A module with no classes ends the run with 1; otherwise the control is created from the first
  // class listed.
  if (module->Classes().empty()) return 1;
  ClassDesc* cd = module->Classes()[0];
  auto* op = static_cast<ToneOperator*>(cd->CreateExposureCtrl(FALSE));
  if (!op) {
    std::fprintf(stderr, "the control could not be created\n");
    return 1;
  }
  std::printf("\ncreated     \"%s\"\n", ToNarrow(op->DisplayName()).c_str());
  IParamBlock2* pb = op->ParamBlockByIndex(0);
  std::printf("\nparameter block \"%s\" (id %d)\n", ToNarrow(pb->GetDesc()->InternalName()).c_str(), pb->ID());
  // Each parameter is listed by its id, internal name, type word and current value, in the block
  // description's order.
  for (int i = 0; i < pb->GetDesc()->Count(); ++i) {
    const ParamDef& d = pb->GetDesc()->GetParamDef(i);
    std::printf("  %3d %-16s %-6s = %s\n", d.id, ToNarrow(d.int_name).c_str(), TypeName(d.type),
                ValueText(pb, d).c_str());
  }

  IRendParams panel;
  IAutoEParamDlg* dialog = op->CreateRollout(&panel);
  // When the control builds no rollout of its own, the class descriptor is asked for a parameter
  // dialog over the same block and panel.
  if (!dialog) dialog = static_cast<ClassDesc2*>(cd)->CreateParamDialog(pb->ID(), &panel, op, 0);
  if (dialog) {
    auto* map = static_cast<ParamMap2*>(dialog->GetMap());
    std::printf("\nrollout \"%s\"\n", map->Title().c_str());
    for (const RolloutControl& c : map->Controls()) {
      std::printf("  %5d %-15s %-8s %s", c.id, c.className.c_str(), c.enabled ? "enabled" : "disabled",
                  c.text.c_str());
      // A control bound to a parameter (param of 0 or more) also shows that parameter's internal
      // name in brackets.
      if (c.param >= 0) std::printf("   [%s]", ToNarrow(pb->GetDesc()->GetParamDefByID(c.param)->int_name).c_str());
      if (!c.items.empty()) std::printf("   (%zu items)", c.items.size());
      std::printf("\n");
    }
    // The dialog is released here, and the control after it.
    dialog->DeleteThis();
  } else {
    std::printf("\nno rollout\n");
  }
  op->DeleteThis();
  return 0;
}
