// The viewport's pseudo tone-operator shader.
#include "exposure/exposure_ctrl.h"

#include "host/core_interface.h"
#include "host/max_strings.h"
#include "host/shader_managers.h"

BaseInterface* ExposureCtrl::GetInterface(Interface_ID id) {
  if (id.PartA() == kPseudoShaderInterfaceId.PartA() && id.PartB() == kPseudoShaderInterfaceId.PartB())
    return GetPseudoShader();
  return ToneOperator::GetInterface(id);
}

BaseInterface* ExposureCtrl::GetPseudoShader() {
  if (pseudoShaderHandle) return pseudoShaderHandle;

  // Joined as is: whatever separator ends the directory's path is the only one.
  MSTR path = MSTR(GetCOREInterface()->GetDir(kShaderDirectoryId)) +
              _M("NVIDIA\\shaders_standard\\metaSL\\XMSL\\max_ToneOpPseudo.xmsl");

  // Without a creator nothing is stored, so a later request, once the host has one, tries again.
  auto* creator = dynamic_cast<MaxSDK::Graphics::IShaderManagerCreator*>(
      GetCOREInterface(kShaderManagerCreatorInterfaceId));
  if (!creator) return nullptr;

  pseudoShaderHandle = creator->CreateShaderManager(0, _M("max_ToneOpPseudo"), path, this);
  return pseudoShaderHandle;
}
