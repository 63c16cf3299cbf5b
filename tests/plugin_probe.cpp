// A plug-in module without classes for the Linux stand-in loader, whose static object and entry
// routine write to the host's record, so that a test sees when the loader attaches and detaches
// it. It also keeps a thread-local counter and a static constructor: linked by other linkers, it
// then carries what those write for thread-local data, initialisation arrays and the region made
// read-only after relocation.
#include <string>

#include "host/host_events.h"
#include "host/max_types.h"
#include "win/module.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct StaticProbe {
  StaticProbe() { RecordHostEvent("probe: static set-up"); }
  ~StaticProbe() { RecordHostEvent("probe: exit list"); }
} probe;

// Internal, so that the module's relocations name the module's own thread-local data.
thread_local int entriesOnThisThread = 0;

}  // namespace

PROBE_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  ++entriesOnThisThread;
  switch (reason) {
    case DLL_PROCESS_ATTACH: RecordHostEvent("probe: process attach"); break;
    case DLL_THREAD_ATTACH: RecordHostEvent("probe: thread attach"); break;
    case DLL_THREAD_DETACH: RecordHostEvent("probe: thread detach"); break;
    case DLL_PROCESS_DETACH: RecordHostEvent("probe: process detach"); break;
  }
  return TRUE;
}

PROBE_EXPORT const MCHAR* LibDescription() { return _M("entry routine probe"); }

PROBE_EXPORT int LibNumberClasses() { return 0; }

PROBE_EXPORT void* LibClassDesc(int) { return nullptr; }

PROBE_EXPORT ULONG LibVersion() {
#ifdef VELKAR_NARROW_HOST_STRINGS
  return (14000u << 16) | (38u << 8) | 0u;
#else
  return (15000u << 16) | (40u << 8) | 0u;
#endif
}

// The counter as this thread sees it, so that its accesses stay in the module.
PROBE_EXPORT int ProbeEntriesOnThisThread() { return entriesOnThisThread; }
