// One film response curve: three channels of 256 encoded response samples, read back by linear
// interpolation at a fractional sample position.
#pragma once

#include <cstdint>
#include <string>

constexpr int kNumFilmCurves = 71;
constexpr int kFilmCurveSamples = 256;

// Three channels side by side, red, green and blue in the first three lanes of a vector of four;
// the fourth is carried along and never read. The colour mapping holds its colours this way, and
// samples all three channels of a colour in one call.
typedef float FilmCurveLanes __attribute__((vector_size(16)));

// Without SSE (the 32-bit build) GCC warns that such vectors pass across a call differently. The
// functions that take them are always inlined, and every file of a build is compiled for one
// target.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace film_curve_detail {

typedef std::int32_t LaneIndices __attribute__((vector_size(16)));

// The one interpolation of a record: lane c of the result is the channel rows[c] (of 256 samples)
// at the position in lane c of x, for the first kChannels lanes (the others are 0). Each lane
// rounds exactly as the same steps on one float would, so one channel alone or three side by side
// give the same bits.
//
// The result is f * s[upper] + (1 - f) * s[lower], with lower and upper the floor and the ceiling
// of x and f = x - lower, in that form: the algebraically equal s[lower] + f * (s[upper] -
// s[lower]) rounds differently in the last bits. Positions must be finite and inside [0, 255]; no
// range test, as this sits on the per-colour render path. Samples must be finite and none of them
// -0 (InitFilmCurves writes numbers from 0 to 1), which lets the reads below take a shortcut.
template <int kChannels>
__attribute__((always_inline)) inline FilmCurveLanes Interpolate(const float (*rows)[kFilmCurveSamples],
                                                                 FilmCurveLanes x) {
  // The two samples read are always neighbours, s[i] and s[i + 1], so that they come from one
  // index, which is on the way from the position to the reads and so kept short: no test of
  // whether x is whole waits in front of them. On [0, 255] truncation toward zero is the floor
  // (one instruction for all lanes, where floorf is a library call or a long sequence of tests
  // if SSE4.1 is missing); i is the floor, except at 255, where it is 254 so that no read is past
  // a channel's last sample.
  const LaneIndices floor = __builtin_convertvector(x, LaneIndices);
  const LaneIndices i = floor + (floor > LaneIndices{254, 254, 254, 254});
  const FilmCurveLanes whole = __builtin_convertvector(i, FilmCurveLanes);
  // g = x - i is exact, and (i + 1) - x rounds the same real number that 1 - g does, once, so it
  // is the same float without waiting for g (i + 1 is exact).
  //   Between two samples, i is the floor and s[i + 1] the ceiling's: the formula itself.
  //   At a whole position below 255, g is 0: the term of s[i + 1] is a zero that adds nothing to
  //   s[i], which is the floor's and the ceiling's sample.
  //   At 255, g is 1 and 1 - g is 0: s[255] plus a zero, the floor's and the ceiling's sample.
  // That needs the samples' condition above: 0 times an infinity is NaN, not a zero, and a zero
  // added to -0 gives +0.
  const FilmCurveLanes g = x - whole;
  const FilmCurveLanes complement = (whole + 1.0f) - x;
  FilmCurveLanes result = {};
#pragma GCC unroll 3
  for (int c = 0; c < kChannels; ++c) {
    // The index reads as unsigned, so that no sign extension waits in front of the reads.
    const float* const s = rows[c] + static_cast<std::uint32_t>(i[c]);
    result[c] = g[c] * s[1] + complement[c] * s[0];
  }
  return result;
}

}  // namespace film_curve_detail

// A plain record, held by value (71 of them) in every exposure control and filled once by
// InitFilmCurves. Records are made and destroyed only as members of a curve set, never copied.
struct FilmCurve {
  // Channel 0 red, 1 green, 2 blue; sample i is the response to the input level i/255.
  float response[3][kFilmCurveSamples];
  bool blackAndWhite;
  std::string name;

  // Leaves the samples and the flag unset: InitFilmCurves writes every one of them.
  FilmCurve() {}
  ~FilmCurve();

  FilmCurve(const FilmCurve&) = delete;
  FilmCurve& operator=(const FilmCurve&) = delete;

  void SetName(std::string newName);

  // index must lie in 0..255; not checked.
  void SetSample(float red, float green, float blue, int index);

  // x must be a finite position in [0, 255], and the samples finite and none of them -0; not
  // checked.
  float SampleRed(float x) const { return SampleChannel(0, x); }
  float SampleGreen(float x) const { return SampleChannel(1, x); }
  float SampleBlue(float x) const { return SampleChannel(2, x); }

  // Red at the position in lane 0, green at lane 1's, blue at lane 2's: lane for lane the bits
  // that SampleRed, SampleGreen and SampleBlue give. Every one of the three positions must be a
  // finite position in [0, 255]; not checked.
  __attribute__((always_inline)) FilmCurveLanes SampleRgb(FilmCurveLanes x) const {
    return film_curve_detail::Interpolate<3>(response, x);
  }

 private:
  float SampleChannel(int channel, float x) const {
    return film_curve_detail::Interpolate<1>(&response[channel], FilmCurveLanes{x})[0];
  }
};

#pragma GCC diagnostic pop

// Fills curves[0] .. curves[kNumFilmCurves - 1] (already constructed) with the built-in curves:
// names, black-and-white flags and all samples.
void InitFilmCurves(FilmCurve* curves);
