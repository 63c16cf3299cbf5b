/*
 * Fills the caller's array, which must hold kNumFilmCurves curves, from the compiled-in table:
 * each curve takes its entry's name, black-and-white flag and every red, green and blue sample.
 */
#include <string>

#include "filmcurves/film_curve.h"
#include "filmcurves/film_curve_table.h"

void InitFilmCurves(FilmCurve* curves) {
  for (int k = 0; k < kNumFilmCurves; ++k) {
    const FilmCurveTableEntry& entry = kFilmCurveTable[k];
    FilmCurve& curve = curves[k];
    curve.SetName(std::string(entry.name));
    curve.blackAndWhite = entry.blackAndWhite;
    for (int i = 0; i < kFilmCurveSamples; ++i) {
      // Sample i takes the red, green and blue rows at the same index i.
      curve.SetSample(entry.values[0][i], entry.values[1][i], entry.values[2][i], i);
    }
  }
}
