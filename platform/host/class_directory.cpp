#include "host/class_directory.h"

#include <algorithm>
#include <utility>

namespace {
// Each class with the number of loaded handles that offer it: a module loaded twice hands the
// host the same descriptors twice, and they stay until the last of those handles is released.
std::vector<std::pair<ClassDesc*, int>>& Directory() {
  static auto* d = new std::vector<std::pair<ClassDesc*, int>>();
  return *d;
}

std::vector<std::pair<ClassDesc*, int>>::iterator Entry(ClassDesc* cd) {
  return std::find_if(Directory().begin(), Directory().end(), [cd](const auto& e) { return e.first == cd; });
}
}  // namespace

void RegisterClassDesc(ClassDesc* cd) {
  if (!cd) return;
  const auto e = Entry(cd);
  if (e != Directory().end())
    ++e->second;
  else
    Directory().push_back({cd, 1});
}

void UnregisterClassDesc(ClassDesc* cd) {
  const auto e = Entry(cd);
  if (e != Directory().end() && --e->second == 0) Directory().erase(e);
}

ClassDesc* FindClassDesc(SClass_ID superClass, Class_ID cls) {
  for (const auto& [cd, registrations] : Directory())
    if (cd->SuperClassID() == superClass && cd->ClassID() == cls) return cd;
  return nullptr;
}
