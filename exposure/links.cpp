// Parameter links and rollout enabling.
#include "exposure/exposure_ctrl.h"

RefResult ExposureCtrl::OnParamChanged(const Interval&, RefTargetHandle, PartID&, RefMessage) { return REF_SUCCEED; }

void ExposureCtrl::UpdateRolloutEnables() {}

IAutoEParamDlg* ExposureCtrl::CreateRollout(IRendParams*) { return nullptr; }
