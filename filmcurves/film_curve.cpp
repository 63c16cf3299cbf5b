/*
 * Out-of-line FilmCurve members: the destructor, renaming, and writing one sample index across all
 * three channels.
 */
#include "filmcurves/film_curve.h"

#include <utility>

FilmCurve::~FilmCurve() = default;

void FilmCurve::SetName(std::string newName) { name = std::move(newName); }

void FilmCurve::SetSample(float red, float green, float blue, int index) {
  response[0][index] = red;
  response[1][index] = green;
  response[2][index] = blue;
}
