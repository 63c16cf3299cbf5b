#include "host/class_directory.h"

#include <algorithm>

namespace {
std::vector<ClassDesc*>& Directory() {
  static auto* d = new std::vector<ClassDesc*>();
  return *d;
}
}  // namespace

void RegisterClassDesc(ClassDesc* cd) {
  if (cd && std::find(Directory().begin(), Directory().end(), cd) == Directory().end()) Directory().push_back(cd);
}

void UnregisterClassDesc(ClassDesc* cd) {
  Directory().erase(std::remove(Directory().begin(), Directory().end(), cd), Directory().end());
}

ClassDesc* FindClassDesc(SClass_ID superClass, Class_ID cls) {
  for (ClassDesc* cd : Directory())
    if (cd->SuperClassID() == superClass && cd->ClassID() == cls) return cd;
  return nullptr;
}
