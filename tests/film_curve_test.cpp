// The film curve record (naming, sample storing, channel samplers) and the built-in curve set,
// checked both in the constant table and in records filled by InitFilmCurves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filmcurves/film_curve.h"
#include "filmcurves/film_curve_table.h"

// The three-channel sampler passes vectors, which the 32-bit build (no SSE) would pass across a
// call differently; GCC warns about it for every file that calls it, though it is always inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr int kRed = 0;
constexpr int kGreen = 1;
constexpr int kBlue = 2;
constexpr int kLast = kFilmCurveSamples - 1;

// Bit-exact in the 64-bit build; the 32-bit build forms the interpolation with x87 extended
// intermediates, so there the last bits may differ.
void ExpectSampleEq(float got, float want) {
#if defined(__x86_64__)
  EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got)) << "got " << got << " want " << want;
#else
  EXPECT_FLOAT_EQ(got, want);
#endif
}

float Sample(const FilmCurve& c, int channel, float x) {
  switch (channel) {
    case kRed: return c.SampleRed(x);
    case kGreen: return c.SampleGreen(x);
    default: return c.SampleBlue(x);
  }
}

// ---------------------------------------------------------------------------------------------
// The record

// Three channels that differ at every sample, with whole values so that interpolation at
// quarter and half positions is exact and any mix-up of channel, index or weight shows.
class FilmCurveRecordTest : public ::testing::Test {
 protected:
  static float Red(int i) { return static_cast<float>(i); }
  static float Green(int i) { return 1000.0f + 2.0f * i; }
  static float Blue(int i) { return 5000.0f - 3.0f * i; }

  void SetUp() override {
    curve_ = std::make_unique<FilmCurve>();
    for (int i = 0; i < kFilmCurveSamples; ++i) curve_->SetSample(Red(i), Green(i), Blue(i), i);
  }

  std::unique_ptr<FilmCurve> curve_;
};

TEST_F(FilmCurveRecordTest, SetSampleStoresEachChannelInItsRow) {
  for (int i = 0; i < kFilmCurveSamples; ++i) {
    ASSERT_EQ(curve_->response[kRed][i], Red(i)) << i;
    ASSERT_EQ(curve_->response[kGreen][i], Green(i)) << i;
    ASSERT_EQ(curve_->response[kBlue][i], Blue(i)) << i;
  }
}

TEST_F(FilmCurveRecordTest, SetSampleAtLastIndexChangesOnlyTheLastSampleOfEachChannel) {
  float before[3][kFilmCurveSamples];
  std::memcpy(before, curve_->response, sizeof before);
  curve_->SetSample(-1.0f, -2.0f, -3.0f, kLast);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < kLast; ++i) ASSERT_EQ(curve_->response[c][i], before[c][i]) << c << "/" << i;
  }
  EXPECT_EQ(curve_->response[kRed][kLast], -1.0f);
  EXPECT_EQ(curve_->response[kGreen][kLast], -2.0f);
  EXPECT_EQ(curve_->response[kBlue][kLast], -3.0f);
}

TEST_F(FilmCurveRecordTest, WholePositionsReturnTheSampleOfTheirOwnChannel) {
  for (int i = 0; i < kFilmCurveSamples; ++i) {
    const float x = static_cast<float>(i);
    ASSERT_EQ(curve_->SampleRed(x), Red(i)) << i;
    ASSERT_EQ(curve_->SampleGreen(x), Green(i)) << i;
    ASSERT_EQ(curve_->SampleBlue(x), Blue(i)) << i;
  }
}

TEST_F(FilmCurveRecordTest, FractionalPositionsWeightTheUpperSampleByTheFraction) {
  struct Case {
    float x;
    float red, green, blue;
  };
  const Case cases[] = {
      // 0.25 * s[128] + 0.75 * s[127]
      {127.25f, 127.25f, 1254.5f, 4618.25f},
      // Between the last two samples: index 256 would read the next channel's first sample.
      {254.5f, 254.5f, 1509.0f, 4236.5f},
      {0.5f, 0.5f, 1001.0f, 4998.5f},
      {0.0f, 0.0f, 1000.0f, 5000.0f},
      {255.0f, 255.0f, 1510.0f, 4235.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(curve_->SampleRed(c.x), c.red);
    EXPECT_EQ(curve_->SampleGreen(c.x), c.green);
    EXPECT_EQ(curve_->SampleBlue(c.x), c.blue);
  }
}

// Red's sample 256 would be green's sample 0, and green's blue's: make those poisonous, so that
// even a zero weight on an index past 255 shows as a NaN.
TEST_F(FilmCurveRecordTest, NoIndexPast255) {
  curve_->response[kGreen][0] = INFINITY;
  curve_->response[kBlue][0] = INFINITY;
  EXPECT_EQ(curve_->SampleRed(255.0f), Red(255));
  EXPECT_EQ(curve_->SampleRed(254.5f), 254.5f);
  EXPECT_EQ(curve_->SampleRed(254.0f), Red(254));
  EXPECT_EQ(curve_->SampleGreen(255.0f), Green(255));
  const FilmCurveLanes last = curve_->SampleRgb(FilmCurveLanes{255.0f, 255.0f, 254.5f});
  EXPECT_EQ(last[kRed], Red(255));
  EXPECT_EQ(last[kGreen], Green(255));
  EXPECT_EQ(last[kBlue], 4236.5f);
}

// The weighted sum and s[lower] + f * (s[upper] - s[lower]) are equal in exact arithmetic but
// not in single precision; the renderer's colours must come from the weighted sum.
TEST(FilmCurveSamplerRounding, UsesTheWeightedSumOfBothSamples) {
  auto curve = std::make_unique<FilmCurve>();
  for (int i = 0; i < kFilmCurveSamples; ++i) curve->SetSample(0.0f, 0.0f, 0.0f, i);
  for (int c = 0; c < 3; ++c) {
    curve->response[c][127] = 0.764706f;
    curve->response[c][128] = 0.768627f;
    curve->response[c][200] = 0.933333f;
    curve->response[c][201] = 0.933333f;
  }
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    // The other form gives 0x1.880808p-1.
    ExpectSampleEq(Sample(*curve, c, 127.25f), 0x1.880806p-1f);
    // Equal neighbours: the weights 0.7 and 0.3 do not add up to exactly 1 in single precision,
    // so the result is not the sample itself (0x1.ddddd2p-1), as the other form would give.
    ExpectSampleEq(Sample(*curve, c, 200.7f), 0x1.ddddd4p-1f);
  }
}

// The colour mapping samples the three channels at once; each lane must be what the channel's own
// sampler gives at that position, on real curves (whose samples round in the interpolation) and
// with the three lanes at different positions.
TEST(FilmCurveSampleRgb, EachLaneIsItsChannelsSampler) {
  std::vector<FilmCurve> curves(kNumFilmCurves);
  InitFilmCurves(curves.data());
  std::vector<float> positions;
  for (int k = 0; k <= 255 * 64; ++k) positions.push_back(static_cast<float>(k) / 64.0f);
  for (float x : {1e-45f, 1e-30f, 0.3f, 127.3f, 254.1f, std::nextafter(255.0f, 0.0f)}) positions.push_back(x);
  const size_t n = positions.size();
  for (int k : {1, 29, 48, 66, 70}) {
    const FilmCurve& curve = curves[k];
    for (size_t i = 0; i < n; ++i) {
      const float r = positions[i], g = positions[n - 1 - i], b = positions[(i * 7919) % n];
      const FilmCurveLanes rgb = curve.SampleRgb(FilmCurveLanes{r, g, b});
      SCOPED_TRACE(testing::Message() << "curve " << k << " at " << r << ", " << g << ", " << b);
      ExpectSampleEq(rgb[kRed], curve.SampleRed(r));
      ExpectSampleEq(rgb[kGreen], curve.SampleGreen(g));
      ExpectSampleEq(rgb[kBlue], curve.SampleBlue(b));
      if (HasFailure()) return;
    }
  }
}

TEST(FilmCurveName, StartsEmptyAndSetNameReplacesIt) {
  auto curve = std::make_unique<FilmCurve>();
  EXPECT_TRUE(curve->name.empty());
  curve->SetName("A name long enough not to fit in the string's own buffer");
  EXPECT_EQ(curve->name, "A name long enough not to fit in the string's own buffer");
  std::string second = "Kai0311 BW";
  curve->SetName(second);
  EXPECT_EQ(curve->name, "Kai0311 BW");
  EXPECT_EQ(second, "Kai0311 BW");
  curve->SetName("");
  EXPECT_TRUE(curve->name.empty());
}

// ---------------------------------------------------------------------------------------------
// The built-in curves

// InitFilmCurves must write exactly the 71 records it is given: a guard record on each side
// keeps its sentinel name and samples.
TEST(InitFilmCurves, CopiesTheTableIntoExactlyTheGivenRecords) {
  std::vector<FilmCurve> storage(kNumFilmCurves + 2);
  for (FilmCurve* guard : {&storage.front(), &storage.back()}) {
    guard->SetName("guard");
    guard->blackAndWhite = false;
    for (int i = 0; i < kFilmCurveSamples; ++i) guard->SetSample(-7.0f, -8.0f, -9.0f, i);
  }
  InitFilmCurves(&storage[1]);

  for (int k = 0; k < kNumFilmCurves; ++k) {
    const FilmCurve& rec = storage[k + 1];
    const FilmCurveTableEntry& entry = kFilmCurveTable[k];
    EXPECT_EQ(rec.name, entry.name) << k;
    EXPECT_EQ(rec.blackAndWhite, entry.blackAndWhite) << k;
    EXPECT_EQ(0, std::memcmp(rec.response, entry.values, sizeof rec.response)) << k;
  }
  for (const FilmCurve* guard : {&storage.front(), &storage.back()}) {
    EXPECT_EQ(guard->name, "guard");
    EXPECT_FALSE(guard->blackAndWhite);
    for (int i = 0; i < kFilmCurveSamples; ++i) {
      ASSERT_EQ(guard->response[kRed][i], -7.0f);
      ASSERT_EQ(guard->response[kGreen][i], -8.0f);
      ASSERT_EQ(guard->response[kBlue][i], -9.0f);
    }
  }
}

// The curve set, seen either directly in the constant table or through records that
// InitFilmCurves filled: every property below must hold in both.
enum class Source { kTable, kRecords };

void PrintTo(Source s, std::ostream* os) { *os << (s == Source::kTable ? "table" : "records"); }

class BuiltInCurvesTest : public ::testing::TestWithParam<Source> {
 protected:
  static void SetUpTestSuite() {
    records_ = new std::vector<FilmCurve>(kNumFilmCurves);
    InitFilmCurves(records_->data());
  }
  static void TearDownTestSuite() {
    delete records_;
    records_ = nullptr;
  }

  static const float* Channel(int k, int c) {
    return GetParam() == Source::kTable ? kFilmCurveTable[k].values[c] : (*records_)[k].response[c];
  }
  static std::string Name(int k) {
    return GetParam() == Source::kTable ? std::string(kFilmCurveTable[k].name) : (*records_)[k].name;
  }
  static bool Flag(int k) {
    return GetParam() == Source::kTable ? kFilmCurveTable[k].blackAndWhite : (*records_)[k].blackAndWhite;
  }
  static bool SameChannel(int k1, int c1, int k2, int c2) {
    return std::memcmp(Channel(k1, c1), Channel(k2, c2), sizeof(float) * kFilmCurveSamples) == 0;
  }
  static bool SameCurve(int k1, int k2) {
    return SameChannel(k1, kRed, k2, kRed) && SameChannel(k1, kGreen, k2, kGreen) &&
           SameChannel(k1, kBlue, k2, kBlue);
  }
  // Last sample holding 0 (samples are non-decreasing, so the zeros are a prefix).
  static int Toe(int k, int c) {
    const float* s = Channel(k, c);
    int last = -1;
    for (int i = 0; i < kFilmCurveSamples && s[i] == 0.0f; ++i) last = i;
    return last;
  }
  // First sample from which the channel holds 1 to the end; -1 if it never reaches 1.
  static int FullAt(int k, int c) {
    const float* s = Channel(k, c);
    int first = -1;
    for (int i = kLast; i >= 0 && s[i] == 1.0f; --i) first = i;
    return first;
  }

  static std::vector<FilmCurve>* records_;
};

std::vector<FilmCurve>* BuiltInCurvesTest::records_ = nullptr;

TEST_P(BuiltInCurvesTest, EveryValueFollowsItsCurvesRule) {
  for (int k = 0; k < kNumFilmCurves; ++k) {
    for (int c = 0; c < 3; ++c) {
      const float* s = Channel(k, c);
      SCOPED_TRACE(testing::Message() << "curve " << k << " channel " << c);
      EXPECT_EQ(s[0], 0.0f);
      for (int i = 0; i < kFilmCurveSamples; ++i) {
        const float v = s[i];
        // The sampler relies on it: no infinity, NaN or -0.
        ASSERT_TRUE(std::isfinite(v) && !std::signbit(v) && v <= 1.0f) << "sample " << i << " = " << v;
        if (i > 0) {
          ASSERT_GE(v, s[i - 1]) << "sample " << i;
        }

        // At most six significant digits: the value is the float of its own six-digit form.
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        ASSERT_EQ(std::strtof(text, nullptr), v) << "sample " << i;

        double exact;
        if (k == 0) {
          exact = std::pow(16.0 * i / 4095.0, 1.0 / 2.2);
        } else if (k == 66) {
          const long n = std::lround(255.0 * std::pow(static_cast<double>(v), 2.2));
          exact = std::pow(n / 255.0, 1.0 / 2.2);
        } else {
          exact = std::lround(255.0 * v) / 255.0;
        }
        ASSERT_NEAR(v, exact, 6e-7) << "sample " << i;
      }
      if (k == 0) {
        EXPECT_EQ(s[kLast], 0.998333f);
      } else if (k == 70) {
        EXPECT_EQ(s[kLast], 0.992157f);
      } else {
        EXPECT_EQ(s[kLast], 1.0f);
      }
    }
  }
}

TEST_P(BuiltInCurvesTest, BlackAndWhiteCurvesAreTheLastEighteenAndHaveOneResponse) {
  for (int k = 0; k < kNumFilmCurves; ++k) {
    const std::string name = Name(k);
    const bool endsInBW = name.size() >= 3 && name.compare(name.size() - 3, 3, " BW") == 0;
    EXPECT_EQ(Flag(k), k >= 53) << k;
    EXPECT_EQ(endsInBW, k >= 53) << k << " " << name;
    if (Flag(k)) {
      EXPECT_TRUE(SameChannel(k, kRed, k, kGreen) && SameChannel(k, kRed, k, kBlue)) << k;
    }
  }
}

TEST_P(BuiltInCurvesTest, NamesInListOrder) {
  EXPECT_EQ(Name(0), "Neutral");
  EXPECT_EQ(Name(1), "Agfacolor Futura 100");
  EXPECT_EQ(Name(52), "Portra 800");
  EXPECT_EQ(Name(53), "Agfapan apx 025 CD BW");
  EXPECT_EQ(Name(67), "Optura981111.SLRR BW");
  EXPECT_EQ(Name(70), "Sony DXC 9000 BW");
}

TEST_P(BuiltInCurvesTest, IdenticalChannelsInColourCurves) {
  struct Case {
    int curve;
    bool rg, rb, gb;
  };
  const Case cases[] = {
      {27, true, true, true},     {41, true, false, false}, {7, false, true, false},
      {45, false, true, false},   {11, false, false, true}, {34, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Flag(c.curve)) << c.curve;
    EXPECT_EQ(SameChannel(c.curve, kRed, c.curve, kGreen), c.rg) << c.curve;
    EXPECT_EQ(SameChannel(c.curve, kRed, c.curve, kBlue), c.rb) << c.curve;
    EXPECT_EQ(SameChannel(c.curve, kGreen, c.curve, kBlue), c.gb) << c.curve;
  }
}

TEST_P(BuiltInCurvesTest, OnlyCurves2And20And53And54AreIdentical) {
  for (int a = 0; a < kNumFilmCurves; ++a) {
    for (int b = a + 1; b < kNumFilmCurves; ++b) {
      const bool expected = (a == 2 && b == 20) || (a == 53 && b == 54);
      EXPECT_EQ(SameCurve(a, b), expected) << a << " vs " << b;
    }
  }
}

TEST_P(BuiltInCurvesTest, Toes) {
  struct Case {
    int curve;
    int toe[3];
  };
  const Case cases[] = {
      {17, {0, 1, 0}}, {18, {1, 2, 1}}, {19, {3, 2, 3}}, {26, {1, 0, 1}}, {28, {0, 1, 2}},
      {29, {1, 3, 3}}, {30, {3, 3, 5}}, {31, {1, 2, 4}}, {32, {2, 3, 4}}, {33, {0, 1, 1}},
      {34, {2, 2, 2}}, {35, {1, 2, 3}}, {43, {3, 3, 3}}, {44, {5, 5, 5}}, {45, {3, 3, 3}},
      {70, {1, 1, 1}},
  };
  int expected[kNumFilmCurves][3] = {};
  for (const Case& c : cases) {
    for (int ch = 0; ch < 3; ++ch) expected[c.curve][ch] = c.toe[ch];
  }
  for (int k = 0; k < kNumFilmCurves; ++k) {
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(Toe(k, ch), expected[k][ch]) << "curve " << k << " channel " << ch;
  }
}

TEST_P(BuiltInCurvesTest, TellingRows) {
  struct Row {
    int curve;
    bool bw;
    int fullAt[3];       // -1: never reaches 1
    int levels[3][4];    // nearest n of 255 at samples 16, 64, 128, 192
  };
  const Row rows[] = {
      {0, false, {-1, -1, -1}, {{72, 136, 186, 224}, {72, 136, 186, 224}, {72, 136, 186, 224}}},
      {1, false, {253, 253, 254}, {{85, 163, 208, 235}, {86, 165, 210, 236}, {75, 152, 200, 231}}},
      {12, false, {253, 250, 251}, {{88, 153, 198, 231}, {104, 183, 221, 242}, {104, 177, 215, 239}}},
      {17, false, {245, 244, 243}, {{72, 199, 237, 248}, {33, 143, 213, 245}, {68, 192, 231, 248}}},
      {29, false, {230, 241, 251}, {{24, 188, 243, 253}, {11, 145, 231, 250}, {12, 127, 211, 240}}},
      {33, false, {228, 241, 235}, {{60, 218, 248, 254}, {46, 209, 244, 253}, {25, 182, 239, 252}}},
      {41, false, {252, 252, 253}, {{58, 140, 201, 234}, {58, 140, 201, 234}, {40, 116, 184, 226}}},
      {44, false, {252, 254, 254}, {{5, 63, 175, 232}, {4, 57, 158, 222}, {4, 51, 159, 223}}},
      {53, true, {245, 245, 245}, {{131, 201, 232, 247}, {131, 201, 232, 247}, {131, 201, 232, 247}}},
      {61, true, {255, 255, 255}, {{17, 64, 129, 192}, {17, 64, 129, 192}, {17, 64, 129, 192}}},
      {66, true, {245, 245, 245}, {{123, 196, 234, 252}, {123, 196, 234, 252}, {123, 196, 234, 252}}},
      {70, true, {-1, -1, -1}, {{14, 56, 115, 175}, {14, 56, 115, 175}, {14, 56, 115, 175}}},
  };
  const int samples[4] = {16, 64, 128, 192};
  for (const Row& r : rows) {
    EXPECT_EQ(Flag(r.curve), r.bw) << r.curve;
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(testing::Message() << "curve " << r.curve << " channel " << c);
      EXPECT_EQ(FullAt(r.curve, c), r.fullAt[c]);
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(std::lround(255.0 * Channel(r.curve, c)[samples[j]]), r.levels[c][j]) << "sample " << samples[j];
      }
    }
  }
}

// Values whose six-digit form is fixed; a table written with other precision or rounding
// fails here even where the rules above still hold.
TEST_P(BuiltInCurvesTest, KnownValues) {
  struct Case {
    int curve, channel, sample;
    float value;
  };
  const Case cases[] = {
      {0, kRed, 1, 0.0804255f},   {0, kGreen, 2, 0.110211f},  {0, kBlue, 3, 0.132516f},
      {0, kRed, 254, 0.996552f},  {0, kBlue, 255, 0.998333f}, {1, kRed, 16, 0.333333f},
      {1, kGreen, 16, 0.337255f}, {1, kBlue, 16, 0.294118f},  {66, kRed, 1, 0.110395f},
      {66, kGreen, 2, 0.167429f}, {66, kBlue, 244, 0.998216f}, {66, kBlue, 245, 1.0f},
      {70, kRed, 16, 0.054902f},  {70, kGreen, 64, 0.219608f}, {70, kBlue, 128, 0.45098f},
      {70, kRed, 192, 0.686275f}, {33, kRed, 227, 0.996078f}, {33, kRed, 228, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Channel(c.curve, c.channel)[c.sample], c.value)
        << "curve " << c.curve << " channel " << c.channel << " sample " << c.sample;
  }
}

INSTANTIATE_TEST_SUITE_P(, BuiltInCurvesTest, ::testing::Values(Source::kTable, Source::kRecords),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return info.param == Source::kTable ? "Table" : "Records";
                         });

}  // namespace
