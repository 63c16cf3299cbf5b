// velkar_frame_dump: maps the built-in test scene through the exposure control under a fixed table
// of settings and writes the mapped floats, so that two builds of the plug-in (the Linux module
// and the Windows DLL, each with its own C library) can be compared bit for bit.
//
// It writes, into the output folder, the frame it maps as scene.raw and for each case:
//   <case>.mapped.raw   the frame as the control maps it
//   <case>.exposed.raw  the same control with no film and no silver retention: exposure and white
//                       balance only, which are the inputs of the film step
// and one line per case to cases.txt: "<case> <width> <height> <film>". A raw file is the frame's
// pixels row after row, top row first, each pixel red, green, blue as little-endian 32-bit floats.
//
// The frame is the built-in test scene, or with --scene a scene.raw that another build wrote: the
// scene's ramp comes from exp2f, in which the C libraries differ, so two builds compare the same
// frame only when one reads what the other made.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/class_desc.h"
#include "host/core_interface.h"
#include "host/files.h"
#include "host/param_block.h"
#include "host/scene.h"
#include "loader/module_loader.h"
#include "params.h"
#include "renderer/frame_driver.h"
#include "test_scene.h"

namespace {

using namespace velkar_render;

struct Case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> sets;
};

// Film and silver retention are never combined: the retention blend mixes the three channels and
// scales them, so a last-bit difference of the film's powf in one channel reaches the others and
// grows (two units in the last place on 78 values of this frame with film 48 and retention 50).
const Case kCases[] = {
    {"defaults", {}},
    {"film48", {{"film", "48"}}},
    {"silver50", {{"silverretention", "50"}}},
    // A fractional EV sends a non-integral exponent to powf(2, EV).
    {"ev1.5", {{"mode", "From EV parameter"}, {"EV", "1.5"}}},
    {"temperature3200", {{"wb_preset", "Temperature"}, {"temperature", "3200"}}},
    {"film48_ev_temperature4700",
     {{"mode", "From EV parameter"}, {"EV", "2.25"}, {"wb_preset", "Temperature"}, {"temperature", "4700"},
      {"film", "48"}}},
};

ClassDesc* FindExposureControlClass(const PluginModule& module) {
  for (ClassDesc* cd : module.Classes()) {
    if (cd->SuperClassID() == TONE_OPERATOR_CLASS_ID) return cd;
  }
  return nullptr;
}

#ifdef _WIN32
// The 64-bit sizes, so that the 32-bit build judges a file of any size too.
using FileStatus = struct _stat64;
int StatusOf(const std::string& path, FileStatus* st) { return ::_stat64(path.c_str(), st); }
int StatusOf(int fd, FileStatus* st) { return ::_fstat64(fd, st); }
constexpr int kReadFlags = O_RDONLY | O_BINARY;
#else
using FileStatus = struct stat;
int StatusOf(const std::string& path, FileStatus* st) { return ::stat(path.c_str(), st); }
int StatusOf(int fd, FileStatus* st) { return ::fstat(fd, st); }
// Non-blocking, so that opening a pipe cannot wait for a writer before its type is seen.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

// What the file is, as the refusal names it: its kind, or a regular file's size.
std::string WhatItIs(const FileStatus& st) {
  if (!S_ISREG(st.st_mode)) return FileKindOf(st.st_mode);
  return std::to_string(static_cast<unsigned long long>(st.st_size)) + " bytes";
}

// Reads the frame another build wrote. The file is judged before a byte of it is read: only a
// regular file of exactly the frame's size will do, as a device never ends, a pipe may never
// start, and any other size is not this frame.
bool ReadRaw(const std::string& path, VUtils::Frame* frame, std::string* error) {
  frame->width = kTestSceneWidth;
  frame->height = kTestSceneHeight;
  const size_t count = static_cast<size_t>(frame->width) * frame->height;
  const size_t size = count * 12;
  auto refuse = [&](const std::string& why) {
    *error = why;
    return false;
  };
  auto judge = [&](const FileStatus& st) {
    if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) == size) return true;
    return refuse(path + " is " + WhatItIs(st) + ", not a " + std::to_string(frame->width) + "x" +
                  std::to_string(frame->height) + " raw frame (" + std::to_string(size) + " bytes)");
  };
  FileStatus st;
  if (StatusOf(path, &st) != 0) return refuse("cannot open " + path + ": " + std::strerror(errno));
  if (!judge(st)) return false;
  const int fd = ::open(path.c_str(), kReadFlags);
  if (fd < 0) return refuse("cannot open " + path + ": " + std::strerror(errno));
  // The path may have been replaced since it was judged: what counts is what was opened. One byte
  // more than the frame is asked for, to see a file that grew since.
  std::vector<unsigned char> bytes;
  bytes.reserve(size + 1);
  bool ok;
  if (StatusOf(fd, &st) != 0) {
    ok = refuse("cannot read " + path + ": " + std::strerror(errno));
  } else if (!judge(st)) {
    ok = false;
  } else if (!ReadUpTo(fd, bytes, size + 1)) {
    ok = refuse("cannot read " + path + ": " + std::strerror(errno));
  } else {
    ok = bytes.size() == size || refuse(path + " changed size while it was read");
  }
  ::close(fd);
  if (!ok) return false;
  frame->pixels.resize(count);
  auto get = [&](size_t at) {
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = bits << 8 | bytes[at + i];
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  };
  for (size_t i = 0; i < count; ++i) {
    frame->pixels[i] = VUtils::Color(get(12 * i), get(12 * i + 4), get(12 * i + 8));
  }
  return true;
}

bool WriteRaw(const std::string& path, const VUtils::Frame& frame, std::string* error) {
  std::vector<unsigned char> bytes;
  bytes.reserve(frame.pixels.size() * 12);
  auto put = [&](float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
  };
  for (const VUtils::Color& c : frame.pixels) {
    put(c.r);
    put(c.g);
    put(c.b);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return *error = "cannot create " + path, false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) return *error = "cannot write " + path, false;
  return true;
}

// Maps the scene through the control as the renderer does at the end of a frame. False when the
// control did not take over the colour mapping: the frame would pass unchanged, and two builds
// would agree on it without having mapped anything.
bool MapScene(const VUtils::Frame& scene, ToneOperator* control, VUtils::Frame* frame) {
  *frame = scene;
  Interval valid = FOREVER;
  control->UpdateExposure(GetCOREInterface()->GetTime(), valid);
  VUtils::VRayRenderer renderer;
  VUtils::RecordingLog log;
  VUtils::DefaultColorMapper defaultMapper;
  VUtils::VRenderContext context;
  context.log = &log;
  context.colorMapper = &defaultMapper;
  VUtils::FrameDriver driver(&renderer, &context);
  if (!driver.InstallExposureControl(control) || context.colorMapper == &defaultMapper) return false;
  driver.RenderFrame(*frame, 1);
  return true;
}

int Run(const std::string& folder, const std::string& scenePath, const std::string& plugin) {
  ResetStandInHost();
  std::string error;
  VUtils::Frame scene;
  if (scenePath.empty()) {
    scene = MakeTestScene();
  } else if (!ReadRaw(scenePath, &scene, &error)) {
    std::fprintf(stderr, "velkar_frame_dump: %s\n", error.c_str());
    return 1;
  }
  if (!WriteRaw(folder + "/scene.raw", scene, &error)) {
    std::fprintf(stderr, "velkar_frame_dump: %s\n", error.c_str());
    return 1;
  }

  std::unique_ptr<PluginModule> module = PluginModule::Load(plugin, &error);
  if (!module) {
    std::fprintf(stderr, "velkar_frame_dump: cannot load the plug-in %s: %s\n", plugin.c_str(), error.c_str());
    return 1;
  }
  ClassDesc* cd = FindExposureControlClass(*module);
  if (!cd) {
    std::fprintf(stderr, "velkar_frame_dump: %s offers no exposure control class\n", plugin.c_str());
    return 1;
  }

  std::string listing;
  for (const Case& c : kCases) {
    // The host scene owns the control and lets go of it before the module unloads.
    Scene hostScene;
    auto* control = static_cast<ToneOperator*>(cd->CreateExposureCtrl(FALSE));
    if (!control || control->ParamBlockCount() < 1 || !control->ParamBlockByIndex(0)) {
      std::fprintf(stderr, "velkar_frame_dump: the exposure control could not be created\n");
      if (control) control->DeleteThis();
      return 1;
    }
    hostScene.SetExposureControl(control);
    IParamBlock2* block = control->ParamBlockByIndex(0);
    const TimeValue now = GetCOREInterface()->GetTime();
    auto set = [&](const std::string& name, const std::string& value) {
      if (SetParamFromText(block, module->Handle(), name, value, now, &error)) return true;
      std::fprintf(stderr, "velkar_frame_dump: case %s: %s\n", c.name, error.c_str());
      return false;
    };
    for (const auto& [name, value] : c.sets) {
      if (!set(name, value)) return 1;
    }
    const ParamDef* film = FindParam(*block->GetDesc(), "film");
    if (!film) {
      std::fprintf(stderr, "velkar_frame_dump: the control has no film parameter\n");
      return 1;
    }
    const int filmIndex = block->GetInt(film->id, now);

    VUtils::Frame mapped, exposed;
    if (!MapScene(scene, control, &mapped)) {
      std::fprintf(stderr, "velkar_frame_dump: case %s: the control did not install its colour mapper\n", c.name);
      return 1;
    }
    if (!set("film", "0") || !set("silverretention", "0")) return 1;
    MapScene(scene, control, &exposed);

    const std::string base = folder + "/" + c.name;
    if (!WriteRaw(base + ".mapped.raw", mapped, &error) || !WriteRaw(base + ".exposed.raw", exposed, &error)) {
      std::fprintf(stderr, "velkar_frame_dump: %s\n", error.c_str());
      return 1;
    }
    listing += std::string(c.name) + " " + std::to_string(mapped.width) + " " + std::to_string(mapped.height) +
               " " + std::to_string(filmIndex) + "\n";
  }

  const std::string listPath = folder + "/cases.txt";
  FILE* f = std::fopen(listPath.c_str(), "w");
  if (!f || std::fputs(listing.c_str(), f) < 0 || std::fclose(f) != 0) {
    std::fprintf(stderr, "velkar_frame_dump: cannot write %s\n", listPath.c_str());
    return 1;
  }
  std::printf("velkar_frame_dump: %d cases from %s written to %s\n", static_cast<int>(std::size(kCases)),
              module->Path().c_str(), folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, scene, plugin = VELKAR_MODULE_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--scene" || arg == "--plugin") && i + 1 < argc) {
      (arg == "--scene" ? scene : plugin) = argv[++i];
    } else if (folder.empty() && !arg.empty() && arg[0] != '-') {
      folder = arg;
    } else {
      folder.clear();
      break;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: velkar_frame_dump OUTPUT_FOLDER [--scene SCENE.raw] [--plugin PLUGIN]\n");
    return 2;
  }
  return Run(folder, scene, plugin);
}
