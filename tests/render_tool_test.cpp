// The render tool end to end: it is run as a program on a small OpenEXR image written here, and
// its outputs are checked against the same mapping done in this process; its failures (and its
// being stopped by a signal) must exit non-zero with a message, leave no new file behind and
// every existing file as it was.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/physical_camera.h"
#include "image_io.h"
#include "plugin_fixture.h"
#include "renderer/frame_driver.h"

namespace {

using velkar_render::Image8;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// 8 x 4 pixels: the values every mapping step must treat right (0, 1, 0.5, above 1, negative,
// NaN, tiny), plus ordinary colours.
VUtils::Frame InputFrame() {
  const float values[] = {0.0f, 1.0f, 0.5f, 2.0f, 1000.0f, -0.25f, kNaN, 1e-6f, 0.18f, 7.5f, 31.0f, 64.0f};
  VUtils::Frame f;
  f.width = 8;
  f.height = 4;
  for (int i = 0; i < f.width * f.height; ++i) {
    f.pixels.emplace_back(values[i % 12], values[(i * 5 + 1) % 12], values[(i * 7 + 2) % 12]);
  }
  return f;
}

bool SameBits(float a, float b) { return FloatBits(a) == FloatBits(b) || (std::isnan(a) && std::isnan(b)); }

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string LinkText(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Every entry of the folder with what it holds: a file's bytes and permission bits, a link's
// text, "<folder>" or "<other>" (a pipe is never opened).
std::map<std::string, std::string> Listing(const std::string& dir) {
  std::map<std::string, std::string> entries;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      const std::string path = dir + "/" + n;
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISREG(st.st_mode)) {
        entries[n] = std::to_string(st.st_mode & 07777) + ":" + Contents(path);
      } else if (S_ISLNK(st.st_mode)) {
        entries[n] = "-> " + LinkText(path);
      } else {
        entries[n] = S_ISDIR(st.st_mode) ? "<folder>" : "<other>";
      }
    }
    closedir(d);
  }
  return entries;
}

// The names in the folder, without reading anything.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// A copy of an OpenEXR file whose header claims another data window: the pixel data stays that
// of the original.
std::string WithDataWindow(const std::string& exr, int minX, int minY, int maxX, int maxY) {
  std::string bytes = exr;
  const std::string key("dataWindow\0box2i\0", 17);
  const size_t at = bytes.find(key);
  if (at == std::string::npos) return std::string();
  const std::int32_t box[4] = {minX, minY, maxX, maxY};
  std::memcpy(&bytes[at + key.size() + 4], box, sizeof box);  // after the attribute's size
  return bytes;
}

// Writes an OpenEXR file of one part a header; every channel of part i holds value * (i + 1).
void WriteParts(const std::string& path, const std::vector<std::pair<std::string, std::vector<std::string>>>& parts,
                float value) {
  std::vector<Imf::Header> headers;
  for (const auto& [name, channels] : parts) {
    Imf::Header h(4, 2);
    h.setName(name);
    h.setType(Imf::SCANLINEIMAGE);
    for (const std::string& c : channels) h.channels().insert(c, Imf::Channel(Imf::FLOAT));
    headers.push_back(h);
  }
  Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    std::vector<float> pixels(8, value * static_cast<float>(i + 1));
    Imf::OutputPart part(file, static_cast<int>(i));
    Imf::FrameBuffer fb;
    for (const std::string& c : parts[i].second) {
      fb.insert(c, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data()), sizeof(float), 4 * sizeof(float)));
    }
    part.setFrameBuffer(fb);
    part.writePixels(2);
  }
}

// Writes a one-part scan-line image of 4 x 2 pixels whose channels hold the given values.
void WriteChannels(const std::string& path, const std::vector<std::pair<std::string, float>>& channels) {
  Imf::Header h(4, 2);
  std::vector<std::vector<float>> values;
  for (const auto& [name, value] : channels) {
    h.channels().insert(name, Imf::Channel(Imf::FLOAT));
    values.emplace_back(8, value);
  }
  Imf::FrameBuffer fb;
  for (size_t i = 0; i < channels.size(); ++i) {
    fb.insert(channels[i].first,
              Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(values[i].data()), sizeof(float), 4 * sizeof(float)));
  }
  Imf::OutputFile file(path.c_str(), h);
  file.setFrameBuffer(fb);
  file.writePixels(2);
}

// How the tool is started: its limits, what it inherits, where its standard output goes.
struct Launch {
  // Writing past this fails with EFBIG (the tool ignores SIGXFSZ itself), as on a full disk.
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // With an address space limit, a large allocation fails.
  rlim_t addressSpaceLimit = RLIM_INFINITY;
  mode_t umask = 022;
  // SIGHUP ignored, as nohup starts a program.
  bool ignoreHangup = false;
  // Standard output a pipe that nobody reads any more, as in `velkar_render ... | head -1`.
  bool closedOutput = false;
};

// A run that does not end by itself within this fails the test instead of holding it up.
constexpr unsigned kRunSeconds = 120;

class RenderToolTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    char pattern[] = "/tmp/velkar_render_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    input_ = InputFrame();
    std::string error;
    ASSERT_TRUE(velkar_render::WriteExr(Path("in.exr"), velkar_render::ImageOf(input_), &error)) << error;
    std::ofstream(Path("bad.exr")) << "this is text, not an image\n";
    // A file the user has, and a folder, that a failed run must leave as they are.
    WriteBytes(Path("keep.exr"), "the user's own image");
    ASSERT_EQ(mkdir(Path("folder").c_str(), 0777), 0);
    WriteBytes(Path("folder/inside"), "x");
    // Damaged inputs: a header that claims 8388619 x 11 pixels over the data of 8 x 4, and a
    // file cut short in its pixel data; an image with only a red channel; two parts neither of
    // which has R, G and B.
    const std::string exr = Contents(Path("in.exr"));
    WriteBytes(Path("wide.exr"), WithDataWindow(exr, 0, 0, 8388618, 10));
    WriteBytes(Path("short.exr"), exr.substr(0, exr.size() - 8));
    WriteParts(Path("red.exr"), {{"beauty", {"R"}}}, 0.5f);
    WriteParts(Path("nocolour.exr"), {{"depth", {"Z"}}, {"mask", {"A", "R"}}}, 0.5f);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0666), 0);
    // Links that no output may be written through.
    ASSERT_EQ(symlink("nowhere/none.png", Path("dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop2", Path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", Path("loop2").c_str()), 0);
    ASSERT_EQ(symlink("folder", Path("tofolder").c_str()), 0);
  }
  void TearDown() override {
    for (const std::string& dir : otherDirs_) std::system(("rm -rf " + Quote(dir)).c_str());
    std::system(("rm -rf " + Quote(dir_)).c_str());
    HostTest::TearDown();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts the tool with `args`, its standard error going to a file that Finish reads.
  pid_t Start(const std::vector<std::string>& args, const Launch& launch = Launch()) {
    const std::string errPath = dir_ + ".stderr";
    std::vector<std::string> argv = {VELKAR_RENDER_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (launch.closedOutput && pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = launch.closedOutput ? pipeFds[1] : open("/dev/null", O_WRONLY);
      if (launch.closedOutput) close(pipeFds[0]);
      const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (out < 0 || errFd < 0 || dup2(out, 1) < 0 || dup2(errFd, 2) < 0) _exit(126);
      // What the tool does with signals is its own: it starts from their defaults, whatever
      // this process was started with.
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE, SIGALRM}) signal(sig, SIG_DFL);
      if (launch.ignoreHangup) signal(SIGHUP, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      umask(launch.umask);
      const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
      const rlimit space{launch.addressSpaceLimit, launch.addressSpaceLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || setrlimit(RLIMIT_AS, &space) != 0) _exit(126);
      alarm(kRunSeconds);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    if (launch.closedOutput) {
      close(pipeFds[0]);
      close(pipeFds[1]);
    }
    return pid;
  }

  // Waits for the tool started by Start: its wait status (-1 when there is none), with standard
  // error in *err.
  int Finish(pid_t pid, std::string* err) {
    const std::string errPath = dir_ + ".stderr";
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    *err = Contents(errPath);
    std::remove(errPath.c_str());
    return status;
  }

  // Runs the tool with `args`; its exit status (-1 when it did not exit), with standard error in
  // *err.
  int Run(const std::vector<std::string>& args, std::string* err, const Launch& launch = Launch()) {
    const int status = Finish(Start(args, launch), err);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  velkar_render::Image ReadImage(const std::string& name) {
    velkar_render::Image out;
    std::string error;
    EXPECT_TRUE(velkar_render::ReadExr(Path(name), velkar_render::SizeLimit(), &out, &error)) << error;
    return out;
  }
  VUtils::Frame ReadOutput() { return ReadImage("out.exr").frame; }

  void ExpectFrame(const VUtils::Frame& expected, const VUtils::Frame& actual) {
    ASSERT_EQ(expected.width, actual.width);
    ASSERT_EQ(expected.height, actual.height);
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(SameBits(expected.pixels[i][c], actual.pixels[i][c]))
            << "pixel " << i << " channel " << c << ": expected " << expected.pixels[i][c] << ", got "
            << actual.pixels[i][c];
      }
    }
  }

  // The PNG decodes to the display encoding of the expected linear frame.
  void ExpectPng(const VUtils::Frame& expected, const std::string& name = "out.png") {
    Image8 png;
    std::string error;
    ASSERT_TRUE(velkar_render::ReadPng(Path(name), &png, &error)) << error;
    EXPECT_EQ(png.width, expected.width);
    EXPECT_EQ(png.height, expected.height);
    EXPECT_EQ(png.bytes, VUtils::EncodeDisplay8(expected));
  }

  // `frame` mapped by a control with its default settings, in this process.
  static VUtils::Frame MappedByDefaults(VUtils::Frame frame) {
    ControlPtr control = NewControl();
    Interval valid = FOREVER;
    control->UpdateExposure(0, valid);
    for (VUtils::Color& p : frame.pixels) p = control->mapColor(p, 0.0, 0.0, 0);
    return frame;
  }

  std::string dir_;
  // Folders elsewhere that a test made, removed with dir_ however the test ends.
  std::vector<std::string> otherDirs_;
  VUtils::Frame input_;
};

TEST_F(RenderToolTest, EvModeDividesByTheKnownDivisor) {
  std::string err;
  ASSERT_EQ(Run({"--input", Path("in.exr"), "--output", Path("out.png"), "--exr-output", Path("out.exr"), "--set",
                 "mode=From EV parameter", "--set", "EV=1", "--set", "white_balance=1,1,1"},
                &err),
            0)
      << err;
  // EV 1: divisor 2^1 * 10.65; a white balance of (1, 1, 1) leaves every multiplier at 1.
  const float multiplier = 1.0f / (std::pow(2.0f, 1.0f) * 10.65f);
  VUtils::Frame expected = input_;
  for (VUtils::Color& p : expected.pixels) p = VUtils::Color(multiplier * p.r, multiplier * p.g, multiplier * p.b);
  ExpectFrame(expected, ReadOutput());
  ExpectPng(expected);
}

// The tool against a control driven in this process with the same settings, through the block.
struct InProcessCase {
  const char* name;
  std::vector<std::string> sets;
  std::function<void(IParamBlock2*)> apply;
};

class RenderToolMatchesControl : public RenderToolTest, public ::testing::WithParamInterface<InProcessCase> {};

TEST_P(RenderToolMatchesControl, OutputIsTheControlsMapping) {
  std::vector<std::string> args = {"--input", Path("in.exr"), "--output", Path("out.png"), "--exr-output",
                                   Path("out.exr"), "--threads", "3"};
  for (const std::string& s : GetParam().sets) {
    args.push_back("--set");
    args.push_back(s);
  }
  std::string err;
  ASSERT_EQ(Run(args, &err), 0) << err;

  ControlPtr control = NewControl();
  GetParam().apply(control->paramBlock);
  Interval valid = FOREVER;
  control->UpdateExposure(0, valid);
  VUtils::Frame expected = input_;
  for (VUtils::Color& p : expected.pixels) p = control->mapColor(p, 0.0, 0.0, 0);
  ExpectFrame(expected, ReadOutput());
  ExpectPng(expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RenderToolMatchesControl,
    ::testing::Values(
        InProcessCase{"Defaults", {}, [](IParamBlock2*) {}},
        InProcessCase{"FilmByTextWithSilverRetention",
                      {"film=Portra 800", "silverretention=50", "wb_preset=Daylight"},
                      [](IParamBlock2* pb) {
                        pb->SetValue(ParamFilm, 0, 52);
                        pb->SetValue(ParamSilverRetention, 0, 50.0f);
                        pb->SetValue(ParamWbPreset, 0, static_cast<int>(WbDaylight));
                      }},
        InProcessCase{"ListsByNumberAndTemperature",
                      {"film=48", "mode=1", "EV=3.5", "wb_preset=7", "temperature=3200"},
                      [](IParamBlock2* pb) {
                        pb->SetValue(ParamFilm, 0, 48);
                        pb->SetValue(ParamMode, 0, static_cast<int>(ModeFromEv));
                        pb->SetValue(ParamEv, 0, 3.5f);
                        pb->SetValue(ParamWbPreset, 0, static_cast<int>(WbTemperature));
                        pb->SetValue(ParamTemperature, 0, 3200.0f);
                      }},
        // A subnormal is a number, within the range like any other.
        InProcessCase{"SubnormalTemperature",
                      {"wb_preset=Temperature", "temperature=1e-38"},
                      [](IParamBlock2* pb) {
                        pb->SetValue(ParamWbPreset, 0, static_cast<int>(WbTemperature));
                        pb->SetValue(ParamTemperature, 0, 1e-38f);
                      }}),
    [](const ::testing::TestParamInfo<InProcessCase>& info) { return std::string(info.param.name); });

TEST_F(RenderToolTest, CameraModeReadsThePickedCamera) {
  std::string err;
  ASSERT_EQ(Run({"--input", Path("in.exr"), "--exr-output", Path("out.exr"), "--camera", "4,100,200,1,0.9,0.8",
                 "--set", "mode=From VRay camera"},
                &err),
            0)
      << err;
  Scene scene;
  INode* node = scene.CreateNode(_M("camera"), CreatePhysicalCamera(4.0f, 100.0f, 200.0f, Color(1.0f, 0.9f, 0.8f)));
  ControlPtr control = NewControl();
  control->paramBlock->SetValue(ParamCamNode, 0, node);
  control->paramBlock->SetValue(ParamMode, 0, static_cast<int>(ModeFromCamera));
  Interval valid = FOREVER;
  control->UpdateExposure(0, valid);
  VUtils::Frame expected = input_;
  for (VUtils::Color& p : expected.pixels) p = control->mapColor(p, 0.0, 0.0, 0);
  ExpectFrame(expected, ReadOutput());
  control.reset();
}

TEST_F(RenderToolTest, RenderingFromThePhysicalCameraKeepsTheRenderersMapper) {
  std::string err;
  ASSERT_EQ(Run({"--input", Path("in.exr"), "--exr-output", Path("out.exr"), "--camera", "4,100,200",
                 "--render-from-camera", "--set", "film=Portra 800"},
                &err),
            0)
      << err;
  ExpectFrame(input_, ReadOutput());
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's directory
  const char* message;            // a part of what standard error must say
};

class RenderToolFails : public RenderToolTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RenderToolFails, WithAMessageAndNoOutput) {
  std::vector<std::string> args;
  for (std::string a : GetParam().args) {
    if (a.compare(0, 1, "@") == 0) a = dir_ + a.substr(1);
    args.push_back(a);
  }
  const auto before = Listing(dir_);
  std::string err;
  EXPECT_NE(Run(args, &err), 0);
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
  EXPECT_EQ(Listing(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderToolFails,
    ::testing::Values(
        FailureCase{"UnknownParameter", {"--input", "@/in.exr", "--output", "@/out.png", "--set", "nosuch=1"},
                    "unknown parameter \"nosuch\""},
        FailureCase{"ListValueNeitherTextNorNumber",
                    {"--input", "@/in.exr", "--output", "@/out.png", "--set", "film=abc"}, "film=abc"},
        FailureCase{"NumberThatIsNotOne", {"--input", "@/in.exr", "--output", "@/out.png", "--set", "EV=x"},
                    "EV=x: not a number"},
        FailureCase{"ListNumberOutsideTheList",
                    {"--input", "@/in.exr", "--output", "@/out.png", "--set", "film=71"}, "outside the list"},
        FailureCase{"NumberOutsideTheRange",
                    {"--input", "@/in.exr", "--output", "@/out.png", "--set", "EV=16.5"}, "outside -6 to 16"},
        FailureCase{"MalformedInput", {"--input", "@/bad.exr", "--output", "@/out.png"}, "bad.exr"},
        FailureCase{"MissingInput", {"--input", "@/missing.exr", "--output", "@/out.png"}, "missing.exr"},
        // Refused before anything reads them: a pipe without a writer would wait for ever.
        FailureCase{"InputIsAPipe", {"--input", "@/fifo", "--output", "@/out.png"}, "fifo: a pipe, not a regular file"},
        FailureCase{"InputIsADevice", {"--input", "/dev/zero", "--output", "@/out.png"},
                    "/dev/zero: a device, not a regular file"},
        FailureCase{"InputIsAFolder", {"--input", "@/folder", "--output", "@/out.png"},
                    "folder: a folder, not a regular file"},
        FailureCase{"UnwritableOutput", {"--input", "@/in.exr", "--output", "@/no/such/dir/out.png"},
                    "cannot write"},
        // The PNG could be written, but is not: the outputs are all or nothing.
        FailureCase{"OneUnwritableOutputOfTwo",
                    {"--input", "@/in.exr", "--output", "@/out.png", "--exr-output", "@/no/dir/out.exr"},
                    "cannot write"},
        // Both targets are checked before anything is renamed: keep.exr is not replaced.
        FailureCase{"PngTargetIsAFolder",
                    {"--input", "@/in.exr", "--exr-output", "@/keep.exr", "--output", "@/folder"}, "it is a folder"},
        FailureCase{"ExrTargetIsAFolder",
                    {"--input", "@/in.exr", "--exr-output", "@/folder", "--output", "@/keep.exr"}, "it is a folder"},
        FailureCase{"BothOutputsOneFile",
                    {"--input", "@/in.exr", "--exr-output", "@/keep.exr", "--output", "@/./keep.exr"},
                    "name the same file"},
        FailureCase{"OutputLinkEndsAtNothing", {"--input", "@/in.exr", "--output", "@/dangling"},
                    "nowhere/none.png, which does not exist"},
        FailureCase{"OutputLinksGoRound", {"--input", "@/in.exr", "--output", "@/loop1"},
                    "loop1: Too many levels of symbolic links"},
        FailureCase{"OutputLinkToAFolder", {"--input", "@/in.exr", "--output", "@/tofolder"}, "it is a folder"},
        FailureCase{"PixelDataMissing", {"--input", "@/wide.exr", "--exr-output", "@/keep.exr"},
                    "wide.exr: pixel data missing or damaged"},
        FailureCase{"WiderThanAPngTakes", {"--input", "@/wide.exr", "--output", "@/out.png"},
                    "8388619x11 pixels, more than a PNG image takes"},
        FailureCase{"PixelDataCutShort", {"--input", "@/short.exr", "--exr-output", "@/out.exr"}, "short.exr: "},
        FailureCase{"OnlyARedChannel", {"--input", "@/red.exr", "--output", "@/out.png"}, "no G, B channel"},
        FailureCase{"NoPartWithColour", {"--input", "@/nocolour.exr", "--output", "@/out.png"},
                    "part \"depth\" lacks R, G, B; part \"mask\" lacks G, B"},
        // The camera's values are judged as --set judges the parameters that hold them.
        FailureCase{"CameraNotANumber", {"--output", "@/out.png", "--camera", "nan,nan,nan"},
                    "f_number=nan: not a number"},
        FailureCase{"CameraInfinite", {"--output", "@/out.png", "--camera", "4,inf,200"},
                    "shutter=inf: outside 0 to 10000"},
        FailureCase{"CameraNegative", {"--output", "@/out.png", "--camera", "4,100,-1"}, "ISO=-1: outside 0 to 10000"},
        FailureCase{"CameraBeyondAFloat", {"--output", "@/out.png", "--camera", "1e39,100,200"},
                    "f_number=1e39: outside 0 to 2000"},
        FailureCase{"CameraWhiteBalance", {"--output", "@/out.png", "--camera", "4,100,200,1,nan,1"},
                    "white_balance=1,nan,1: not a colour"},
        FailureCase{"NumberBeyondAFloat", {"--output", "@/out.png", "--set", "EV=1e39"}, "EV=1e39: outside -6 to 16"},
        FailureCase{"ThreadsBeyondTheCap", {"--output", "@/out.png", "--threads", "1048576"},
                    "--threads 1048576: expected a count from 0 to 1024"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A disk that fills up a few bytes before the end of the image: the write is an error, the old
// file stays, no temporary file is left. The file-size limit stands in for the full disk; the
// tool is started with its signal at the default, which would kill it mid-write.
TEST_F(RenderToolTest, AFullDiskKeepsTheOldFile) {
  for (const char* option : {"--exr-output", "--output"}) {
    SCOPED_TRACE(option);
    std::string err;
    ASSERT_EQ(Run({"--input", Path("in.exr"), option, Path("probe")}, &err), 0) << err;
    const rlim_t size = Contents(Path("probe")).size();
    std::remove(Path("probe").c_str());
    const auto before = Listing(dir_);
    Launch launch;
    launch.fileSizeLimit = size - 8;
    EXPECT_NE(Run({"--input", Path("in.exr"), option, Path("keep.exr")}, &err, launch), 0);
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
    EXPECT_EQ(Listing(dir_), before);
  }
}

// Memory running out is a failure like any other: a message, and the staged files made before
// the work are removed.
TEST_F(RenderToolTest, RunningOutOfMemoryLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit leaves";
#else
  const auto before = Listing(dir_);
  std::string err;
  // The scene alone needs 3 GiB.
  Launch launch;
  launch.addressSpaceLimit = rlim_t{1} << 30;
  EXPECT_EQ(Run({"--size", "16384x16384", "--output", Path("out.png"), "--exr-output", Path("keep.exr")}, &err,
                launch),
            1);
  EXPECT_NE(err.find("not enough memory"), std::string::npos) << err;
  EXPECT_EQ(Listing(dir_), before);
#endif
}

// When a rename fails after another has replaced its target, that target gets its old file
// back, and one the run created is removed; nothing else is touched.
TEST_F(RenderToolTest, AFailedRenamePutsBackWhatWasReplaced) {
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "replacing a file" : "a new file");
    if (!existed) std::remove(Path("keep.exr").c_str());
    const auto before = Listing(dir_);
    {
      velkar_render::StagedFile first(Path("keep.exr")), second(Path("late"));
      std::string error;
      ASSERT_TRUE(first.Open(&error)) << error;
      ASSERT_TRUE(second.Open(&error)) << error;
      WriteBytes(first.TempPath(), "new");
      WriteBytes(second.TempPath(), "new");
      // The second target turns into a folder after it was checked.
      ASSERT_EQ(mkdir(Path("late").c_str(), 0777), 0);
      WriteBytes(Path("late/inside"), "x");
      EXPECT_FALSE(velkar_render::CommitAll({&first, &second}, &error));
      EXPECT_NE(error.find("late"), std::string::npos) << error;
    }
    std::system(("rm -rf " + Quote(Path("late"))).c_str());
    EXPECT_EQ(Listing(dir_), before);
  }
}

TEST_F(RenderToolTest, KeepsTheWindowsAndCarriesAlphaUnmapped) {
  velkar_render::Image in = velkar_render::ImageOf(input_);
  in.dataWindow = Imath::Box2i(Imath::V2i(-3, 5), Imath::V2i(4, 8));
  in.displayWindow = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(15, 9));
  for (size_t i = 0; i < input_.pixels.size(); ++i) in.alpha.push_back(static_cast<float>(i) / 31.0f);
  std::string error;
  ASSERT_TRUE(velkar_render::WriteExr(Path("in.exr"), in, &error)) << error;
  std::string err;
  ASSERT_EQ(Run({"--input", Path("in.exr"), "--output", Path("out.png"), "--exr-output", Path("out.exr")}, &err), 0)
      << err;
  const velkar_render::Image out = ReadImage("out.exr");
  EXPECT_EQ(out.dataWindow, in.dataWindow);
  EXPECT_EQ(out.displayWindow, in.displayWindow);
  ASSERT_EQ(out.alpha.size(), in.alpha.size());
  for (size_t i = 0; i < in.alpha.size(); ++i) EXPECT_TRUE(SameBits(in.alpha[i], out.alpha[i])) << i;
  const VUtils::Frame expected = MappedByDefaults(input_);
  ExpectFrame(expected, out.frame);
  ExpectPng(expected);
}

TEST_F(RenderToolTest, LuminanceAndChromaAreTakenAsRgb) {
  // Chroma is kept at half the resolution each way: the colour varies over 2 x 2 blocks.
  const int width = 8, height = 4;
  std::vector<Imf::Rgba> pixels;
  for (int i = 0; i < width * height; ++i) {
    const float k = static_cast<float>((i % width) / 2 + 1);
    pixels.emplace_back(0.8f * k, 0.3f * k, 0.1f * k, 1.0f);
  }
  {
    Imf::RgbaOutputFile file(Path("yc.exr").c_str(), width, height, Imf::WRITE_YC);
    file.setFrameBuffer(pixels.data(), 1, width);
    file.writePixels(height);
  }
  // What OpenEXR makes of the file is the colour the tool must map.
  VUtils::Frame colour;
  colour.width = width;
  colour.height = height;
  {
    Imf::RgbaInputFile file(Path("yc.exr").c_str());
    std::vector<Imf::Rgba> back(pixels.size());
    file.setFrameBuffer(back.data(), 1, width);
    file.readPixels(0, height - 1);
    for (const Imf::Rgba& p : back) colour.pixels.emplace_back(p.r, p.g, p.b);
  }
  ASSERT_GT(colour.pixels[0].r, 2.0f * colour.pixels[0].b);  // not grey
  std::string err;
  ASSERT_EQ(Run({"--input", Path("yc.exr"), "--exr-output", Path("out.exr")}, &err), 0) << err;
  const velkar_render::Image out = ReadImage("out.exr");
  EXPECT_TRUE(out.alpha.empty());
  ExpectFrame(MappedByDefaults(colour), out.frame);
}

TEST_F(RenderToolTest, ReadsTheFirstPartWithColour) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<std::string>>> parts;
    float value;  // of the part that must be read
  };
  const std::vector<std::string> rgb = {"R", "G", "B"};
  for (const Case& c : {Case{{{"beauty", rgb}, {"depth", {"Z"}}}, 0.75f},
                        Case{{{"depth", {"Z"}}, {"beauty", rgb}, {"other", rgb}}, 1.5f}}) {
    SCOPED_TRACE(c.value);
    WriteParts(Path("parts.exr"), c.parts, 0.75f);
    std::string err;
    ASSERT_EQ(Run({"--input", Path("parts.exr"), "--exr-output", Path("out.exr")}, &err), 0) << err;
    VUtils::Frame colour;
    colour.width = 4;
    colour.height = 2;
    colour.pixels.assign(8, VUtils::Color(c.value, c.value, c.value));
    ExpectFrame(MappedByDefaults(colour), ReadImage("out.exr").frame);
  }
}

// The check of the pixel data before the read refuses no sound file, whatever its compression:
// the tool maps what OpenEXR reads from it.
TEST_F(RenderToolTest, ReadsEveryCompression) {
  for (Imf::Compression compression :
       {Imf::NO_COMPRESSION, Imf::RLE_COMPRESSION, Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION, Imf::PIZ_COMPRESSION,
        Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION, Imf::B44A_COMPRESSION, Imf::DWAA_COMPRESSION,
        Imf::DWAB_COMPRESSION}) {
    SCOPED_TRACE(compression);
    // Large and smooth enough that every method packs it smaller than it is: a chunk that
    // would not shrink is stored as it is, and its decoder is never asked.
    VUtils::Frame frame;
    frame.width = 64;
    frame.height = 64;
    for (int i = 0; i < 64 * 64; ++i) {
      const float v = static_cast<float>(i % 64 + i / 64) / 32.0f;
      frame.pixels.emplace_back(v, 0.5f * v, 4.0f * v);
    }
    const int width = frame.width, height = frame.height;
    const size_t xStride = sizeof(VUtils::Color), yStride = xStride * width;
    {
      Imf::Header header(width, height);
      header.compression() = compression;
      // Half channels, which the lossy methods compress, but for G in float.
      std::vector<half> halves;
      for (const VUtils::Color& p : frame.pixels) halves.insert(halves.end(), {half(p.r), half(p.g), half(p.b)});
      Imf::FrameBuffer fb;
      for (int c = 0; c < 3; ++c) {
        const char* name = c == 0 ? "R" : c == 1 ? "G" : "B";
        if (c == 1) {
          header.channels().insert(name, Imf::Channel(Imf::FLOAT));
          fb.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&frame.pixels[0].g), xStride, yStride));
        } else {
          header.channels().insert(name, Imf::Channel(Imf::HALF));
          fb.insert(name, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(&halves[c]), 3 * sizeof(half),
                                     3 * sizeof(half) * width));
        }
      }
      Imf::OutputFile file(Path("c.exr").c_str(), header);
      file.setFrameBuffer(fb);
      file.writePixels(height);
    }
    VUtils::Frame stored = frame;
    {
      Imf::InputFile file(Path("c.exr").c_str());
      Imf::FrameBuffer fb;
      char* base = reinterpret_cast<char*>(stored.pixels.data());
      for (int c = 0; c < 3; ++c) {
        fb.insert(c == 0 ? "R" : c == 1 ? "G" : "B", Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
      }
      file.setFrameBuffer(fb);
      file.readPixels(0, height - 1);
    }
    std::string err;
    ASSERT_EQ(Run({"--input", Path("c.exr"), "--exr-output", Path("out.exr")}, &err), 0) << err;
    ExpectFrame(MappedByDefaults(stored), ReadOutput());
  }
}

// Stopped while it works, by any of the signals a user or the system sends to end a program: one
// signal ends it, by that signal, with its temporary files removed and every file as it was.
// Stopped once its outputs are staged (the frame is being made) and while the OpenEXR image is
// being written.
struct StopCase {
  const char* name;
  int signal;
  bool writing;  // wait until the staged OpenEXR file has bytes
};

class RenderToolStops : public RenderToolTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  // Waits until the folder holds an entry that `before` lacks and, when `withBytes`, is not
  // empty; false when the tool ends or the time runs out first.
  bool AwaitStaged(pid_t pid, const std::set<std::string>& before, bool withBytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : Names(dir_)) {
        struct stat st;
        if (before.count(name) || lstat(Path(name).c_str(), &st) != 0) continue;
        if (!withBytes || st.st_size > 0) return true;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Large enough that making, mapping and writing it takes seconds.
  std::vector<std::string> BigRun() const {
    return {"--size", "2048x2048", "--exr-output", Path("keep.exr"), "--output", Path("big.png")};
  }
};

TEST_P(RenderToolStops, RemovesItsTemporaryFilesAndEndsByTheSignal) {
  const auto before = Listing(dir_);
  const pid_t pid = Start(BigRun());
  ASSERT_GT(pid, 0);
  const bool staged = AwaitStaged(pid, Names(dir_), GetParam().writing);
  if (staged) kill(pid, GetParam().signal);
  std::string err;
  const int status = Finish(pid, &err);
  ASSERT_TRUE(staged) << "the tool ended before the moment to stop it: " << err;
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << err;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  EXPECT_NE(err.find("stopped by"), std::string::npos) << err;
  EXPECT_EQ(Listing(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, RenderToolStops,
                         ::testing::Values(StopCase{"InterruptOnceStaged", SIGINT, false},
                                           StopCase{"TerminateOnceStaged", SIGTERM, false},
                                           StopCase{"HangupOnceStaged", SIGHUP, false},
                                           StopCase{"InterruptWhileWriting", SIGINT, true},
                                           StopCase{"TerminateWhileWriting", SIGTERM, true},
                                           StopCase{"HangupWhileWriting", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Started as nohup starts it, a hangup does not stop it: the run completes.
TEST_F(RenderToolStops, AnIgnoredHangupStaysIgnored) {
  Launch launch;
  launch.ignoreHangup = true;
  const pid_t pid = Start(BigRun(), launch);
  ASSERT_GT(pid, 0);
  const bool staged = AwaitStaged(pid, Names(dir_), false);
  if (staged) kill(pid, SIGHUP);
  std::string err;
  const int status = Finish(pid, &err);
  EXPECT_TRUE(staged);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << err;
  EXPECT_NE(Contents(Path("keep.exr")), "the user's own image");
  EXPECT_FALSE(Contents(Path("big.png")).empty());
}

// Standard output read by a program that stops reading (`| head -1`): the outputs are the run's
// work, and they are written; a closed pipe does not kill the run half-way.
TEST_F(RenderToolTest, AClosedStandardOutputDoesNotStopTheRun) {
  Launch launch;
  launch.closedOutput = true;
  std::string err;
  ASSERT_EQ(Run({"--input", Path("in.exr"), "--output", Path("out.png"), "--exr-output", Path("out.exr")}, &err,
                launch),
            0)
      << err;
  const VUtils::Frame expected = MappedByDefaults(input_);
  ExpectFrame(expected, ReadOutput());
  ExpectPng(expected);
}

// The longest name a folder entry may have here: the temporary file's name must not grow with it.
TEST_F(RenderToolTest, TakesTheLongestNameTheFileSystemTakes) {
  const std::string exr = std::string(251, 'e') + ".exr", png = std::string(251, 'p') + ".png";
  ASSERT_EQ(exr.size(), 255u);
  ASSERT_EQ(pathconf(dir_.c_str(), _PC_NAME_MAX), 255);
  const auto before = Listing(dir_);
  std::string err;
  ASSERT_EQ(Run({"--input", Path("in.exr"), "--output", Path(png), "--exr-output", Path(exr)}, &err), 0) << err;
  const VUtils::Frame expected = MappedByDefaults(input_);
  ExpectFrame(expected, ReadImage(exr).frame);
  ExpectPng(expected, png);
  auto after = Listing(dir_);
  after.erase(exr);
  after.erase(png);
  EXPECT_EQ(after, before);
}

// A file replaced keeps its permission bits, whatever the umask would give a new one; a new file
// gets what the umask leaves of 0666.
TEST_F(RenderToolTest, AReplacedFileKeepsItsPermissions) {
  struct Case {
    mode_t before;  // 0: no file there before
    mode_t umask;
    mode_t after;
  };
  for (const Case& c : {Case{0600, 022, 0600}, Case{0640, 022, 0640}, Case{0755, 077, 0755},
                        Case{0604, 0, 0604}, Case{0, 027, 0640}, Case{0, 022, 0644}}) {
    SCOPED_TRACE(std::to_string(c.before) + " with umask " + std::to_string(c.umask));
    std::remove(Path("out.exr").c_str());
    std::remove(Path("out.png").c_str());
    if (c.before != 0) {
      for (const char* name : {"out.exr", "out.png"}) {
        WriteBytes(Path(name), "old");
        ASSERT_EQ(chmod(Path(name).c_str(), c.before), 0);
      }
    }
    Launch launch;
    launch.umask = c.umask;
    std::string err;
    ASSERT_EQ(Run({"--input", Path("in.exr"), "--output", Path("out.png"), "--exr-output", Path("out.exr")}, &err,
                  launch),
              0)
        << err;
    for (const char* name : {"out.exr", "out.png"}) {
      struct stat st;
      ASSERT_EQ(stat(Path(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.after) << name;
    }
    ExpectPng(MappedByDefaults(input_));
  }
}

// Owner and group stay those of the file replaced, where the process may set them (it may as
// the superuser); otherwise they are the process's, and a set-user bit goes with the owner.
TEST_F(RenderToolTest, AReplacedFileKeepsItsOwner) {
  WriteBytes(Path("out.exr"), "old");
  const bool super = geteuid() == 0;
  const uid_t user = super ? 4321 : geteuid();
  const gid_t group = super ? 8765 : getegid();
  ASSERT_EQ(chown(Path("out.exr").c_str(), user, group), 0);
  ASSERT_EQ(chmod(Path("out.exr").c_str(), 04750), 0);
  std::string err;
  ASSERT_EQ(Run({"--input", Path("in.exr"), "--exr-output", Path("out.exr")}, &err), 0) << err;
  struct stat st;
  ASSERT_EQ(stat(Path("out.exr").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 04750u);
  ExpectFrame(MappedByDefaults(input_), ReadOutput());
}

// An output named through symbolic links is written to the file at the end of the links, in that
// file's folder (on another file system, where there is one: a rename from the link's folder
// could not get there), with that file's permissions; the links stay as they were.
TEST_F(RenderToolTest, WritesThroughSymbolicLinks) {
  struct Case {
    const char* name;
    std::string folder;                  // where the real file is
    std::vector<std::string> links;      // from the output's name on: each link's text
  };
  std::string elsewhere;
  {
    struct stat here, shm;
    char pattern[] = "/dev/shm/velkar_render_test.XXXXXX";
    if (stat(dir_.c_str(), &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev &&
        mkdtemp(pattern)) {
      elsewhere = pattern;
      otherDirs_.push_back(elsewhere);
    }
  }
  ASSERT_EQ(mkdir(Path("real").c_str(), 0777), 0);
  std::vector<Case> cases = {
      {"RelativeLink", Path("real"), {"real/out.exr"}},
      {"ChainOfLinks", Path("real"), {"middle", Path("real/out.exr")}},
  };
  if (!elsewhere.empty()) cases.push_back({"LinkToAnotherFileSystem", elsewhere, {elsewhere + "/out.exr"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string real = c.folder + "/out.exr";
    WriteBytes(real, "the user's own image");
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    ASSERT_EQ(symlink(c.links[0].c_str(), Path("link.exr").c_str()), 0);
    if (c.links.size() > 1) {
      ASSERT_EQ(symlink(c.links[1].c_str(), Path(c.links[0]).c_str()), 0);
    }
    const auto before = Listing(dir_);
    const auto folderBefore = Listing(c.folder);
    std::string err;
    ASSERT_EQ(Run({"--input", Path("in.exr"), "--exr-output", Path("link.exr"), "--output", Path("out.png")}, &err),
              0)
        << err;
    // Nothing in the output's folder changed but the new PNG; in the real file's folder, only
    // that file's bytes.
    auto after = Listing(dir_);
    after.erase("out.png");
    auto folderAfter = Listing(c.folder);
    EXPECT_EQ(folderAfter.size(), folderBefore.size());
    EXPECT_EQ(folderAfter.count("out.exr"), 1u);
    EXPECT_EQ(after, before);
    EXPECT_EQ(LinkText(Path("link.exr")), c.links[0]);
    struct stat st;
    ASSERT_EQ(lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    velkar_render::Image out;
    std::string error;
    ASSERT_TRUE(velkar_render::ReadExr(real, velkar_render::SizeLimit(), &out, &error)) << error;
    ExpectFrame(MappedByDefaults(input_), out.frame);
    std::remove(Path("link.exr").c_str());
    if (c.links.size() > 1) std::remove(Path(c.links[0]).c_str());
    std::remove(Path("out.png").c_str());
    std::remove(real.c_str());
  }
}

// The mapping changes the values, not what they mean: the input's attributes reach the mapped
// OpenEXR image, from a scan-line, a tiled and a multi-part file alike. How the file is laid out
// (compression, line order, tiles, parts) is the writer's own, and a preview, a thumbnail of the
// unmapped pixels, is left out.
TEST_F(RenderToolTest, KeepsTheInputsAttributes) {
  enum Layout { kScanLines, kTiles, kSecondPart };
  const Imf::Chromaticities aces(Imath::V2f(0.7347f, 0.2653f), Imath::V2f(0.0f, 1.0f), Imath::V2f(0.0001f, -0.077f),
                                 Imath::V2f(0.32168f, 0.33767f));
  for (Layout layout : {kScanLines, kTiles, kSecondPart}) {
    SCOPED_TRACE(layout);
    Imf::Header header(8, 4);
    header.pixelAspectRatio() = 2.0f;
    header.screenWindowCenter() = Imath::V2f(0.5f, -0.25f);
    header.screenWindowWidth() = 3.0f;
    header.compression() = Imf::PIZ_COMPRESSION;
    header.lineOrder() = layout == kTiles ? Imf::INCREASING_Y : Imf::DECREASING_Y;
    Imf::addChromaticities(header, aces);
    Imf::addWhiteLuminance(header, 80.0f);
    Imf::addOwner(header, "Velkar render test");
    Imf::addComments(header, "graded; keep the primaries");
    Imf::addCapDate(header, "2024:05:01 12:30:00");
    Imf::addUtcOffset(header, -7200.0f);
    header.insert("shotNote", Imf::StringAttribute("plate 7"));
    header.insert("takeNumber", Imf::IntAttribute(12));
    header.insert("lensShift", Imf::V2fAttribute(Imath::V2f(0.125f, -0.5f)));
    header.setPreviewImage(Imf::PreviewImage(2, 1));
    for (const char* c : {"R", "G", "B"}) header.channels().insert(c, Imf::Channel(Imf::FLOAT));
    const Imf::Header written = header;
    VUtils::Frame frame = input_;
    Imf::FrameBuffer fb;
    const size_t xStride = sizeof(VUtils::Color), yStride = xStride * 8;
    char* base = reinterpret_cast<char*>(frame.pixels.data());
    for (int c = 0; c < 3; ++c) {
      fb.insert(c == 0 ? "R" : c == 1 ? "G" : "B", Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
    }
    if (layout == kTiles) {
      header.setTileDescription(Imf::TileDescription(4, 4));
      Imf::TiledOutputFile file(Path("attrs.exr").c_str(), header);
      file.setFrameBuffer(fb);
      file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else if (layout == kScanLines) {
      Imf::OutputFile file(Path("attrs.exr").c_str(), header);
      file.setFrameBuffer(fb);
      file.writePixels(4);
    } else {
      // Parts of one file share their image's attributes.
      Imf::Header depth = header;
      depth.channels() = Imf::ChannelList();
      depth.setName("depth");
      depth.setType(Imf::SCANLINEIMAGE);
      depth.channels().insert("Z", Imf::Channel(Imf::FLOAT));
      header.setName("beauty");
      header.setType(Imf::SCANLINEIMAGE);
      const Imf::Header headers[] = {depth, header};
      Imf::MultiPartOutputFile file(Path("attrs.exr").c_str(), headers, 2);
      std::vector<float> z(32, 1.0f);
      Imf::FrameBuffer zfb;
      zfb.insert("Z", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(z.data()), sizeof(float), 8 * sizeof(float)));
      Imf::OutputPart zpart(file, 0);
      zpart.setFrameBuffer(zfb);
      zpart.writePixels(4);
      Imf::OutputPart part(file, 1);
      part.setFrameBuffer(fb);
      part.writePixels(4);
    }
    std::string err;
    ASSERT_EQ(Run({"--input", Path("attrs.exr"), "--exr-output", Path("out.exr")}, &err), 0) << err;
    Imf::InputFile out(Path("out.exr").c_str());
    const Imf::Header& got = out.header();
    // Every attribute given above comes back with the same type and bytes.
    for (auto it = written.begin(); it != written.end(); ++it) {
      const std::string name = it.name();
      if (name == "channels" || name == "compression" || name == "lineOrder" || name == "preview") continue;
      SCOPED_TRACE(name);
      const Imf::Attribute* kept = got.findTypedAttribute<Imf::Attribute>(name);
      ASSERT_NE(kept, nullptr);
      EXPECT_STREQ(kept->typeName(), it.attribute().typeName());
      Imf::StdOSStream a, b;
      it.attribute().writeValueTo(a, 2);
      kept->writeValueTo(b, 2);
      EXPECT_EQ(a.str(), b.str());
    }
    EXPECT_EQ(got.pixelAspectRatio(), 2.0f);
    ASSERT_TRUE(Imf::hasChromaticities(got));
    EXPECT_EQ(Imf::chromaticities(got).blue, aces.blue);
    // Written as one part of scan lines with the mapped values.
    EXPECT_FALSE(got.hasTileDescription());
    EXPECT_FALSE(got.hasName());
    EXPECT_FALSE(got.hasType());
    EXPECT_FALSE(got.hasPreviewImage());
    EXPECT_EQ(Imf::MultiPartInputFile(Path("out.exr").c_str()).parts(), 1);
    ExpectFrame(MappedByDefaults(input_), ReadOutput());
  }
}

// Luminance beside an incomplete set of colour channels is read as luminance (as OpenEXR's own
// RGBA reader reads it), with a note that names what is left out; no colour is made up from the
// channels there are, and none is zero.
TEST_F(RenderToolTest, LuminanceWithSomeColourChannelsIsReadAsLuminance) {
  struct Case {
    std::vector<std::pair<std::string, float>> channels;
    const char* note;
  };
  for (const Case& c : {Case{{{"Y", 0.5f}, {"R", 7.0f}}, "read as grey from luminance Y; its R channel is left out"},
                        Case{{{"Y", 0.5f}, {"G", 7.0f}, {"B", 3.0f}}, "its G, B channels are left out"},
                        Case{{{"Y", 0.5f}, {"B", 3.0f}, {"A", 0.25f}}, "its B channel is left out"}}) {
    SCOPED_TRACE(c.note);
    WriteChannels(Path("lum.exr"), c.channels);
    std::string err;
    ASSERT_EQ(Run({"--input", Path("lum.exr"), "--exr-output", Path("out.exr")}, &err), 0) << err;
    EXPECT_NE(err.find(c.note), std::string::npos) << err;
    VUtils::Frame grey;
    grey.width = 4;
    grey.height = 2;
    grey.pixels.assign(8, VUtils::Color(0.5f, 0.5f, 0.5f));
    ExpectFrame(MappedByDefaults(grey), ReadOutput());
  }

  // Beside luminance and chroma (read as colour), the note says so.
  Imf::Header h(4, 2);
  h.channels().insert("Y", Imf::Channel(Imf::FLOAT));
  h.channels().insert("RY", Imf::Channel(Imf::FLOAT, 2, 2));
  h.channels().insert("BY", Imf::Channel(Imf::FLOAT, 2, 2));
  h.channels().insert("R", Imf::Channel(Imf::FLOAT));
  std::vector<float> y(8, 0.5f), chroma(2, 0.0f), r(8, 7.0f);
  Imf::FrameBuffer fb;
  fb.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(y.data()), sizeof(float), 4 * sizeof(float)));
  for (const char* c : {"RY", "BY"}) {
    fb.insert(c, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(chroma.data()), sizeof(float), 2 * sizeof(float), 2, 2));
  }
  fb.insert("R", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(r.data()), sizeof(float), 4 * sizeof(float)));
  {
    Imf::OutputFile file(Path("yc.exr").c_str(), h);
    file.setFrameBuffer(fb);
    file.writePixels(2);
  }
  std::string err;
  ASSERT_EQ(Run({"--input", Path("yc.exr"), "--exr-output", Path("out.exr")}, &err), 0) << err;
  EXPECT_NE(err.find("read from luminance and chroma Y, RY, BY; its R channel is left out"), std::string::npos) << err;
}

}  // namespace
