// The host's directory of the classes that loaded modules offer.
#pragma once

#include <vector>

#include "host/class_desc.h"

void RegisterClassDesc(ClassDesc* cd);
void UnregisterClassDesc(ClassDesc* cd);
ClassDesc* FindClassDesc(SClass_ID superClass, Class_ID cls);
