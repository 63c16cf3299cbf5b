// The host's directory of the classes that loaded modules offer.
#pragma once

#include <vector>

#include "host/class_desc.h"

// Each registration of a class is matched by one unregistration; the class leaves the directory
// with the last.
void RegisterClassDesc(ClassDesc* cd);
void UnregisterClassDesc(ClassDesc* cd);
ClassDesc* FindClassDesc(SClass_ID superClass, Class_ID cls);
