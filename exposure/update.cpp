// The exposure and white-balance update and the host's scaling operations.
#include "exposure/exposure_ctrl.h"

void ExposureCtrl::UpdateExposure(TimeValue, Interval&) {}

float ExposureCtrl::WhiteBalanceValue(float value) { return value; }
void ExposureCtrl::WhiteBalanceColor(float[3]) {}
float ExposureCtrl::GetExposureUnit(TimeValue, Interval&) { return kExposureUnit; }
void ExposureCtrl::SetExposureUnit(float, TimeValue) {}
float ExposureCtrl::ExposeValue(float value) { return value; }
void ExposureCtrl::ExposeColor(float[3]) {}
float ExposureCtrl::UnexposeValue(float value) { return value; }
void ExposureCtrl::UnexposeColor(float[3]) {}
