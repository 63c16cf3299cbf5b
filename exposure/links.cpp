// Parameter links and rollout enabling.
#include "exposure/colour_science.h"
#include "exposure/exposure_ctrl.h"
#include "host/core_interface.h"

namespace {

TimeValue CurrentTime() { return GetCOREInterface()->GetTime(); }

// The blackbody colour scaled so that its largest component is exactly 1. Of two equal
// components the later one is taken; the value is the same either way.
Color TemperatureColor(float kelvin) {
  Color c = BlackbodyColor(kelvin);
  float largest;
  if (c.r > c.g)
    largest = c.r > c.b ? c.r : c.b;
  else
    largest = c.g > c.b ? c.g : c.b;
  float r = c.r / largest;
  float g = c.g / largest;
  float b = c.b / largest;
  return Color(r, g, b);
}

}  // namespace

RefResult ExposureCtrl::OnParamChanged(const Interval&, RefTargetHandle hTarget, PartID&, RefMessage message) {
  if (message != REFMSG_CHANGE || !paramBlock || hTarget != paramBlock) return REF_SUCCEED;

  // Each write below notifies this control again before it returns; `updating` tells that nested
  // call the colour is the links' own, so the preset is not switched to Custom under them.
  switch (paramBlock->LastNotifyParamID()) {
    case ParamMode:
      UpdateRolloutEnables();
      break;
    case ParamWbPreset: {
      const int preset = paramBlock->GetInt(ParamWbPreset, 0, 0);
      updating = 1;
      if (preset == WbTemperature) {
        const float kelvin = paramBlock->GetFloat(ParamTemperature, CurrentTime(), 0);
        const Color colour = TemperatureColor(kelvin);
        paramBlock->SetValue(ParamWhiteBalance, CurrentTime(), colour, 0);
      } else if (const Color* colour = WhiteBalancePresetColor(preset)) {
        paramBlock->SetValue(ParamWhiteBalance, CurrentTime(), *colour, 0);
      }
      updating = 0;
      if (paramBlock->GetMap(0)) UpdateRolloutEnables();
      break;
    }
    case ParamWhiteBalance:
      if (!updating) paramBlock->SetValue(ParamWbPreset, CurrentTime(), static_cast<int>(WbCustom), 0);
      break;
    case ParamTemperature: {
      const TimeValue t = CurrentTime();
      const float kelvin = paramBlock->GetFloat(ParamTemperature, t, 0);
      const Color colour = TemperatureColor(kelvin);
      updating = 1;
      paramBlock->SetValue(ParamWhiteBalance, t, colour, 0);
      updating = 0;
      break;
    }
    default:
      break;
  }

  if (IParamMap2* map = paramBlock->GetMap(0)) map->Refresh();
  Interval unused(TIME_NegInfinity, TIME_NegInfinity);
  UpdateExposure(CurrentTime(), unused);
  return REF_SUCCEED;
}

void ExposureCtrl::UpdateRolloutEnables() {
  IParamMap2* map = paramBlock ? paramBlock->GetMap(0) : nullptr;
  if (!map) return;
  const int mode = paramBlock->GetInt(ParamMode, 0, 0);
  map->Enable(ParamShutter, mode == ModePhotographic ? TRUE : FALSE, 0);
  map->Enable(ParamFNumber, mode == ModePhotographic ? TRUE : FALSE, 0);
  map->Enable(ParamIso, mode == ModePhotographic ? TRUE : FALSE, 0);
  map->Enable(ParamCamNode, mode == ModeFromCamera ? TRUE : FALSE, 0);
  map->Enable(ParamEv, mode == ModeFromEv ? TRUE : FALSE, 0);
  const int preset = paramBlock->GetInt(ParamWbPreset, 0, 0);
  map->Enable(ParamTemperature, preset == WbTemperature ? TRUE : FALSE, 0);
  map->Enable(ParamWhiteBalance, preset != WbTemperature ? TRUE : FALSE, 0);
}

IAutoEParamDlg* ExposureCtrl::CreateRollout(IRendParams* ip) {
  IAutoEParamDlg* dialog = exposureCtrlDesc.CreateParamDialog(kExposureCtrlBlockId, ip, this, 0);
  UpdateRolloutEnables();
  return dialog;
}
