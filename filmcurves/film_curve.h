// One film response curve: three channels of 256 encoded response samples, read back by linear
// interpolation at a fractional sample position.
#pragma once

#include <cmath>
#include <string>

constexpr int kNumFilmCurves = 71;
constexpr int kFilmCurveSamples = 256;

namespace film_curve_detail {

// The one interpolation that all three channel samplers share. It weights the upper sample by
// the fraction and the lower by its complement, in that form, because the algebraically equal
// s[lower] + f * (s[upper] - s[lower]) rounds differently in the last bits. No range test: it
// sits on the per-colour render path and its caller only passes positions inside [0, 255].
inline float Interpolate(const float* s, float x) {
  const float lower = std::floor(x);
  const float f = x - lower;
  const float upper = std::ceil(x);
  const int lo = static_cast<int>(lower);
  const int hi = static_cast<int>(upper);
  return f * s[hi] + (1.0f - f) * s[lo];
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

  // x must be a finite position in [0, 255]; not checked.
  float SampleRed(float x) const { return film_curve_detail::Interpolate(response[0], x); }
  float SampleGreen(float x) const { return film_curve_detail::Interpolate(response[1], x); }
  float SampleBlue(float x) const { return film_curve_detail::Interpolate(response[2], x); }
};

// Fills curves[0] .. curves[kNumFilmCurves - 1] (already constructed) with the built-in curves:
// names, black-and-white flags and all samples.
void InitFilmCurves(FilmCurve* curves);
