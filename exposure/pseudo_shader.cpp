// The viewport's pseudo tone-operator shader.
#include "exposure/exposure_ctrl.h"

BaseInterface* ExposureCtrl::GetInterface(Interface_ID id) { return ToneOperator::GetInterface(id); }

BaseInterface* ExposureCtrl::GetPseudoShader() { return nullptr; }
