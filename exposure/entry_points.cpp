// The module's entry routine and the four exports through which the host recognises a plug-in.
#include "exposure/exposure_ctrl.h"

// The Windows DLL exports by its .def file (exposure/VelkarExposureCtrl.def), which gives the four
// exports their ordinals; the system's loader finds the entry routine through the image's header.
// The Linux stand-in loader finds the entry routine by name, so there it is exported too.
#ifdef _WIN32
#define VELKAR_EXPORT extern "C"
#else
#define VELKAR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

HINSTANCE moduleHandle = nullptr;

VELKAR_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) moduleHandle = instance;
  return TRUE;
}

VELKAR_EXPORT const MCHAR* LibDescription() { return VELKAR_LIB_DESCRIPTION; }

VELKAR_EXPORT int LibNumberClasses() { return 1; }

VELKAR_EXPORT ClassDesc* LibClassDesc(int index) { return index == 0 ? &exposureCtrlDesc : nullptr; }

// Host release in bits 31-16, API number in bits 15-8, SDK revision in bits 7-0.
VELKAR_EXPORT ULONG LibVersion() {
#ifdef VELKAR_NARROW_HOST_STRINGS
  return (14000u << 16) | (38u << 8) | 0u;  // 0x36B02600
#else
  return (15000u << 16) | (40u << 8) | 0u;  // 0x3A982800
#endif
}
