// A DLL that writes its static set-up, its entry routine's calls and its exit list to the stand-in
// host's record, so that a test sees in which order the system's loader runs them.
#include <windows.h>

#include "host/host_events.h"

namespace {

struct StaticProbe {
  StaticProbe() { RecordHostEvent("probe: static set-up"); }
  ~StaticProbe() { RecordHostEvent("probe: exit list"); }
} probe;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: RecordHostEvent("probe: process attach"); break;
    case DLL_THREAD_ATTACH: RecordHostEvent("probe: thread attach"); break;
    case DLL_THREAD_DETACH: RecordHostEvent("probe: thread detach"); break;
    case DLL_PROCESS_DETACH: RecordHostEvent("probe: process detach"); break;
  }
  return TRUE;
}
