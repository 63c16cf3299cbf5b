// A record of what the stand-in host saw happen, in order, so that tests can check the order of
// set-up and tear-down inside a module they cannot otherwise observe.
#pragma once

#include <string>
#include <vector>

std::vector<std::string>& HostEvents();
void RecordHostEvent(std::string event);
