// velkar_render: maps an image (or the built-in test scene) through the exposure control as the
// renderer does, with the plug-in loaded through the stand-in host, and writes the result.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/class_desc.h"
#include "host/core_interface.h"
#include "host/param_block.h"
#include "host/physical_camera.h"
#include "host/scene.h"
#include "host/special_fx.h"
#include "image_io.h"
#include "loader/module_loader.h"
#include "params.h"
#include "renderer/frame_driver.h"
#include "staged_file.h"
#include "test_scene.h"

namespace {

using namespace velkar_render;

// Exit statuses: 1 for a failure while working (loading the plug-in, creating the control, reading
// or writing files), 2 for what the command line asked wrongly, including values the control
// refuses and two outputs naming one file.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// More threads than this only cost: no machine the tool runs on has that many cores.
constexpr int kMaxThreads = 1024;

// Printed on stdout for --help, which then exits 0 before the signal thread is started or the
// plug-in is loaded.
const char kUsage[] =
    "usage: velkar_render [options]\n"
    "\n"
    "Maps a linear image through the exposure control, as the renderer does at the end of a frame,\n"
    "and writes the result.\n"
    "\n"
    "  --input FILE.exr         linear OpenEXR image: R, G, B (and A), half, float or uint, from\n"
    "                           the first part that has them; else luminance Y, or Y, RY, BY\n"
    "                           (first part), taken as RGB. Without it the built-in test scene:\n"
    "                           a colour chart under a light with falloff, and below it a grey\n"
    "                           step wedge of 17 blocks from 2^-8 (left) through 1.0 (middle) to\n"
    "                           2^8 (right), one stop a block, over a continuous ramp\n"
    "  --size WxH               size of the test scene (default 960x540)\n"
    "  --output FILE.png        8-bit sRGB image of the result (RGB; alpha is not carried)\n"
    "  --exr-output FILE.exr    the linear result, 32-bit float, with the input's data and\n"
    "                           display windows, and its alpha as it was\n"
    "  --set NAME=VALUE         sets a parameter of the control by its internal name (repeatable,\n"
    "                           applied in order): numbers, colours as r,g,b, lists by item text\n"
    "                           (e.g. film=\"Portra 800\", mode=\"From EV parameter\") or item number\n"
    "  --camera F,SHUTTER,ISO[,R,G,B]\n"
    "                           adds a physical camera (f-number, shutter speed as 1/s, ISO, white\n"
    "                           balance) and picks it in camnode; the mode stays what --set makes it.\n"
    "                           The values must be ones that --set takes for f_number, shutter, ISO\n"
    "                           and white_balance\n"
    "  --render-from-camera     renders through that camera: the control then leaves the\n"
    "                           renderer's colour mapper in place\n"
    "  --threads N              mapping threads, 0 to 1024 (default 0: all cores)\n"
    "  --plugin PATH            the plug-in module (default: the one built with this tool)\n"
    "  --list                   lists the control's parameters and what they accept, then exits\n"
    "  --help                   this text\n"
    "\n"
    "Outputs are written under a temporary name (.velkar_render-XXXXXX, in the folder of the file\n"
    "they replace), checked to be complete and synced, and renamed once all are. On any error,\n"
    "and when stopped by SIGINT, SIGTERM or SIGHUP before the renames, the exit status is not 0,\n"
    "the temporary files are removed and every existing file is left as it was. A process killed\n"
    "by SIGKILL (or a crash, or a power cut) cannot clean up: it may leave .velkar_render-* files\n"
    "beside the outputs, to be removed by hand. A file replaced keeps its permissions and, where\n"
    "the process may set them, its owner and group; an output that is a symbolic link is written\n"
    "to the file its links end at, and the links stay.\n";

// The camera as given: its values are judged by the control's parameters once it is loaded.
struct CameraText {
  // The option's value as typed, kept only to name it in error messages.
  std::string whole;
  // Always three or six pieces: ParseOptions refuses any other count, so Run may index v[0] to
  // v[2] without checks.
  std::vector<std::string> values;  // F, SHUTTER, ISO[, R, G, B]
};

// Settings from the command line; repeating an option overwrites the earlier value, except --set,
// whose pairs accumulate in order. width and height matter only for the test scene.
struct Options {
  std::string plugin = VELKAR_MODULE_PATH;
  std::string input;
  std::string output;
  std::string exrOutput;
  std::vector<std::pair<std::string, std::string>> sets;
  bool hasCamera = false;
  CameraText camera;
  bool renderFromCamera = false;
  int threads = 0;
  int width = kTestSceneWidth;
  int height = kTestSceneHeight;
  bool list = false;
  bool help = false;
};

// strtol in base 10, so a leading '+' or whitespace is taken; empty text, trailing characters
// ("12x" stops at 'x'), negatives and values above 2^20 (1048576) are refused, and so is an
// overflowing value, which strtol clamps to LONG_MAX.
bool ParseNonNegativeInt(const std::string& text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 0 || v > 1 << 20) return false;
  *out = static_cast<int>(v);
  return true;
}

// False, with the message, for anything the command line cannot mean.
bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  // Each option is "--name value" or "--name=value".
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    const size_t eq = arg.find('=');
    // Only an argument starting with "--" is split, at its first '=': "--set=a=b" gives the option
    // "--set" and the value "a=b", while "-h=x" stays whole and is an unknown option.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    // The value comes from after the '=' or from the next argument, which is then consumed by
    // advancing i; that argument is taken as it is, even one starting with "--".
    auto take = [&](std::string* dst) {
      if (hasValue) return *dst = value, true;
      if (i + 1 >= argc) return *error = arg + " needs a value", false;
      *dst = argv[++i];
      return true;
    };
    // For flags: "--list=1" is refused.
    auto noValue = [&] {
      if (hasValue) *error = arg + " takes no value";
      return !hasValue;
    };

    if (arg == "--help" || arg == "-h") {
      if (!noValue()) return false;
      o->help = true;
    } else if (arg == "--list") {
      if (!noValue()) return false;
      o->list = true;
    } else if (arg == "--render-from-camera") {
      if (!noValue()) return false;
      o->renderFromCamera = true;
    } else if (arg == "--input") {
      if (!take(&o->input)) return false;
    } else if (arg == "--output") {
      if (!take(&o->output)) return false;
    } else if (arg == "--exr-output") {
      if (!take(&o->exrOutput)) return false;
    } else if (arg == "--plugin") {
      if (!take(&o->plugin)) return false;
    } else if (arg == "--set") {
      std::string s;
      if (!take(&s)) return false;
      const size_t e = s.find('=');
      // The name must not be empty but the value may be: "x=" gives ("x", ""). The split is at the
      // first '=', so "a=b=c" gives the name "a" and the value "b=c".
      if (e == std::string::npos || e == 0) return *error = "--set " + s + ": expected NAME=VALUE", false;
      o->sets.emplace_back(s.substr(0, e), s.substr(e + 1));
    } else if (arg == "--camera") {
      std::string s;
      if (!take(&s)) return false;
      // Empty pieces count, so "2.8,,100" passes this check with three pieces and its empty
      // shutter is left for NumberFromText to refuse.
      const std::vector<std::string> v = SplitCommas(s);
      if (v.size() != 3 && v.size() != 6) {
        return *error = "--camera " + s + ": expected F,SHUTTER,ISO or F,SHUTTER,ISO,R,G,B", false;
      }
      o->hasCamera = true;
      o->camera = CameraText{s, v};
    } else if (arg == "--threads") {
      std::string s;
      if (!take(&s)) return false;
      // ParseNonNegativeInt alone would accept up to 2^20; the thread count is narrowed to 0..1024
      // here.
      if (!ParseNonNegativeInt(s, &o->threads) || o->threads > kMaxThreads) {
        return *error = "--threads " + s + ": expected a count from 0 to " + std::to_string(kMaxThreads), false;
      }
    } else if (arg == "--size") {
      std::string s;
      if (!take(&s)) return false;
      // Split at the first 'x': "960x540" gives 960 and 540, while "960x540x2" fails because
      // "540x2" has trailing characters.
      const size_t x = s.find('x');
      if (x == std::string::npos || !ParseNonNegativeInt(s.substr(0, x), &o->width) ||
          !ParseNonNegativeInt(s.substr(x + 1), &o->height) || o->width == 0 || o->height == 0 ||
          o->width > 16384 || o->height > 16384) {
        return *error = "--size " + s + ": expected WxH, each 1 to 16384", false;
      }
    } else {
      *error = "unknown option " + std::string(argv[i]);
      return false;
    }
  }
  // --help and --list need no output and no camera, so these checks are skipped for them.
  if (o->help || o->list) return true;
  if (o->output.empty() && o->exrOutput.empty()) return *error = "no output: give --output and/or --exr-output", false;
  if (o->renderFromCamera && !o->hasCamera) return *error = "--render-from-camera needs --camera", false;
  return true;
}

// Whether two paths name one file, existing or not: the same folder and name, or the same file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  auto canonical = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    // No slash gives ".", a slash only at the front gives "/" (for "/x.png"); a folder realpath
    // cannot resolve is used as written.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* real = realpath(folder.c_str(), nullptr);
    std::string result = (real ? std::string(real) : folder) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::free(real);
    return result;
  };
  return canonical(a) == canonical(b);
}

// The first class whose superclass is the tone operator's; null when the module has none.
ClassDesc* FindExposureControlClass(const PluginModule& module) {
  for (ClassDesc* cd : module.Classes()) {
    if (cd->SuperClassID() == TONE_OPERATOR_CLASS_ID) return cd;
  }
  return nullptr;
}

void PrintParameters(IParamBlock2* block, HINSTANCE module, bool syntax) {
  const ParamBlockDesc2& desc = *block->GetDesc();
  for (int i = 0; i < desc.Count(); ++i) {
    const ParamDef& d = desc.GetParamDef(i);
    // A definition without an internal name cannot be named by --set, so it is not listed.
    if (!d.int_name) continue;
    std::printf("  %-16s = %s", ToNarrow(d.int_name).c_str(), ParamValueText(block, module, d).c_str());
    // The second line is indented past the name column, so the syntax sits under the value.
    if (syntax) std::printf("\n  %16s   %s", "", ParamSyntax(module, d).c_str());
    std::printf("\n");
  }
}

int Run(const Options& o) {
  ResetStandInHost();

  std::string error;
  // Declared before the scene: the control's code lives in the module, so the scene must let go
  // of the control before the module is unloaded.
  std::unique_ptr<PluginModule> module = PluginModule::Load(o.plugin, &error);
  if (!module) {
    std::fprintf(stderr, "velkar_render: cannot load the plug-in %s: %s\n", o.plugin.c_str(), error.c_str());
    return kExitFailure;
  }
  ClassDesc* cd = FindExposureControlClass(*module);
  if (!cd) {
    std::fprintf(stderr, "velkar_render: %s offers no exposure control class\n", o.plugin.c_str());
    return kExitFailure;
  }

  Scene scene;
  // The scene does not hold the control yet, so a failure here deletes it by hand.
  auto* control = static_cast<ToneOperator*>(cd->CreateExposureCtrl(FALSE));
  if (!control || control->ParamBlockCount() < 1 || !control->ParamBlockByIndex(0)) {
    std::fprintf(stderr, "velkar_render: the exposure control could not be created\n");
    if (control) control->DeleteThis();
    return kExitFailure;
  }
  // From here on the scene holds the control, and none of the early returns below delete it.
  scene.SetExposureControl(control);
  IParamBlock2* block = control->ParamBlockByIndex(0);
  const HINSTANCE handle = module->Handle();
  // This one time is used for every SetValue, for UpdateExposure and for the parameter listing.
  const TimeValue now = GetCOREInterface()->GetTime();

  // --list loads the control and prints each parameter's value and syntax; nothing is read, staged
  // or written.
  if (o.list) {
    std::printf("parameters of \"%s\":\n", ToNarrow(cd->DescriptorDisplayName()).c_str());
    PrintParameters(block, handle, true);
    return 0;
  }

  // Stays null without --camera, so the render context then gets no camera either.
  INode* cameraNode = nullptr;
  if (o.hasCamera) {
    // The camera's values feed the same computation as the control's own: they take the same
    // checks, against the parameters that hold them in the other modes.
    const ParamBlockDesc2& desc = *block->GetDesc();
    const std::vector<std::string>& v = o.camera.values;
    float fNumber = 0.0f, shutter = 0.0f, iso = 0.0f;
    Color whiteBalance(1.0f, 1.0f, 1.0f);
    // The checks stop at the first bad value, and its message is the one reported. Without the
    // three colour pieces the white balance stays 1,1,1; with them, they are joined again as
    // "r,g,b" for ColourFromText.
    if (!NumberFromText(desc, "f_number", v[0], &fNumber, &error) ||
        !NumberFromText(desc, "shutter", v[1], &shutter, &error) || !NumberFromText(desc, "ISO", v[2], &iso, &error) ||
        (v.size() == 6 &&
         !ColourFromText(desc, "white_balance", v[3] + "," + v[4] + "," + v[5], &whiteBalance, &error))) {
      std::fprintf(stderr, "velkar_render: --camera %s: %s\n", o.camera.whole.c_str(), error.c_str());
      return kExitUsage;
    }
    SceneObject* camera = CreatePhysicalCamera(fNumber, shutter, iso, whiteBalance);
    cameraNode = scene.CreateNode(_M("PhysicalCamera001"), camera);
    const ParamDef* pick = FindParam(*block->GetDesc(), "camnode");
    // The camera is picked before any --set is applied, so a --set of the mode acts afterwards.
    if (!pick || pick->type != TYPE_INODE || !block->SetValue(pick->id, now, cameraNode)) {
      std::fprintf(stderr, "velkar_render: the control has no camera node parameter to pick the camera in\n");
      return kExitFailure;
    }
  }
  // Applied in command-line order, so a later --set of the same name wins; the first refusal ends
  // the run with status 2.
  for (const auto& [name, value] : o.sets) {
    if (!SetParamFromText(block, handle, name, value, now, &error)) {
      std::fprintf(stderr, "velkar_render: %s\n", error.c_str());
      return kExitUsage;
    }
  }

  // Both targets are checked, and their temporary files made, before any work.
  std::vector<std::unique_ptr<StagedFile>> staged;
  StagedFile* exrFile = nullptr;
  StagedFile* pngFile = nullptr;
  // The EXR is staged first, then the PNG; that order is kept in `staged`, in the commit and in
  // the "wrote" list.
  for (const std::string* target : {&o.exrOutput, &o.output}) {
    if (target->empty()) continue;
    staged.push_back(std::make_unique<StagedFile>(*target));
    if (!staged.back()->Open(&error)) {
      std::fprintf(stderr, "velkar_render: %s\n", error.c_str());
      return kExitFailure;
    }
    (target == &o.exrOutput ? exrFile : pngFile) = staged.back().get();
  }
  // Returning here destroys both staged files, whose destructors remove their temporaries; the
  // message names the --output path.
  if (exrFile && pngFile && SameFile(exrFile->Destination(), pngFile->Destination())) {
    std::fprintf(stderr, "velkar_render: --output and --exr-output name the same file %s\n", o.output.c_str());
    return kExitUsage;
  }

  Image image;
  std::string source;
  if (!o.input.empty()) {
    SizeLimit limit;
    // With a PNG output the input's side is held to kPngMaxSide; with only an EXR output the
    // default SizeLimit applies.
    if (pngFile) limit.side = kPngMaxSide;
    if (!ReadExr(o.input, limit, &image, &error)) {
      std::fprintf(stderr, "velkar_render: %s\n", error.c_str());
      return kExitFailure;
    }
    source = o.input;
    // A note is reported on stderr, but the run goes on.
    if (!image.note.empty()) std::fprintf(stderr, "velkar_render: %s\n", image.note.c_str());
  } else {
    image = ImageOf(MakeTestScene(o.width, o.height));
    source = "the test scene";
  }
  // The frame is mapped in place: the same pixels are then written to the EXR and encoded for the
  // PNG.
  VUtils::Frame& frame = image.frame;

  std::printf("control \"%s\" from %s\n", ToNarrow(cd->DescriptorDisplayName()).c_str(), module->Path().c_str());
  PrintParameters(block, handle, false);

  VUtils::VRayRenderer renderer;
  VUtils::RecordingLog log;
  log.echo = true;
  VUtils::DefaultColorMapper defaultMapper;
  VUtils::VRenderContext context;
  context.log = &log;
  context.colorMapper = &defaultMapper;
  // Only --render-from-camera hands the renderer the camera node; otherwise the picked camera is
  // known only to the control.
  context.cameraNode = o.renderFromCamera ? cameraNode : nullptr;

  // The host brings the tone operator up to date for the render time before the renderer starts.
  Interval valid = FOREVER;
  // `valid` starts at FOREVER, so the call may narrow it; it is not used afterwards.
  control->UpdateExposure(now, valid);

  VUtils::FrameDriver driver(&renderer, &context);
  std::printf("render log:\n");
  // Everything printed so far is pushed out before the render starts writing its log.
  std::fflush(stdout);
  if (!driver.InstallExposureControl(scene.GetExposureControl())) {
    std::printf("(the control offers no render-settings hook; colours pass unchanged)\n");
  }
  const auto start = std::chrono::steady_clock::now();
  // o.threads is passed on as given, 0 included; the count returned is the one reported in the
  // summary.
  const int threads = driver.RenderFrame(frame, o.threads);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::fflush(stdout);
  // The control counts as having mapped the frame only if, during the render, it put a mapper of
  // its own in place of defaultMapper.
  const bool replaced = context.colorMapper != &defaultMapper;

  // Both temporaries are written completely before either is renamed.
  if (exrFile && !WriteExr(*exrFile, image, &error)) {
    std::fprintf(stderr, "velkar_render: %s\n", error.c_str());
    return kExitFailure;
  }
  if (pngFile) {
    Image8 png;
    png.width = frame.width;
    png.height = frame.height;
    png.bytes = VUtils::EncodeDisplay8(frame);  // RGB, as Image8's default channel count says
    if (!WritePng(*pngFile, png, &error)) {
      std::fprintf(stderr, "velkar_render: %s\n", error.c_str());
      return kExitFailure;
    }
  }
  std::vector<StagedFile*> files;
  std::string written;
  // For the summary, in staging order: "out.exr and out.png".
  for (auto& f : staged) {
    files.push_back(f.get());
    written += (written.empty() ? "" : " and ") + f->Target();
  }
  // On failure the staged files are destroyed on return, which removes any temporary that was not
  // renamed.
  if (!CommitAll(files, &error)) {
    std::fprintf(stderr, "velkar_render: %s\n", error.c_str());
    return kExitFailure;
  }

  // The reported divisor is the reciprocal of the control's value for 1.0: 0.25 gives 4. A zero
  // reports 0 instead of dividing by it. The summary is printed only once every output is in
  // place.
  const float unit = control->ExposeValue(1.0f);
  std::printf("velkar_render: %dx%d from %s, %s, exposure divisor %.6g, mapped on %d thread%s in %.1f ms; wrote %s\n",
              frame.width, frame.height, source.c_str(),
              replaced ? "mapped by the exposure control" : "the renderer's own colour mapper kept",
              unit != 0.0f ? 1.0 / static_cast<double>(unit) : 0.0, threads, threads == 1 ? "" : "s", ms,
              written.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "velkar_render: %s\n(velkar_render --help lists the options)\n", error.c_str());
    return kExitUsage;
  }
  // --help wins over every other option, --list included, and needs no output.
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Before the plug-in or the frame driver starts a thread.
  if (!RemoveStagedFilesOnSignals(&error)) {
    std::fprintf(stderr, "velkar_render: %s\n", error.c_str());
    return kExitFailure;
  }
  // Caught here, not left to terminate the process, so that the run unwinds: its staged files
  // are removed and the plug-in is let go of in order.
  try {
    return Run(options);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "velkar_render: not enough memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkar_render: %s\n", e.what());
  }
  return kExitFailure;
}
