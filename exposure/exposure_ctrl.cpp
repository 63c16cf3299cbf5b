// Construction, destruction, references and the small host operations of ExposureCtrl.
#include "exposure/exposure_ctrl.h"

#include "host/core_interface.h"

ExposureCtrl::ExposureCtrl() {
  // The 71 curve records are already constructed, as members, before anything below runs.
  pseudoShaderHandle = nullptr;
  paramBlock = nullptr;
  rtShaderHandle = nullptr;
  exposureCtrlDesc.MakeAutoParamBlocks(this);
  try {
    exposureDivisor = kExposureUnit;
    wbMultiplier[0] = wbMultiplier[1] = wbMultiplier[2] = 1.0f;
    // Until the first update the mapping uses what the construction values give: the white
    // balance multiplier over the exposure divisor, so a colour never meets an unset factor.
    channelMultiplier[0] = channelMultiplier[1] = channelMultiplier[2] = 1.0f / kExposureUnit;
    updating = 0;
    InitFilmCurves(filmCurves);
    // A host without a real-time shader manager simply gets no registration.
    if (IRTShaderManager* manager = IRTShaderManager::GetRTShaderManager())
      rtShaderHandle = manager->RegisterOwner(this);
  } catch (...) {
    // The block made above would otherwise outlive the half-built control.
    DeleteAllRefsFromMe();
    throw;
  }
}

ExposureCtrl::~ExposureCtrl() {
  DeleteAllRefsFromMe();

  IRTShaderManager* manager = IRTShaderManager::GetRTShaderManager();
  if (manager) manager->ReleaseOwner(rtShaderHandle);
  rtShaderHandle = nullptr;

  // Only a shader that was made is given back; with no creator there is no one to give it to.
  auto* creator = dynamic_cast<MaxSDK::Graphics::IShaderManagerCreator*>(
      GetCOREInterface(kShaderManagerCreatorInterfaceId));
  if (creator && pseudoShaderHandle) creator->ReleaseShaderManager(pseudoShaderHandle);
  pseudoShaderHandle = nullptr;
}

void ExposureCtrl::SetReference(int, RefTargetHandle target) { paramBlock = static_cast<IParamBlock2*>(target); }

int ExposureCtrl::BeginPass(int, int) { return 1; }

int ExposureCtrl::EndPass(int) { return 1; }

MSTR ExposureCtrl::DisplayName() { return MSTR(VELKAR_CLASS_NAME); }
