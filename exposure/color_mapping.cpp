// The renderer's side: the render-settings hook and the colour mapping.
#include "exposure/exposure_ctrl.h"

void* ExposureCtrl::GetInterface(ULONG id) { return ToneOperator::GetInterface(id); }

void ExposureCtrl::InstallColorMapper(VUtils::VRenderContext*) {}

VUtils::Color ExposureCtrl::mapColor(const VUtils::Color& in, double x, double y, int threadIndex) {
  return VUtils::VRayColorMapper::mapColor(in, x, y, threadIndex);
}

void ExposureCtrl::MapperBeginPass(VUtils::VRayRenderer*) {}

void ExposureCtrl::MapperEndPass(VUtils::VRayRenderer*) {}

void ExposureCtrl::frameBegin(VUtils::VRayRenderer* renderer) { VUtils::VRayColorMapper::frameBegin(renderer); }
