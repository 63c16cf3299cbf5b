// The renderer's colours: linear, unclamped, three 32-bit floats (and an alpha).
#pragma once

namespace VUtils {

struct Color {
  float r = 0.0f, g = 0.0f, b = 0.0f;
  Color() = default;
  constexpr Color(float red, float green, float blue) : r(red), g(green), b(blue) {}
  float& operator[](int i) { return i == 0 ? r : (i == 1 ? g : b); }
  float operator[](int i) const { return i == 0 ? r : (i == 1 ? g : b); }
};

struct AColor {
  Color color;
  float alpha = 1.0f;
  AColor() = default;
  constexpr AColor(const Color& c, float a) : color(c), alpha(a) {}
};

}  // namespace VUtils
