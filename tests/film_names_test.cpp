// The names of the built-in curve records against the film list's texts in the module's compiled
// string table: the rollout shows the one, the records carry the other, and they must agree.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exposure/exposure_params.h"
#include "filmcurves/film_curve.h"
#include "loader/dynamic_library.h"
#include "win/resources.h"

namespace {

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(FilmNames, RecordNamesEqualTheStringTableTexts) {
  std::string error;
  void* handle = dynlib::Open(VELKAR_MODULE_PATH, &error);
  ASSERT_NE(handle, nullptr) << error;
  const HINSTANCE module = static_cast<HINSTANCE>(handle);

  std::vector<FilmCurve> curves(kNumFilmCurves);
  InitFilmCurves(curves.data());

  for (int k = 0; k < kNumFilmCurves; ++k) {
    const unsigned id = static_cast<unsigned>(kFirstFilmNameStringId + k);
    const std::optional<std::u16string> text = win::LoadStringResource(module, id);
    ASSERT_TRUE(text.has_value()) << "no string " << id;
    EXPECT_EQ(*text, Widen(curves[k].name)) << "film " << k << " (" << curves[k].name << ")";
  }
  // The list has exactly as many names as there are curves.
  EXPECT_FALSE(win::LoadStringResource(module, kFirstFilmNameStringId + kNumFilmCurves).has_value());

  dynlib::Close(handle);
}

}  // namespace
