// The constant data of the built-in film response curves, compiled into the plug-in.
#pragma once

#include "filmcurves/film_curve.h"

struct FilmCurveTableEntry {
  const char* name;  // the same text as string-table entry 2000 + index
  bool blackAndWhite;
  float values[3][kFilmCurveSamples];  // red, green, blue
};

// Entry k is curve k of the film list; entry 0 is "Neutral", which the colour mapping never reads.
extern const FilmCurveTableEntry kFilmCurveTable[kNumFilmCurves];
