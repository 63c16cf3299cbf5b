// The host's core interface: current time, directories, frame rate, and the interfaces that
// the core publishes by Interface_ID.
#pragma once

#include <map>

#include "host/max_strings.h"
#include "host/references.h"

class Interface {
 public:
  TimeValue GetTime() const { return time_; }
  void SetTime(TimeValue t) { time_ = t; }
  // The path of a host directory; empty for an id the host does not know.
  const MCHAR* GetDir(int which) const;
  void SetDir(int which, const MSTR& path);

 private:
  TimeValue time_ = 0;
  std::map<int, MSTR> dirs_;
};

Interface* GetCOREInterface();
FPInterface* GetCOREInterface(Interface_ID id);

int GetFrameRate();

// Settings of the stand-in host, for tests and tools.
void SetFrameRate(int framesPerSecond);
void RegisterCOREInterface(Interface_ID id, FPInterface* fpi);  // null removes it
// Puts the host back to its starting state: time 0, 30 frames per second, the stock directories,
// the real-time shader manager and shader-manager creator present with empty call records.
void ResetStandInHost();
// A part of the stand-in that keeps state of its own (the shader managers) adds the step that
// puts it back; the step runs at once and then at the end of every ResetStandInHost.
void AddStandInHostResetStep(void (*step)());
