// The render tool end to end: it is run as a program on a small OpenEXR image written here, and
// its outputs are checked against the same mapping done in this process; its failures must exit
// non-zero with a message and leave no output behind.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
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

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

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
  }
  void TearDown() override {
    std::system(("rm -rf " + Quote(dir_)).c_str());
    HostTest::TearDown();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs the tool with `args`; its exit status, with standard error in *err.
  int Run(const std::vector<std::string>& args, std::string* err) {
    std::string cmd = Quote(VELKAR_RENDER_TOOL);
    for (const std::string& a : args) cmd += " " + Quote(a);
    const std::string errPath = dir_ + ".stderr";
    cmd += " >/dev/null 2>" + Quote(errPath);
    const int status = std::system(cmd.c_str());
    std::ifstream in(errPath);
    std::stringstream ss;
    ss << in.rdbuf();
    *err = ss.str();
    std::remove(errPath.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  void ExpectPng(const VUtils::Frame& expected) {
    Image8 png;
    std::string error;
    ASSERT_TRUE(velkar_render::ReadPng(Path("out.png"), &png, &error)) << error;
    EXPECT_EQ(png.width, expected.width);
    EXPECT_EQ(png.height, expected.height);
    EXPECT_EQ(png.bytes, VUtils::EncodeDisplay8(expected));
  }

  std::string dir_;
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
  const std::set<std::string> before = Listing(dir_);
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
        FailureCase{"UnwritableOutput", {"--input", "@/in.exr", "--output", "@/no/such/dir/out.png"},
                    "cannot write"},
        // The PNG could be written, but is not: the outputs are all or nothing.
        FailureCase{"OneUnwritableOutputOfTwo",
                    {"--input", "@/in.exr", "--output", "@/out.png", "--exr-output", "@/no/dir/out.exr"},
                    "cannot write"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
