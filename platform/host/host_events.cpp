#include "host/host_events.h"

std::vector<std::string>& HostEvents() {
  static std::vector<std::string>* events = new std::vector<std::string>();  // outlives every module
  return *events;
}

void RecordHostEvent(std::string event) { HostEvents().push_back(std::move(event)); }
