// The class descriptor through which the host learns about ExposureCtrl and creates it.
#include "exposure/exposure_ctrl.h"

ExposureCtrl::Descriptor::~Descriptor() = default;

int ExposureCtrl::Descriptor::DescriptorIsPublic() { return 1; }

void* ExposureCtrl::Descriptor::CreateExposureCtrl(BOOL /*loading*/) {
  // The host heap gives null rather than throwing, so a failed allocation constructs nothing;
  // a throwing constructor hands the storage back through the class's operator delete.
  return new ExposureCtrl();
}

const MCHAR* ExposureCtrl::Descriptor::DescriptorDisplayName() { return VELKAR_CLASS_NAME; }

SClass_ID ExposureCtrl::Descriptor::SuperClassID() { return kToneOperatorSuperClassId; }

Class_ID ExposureCtrl::Descriptor::ClassID() { return kExposureCtrlClassId; }

const MCHAR* ExposureCtrl::Descriptor::DescriptorCategory() { return VELKAR_CATEGORY; }

const MCHAR* ExposureCtrl::Descriptor::DescriptorInternalName() { return VELKAR_INTERNAL_NAME; }

HINSTANCE ExposureCtrl::Descriptor::DescriptorModuleHandle() { return moduleHandle; }
