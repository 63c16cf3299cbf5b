/*
 * Gives VRayColorMapper's default behaviour: mapColor hands back its input unchanged, and both
 * mapColors overloads and getDerivative go through the virtual mapColor. A subclass that overrides
 * only mapColor therefore changes all of them.
 */
#include "renderer/color_mapper.h"

namespace VUtils {

Color VRayColorMapper::mapColor(const Color& in, double, double, int) { return in; }

void VRayColorMapper::mapColors(AColor* colors, int count, double x, double y, int threadIndex) {
  // Only the colour member of each AColor passes through mapColor; the rest of the element is left
  // as it was.
  for (int i = 0; i < count; ++i) colors[i].color = mapColor(colors[i].color, x, y, threadIndex);
}

void VRayColorMapper::mapColors(Color* colors, int count, double x, double y, int threadIndex) {
  for (int i = 0; i < count; ++i) colors[i] = mapColor(colors[i], x, y, threadIndex);
}

// A one-sided difference per channel: the mapping's slope at the colour.
Color VRayColorMapper::getDerivative(const Color& in, double x, double y, int threadIndex) {
  constexpr float h = 1e-3f;
  Color base = mapColor(in, x, y, threadIndex);
  Color out;
  for (int c = 0; c < 3; ++c) {
    Color step = in;
    // With the default mapColor this gives a slope of about 1 per channel.
    step[c] += h;
    out[c] = (mapColor(step, x, y, threadIndex)[c] - base[c]) / h;
  }
  return out;
}

bool VRayColorMapper::affectBackground() { return true; }

float VRayColorMapper::getMultiplier() { return 1.0f; }

void VRayColorMapper::MapperBeginPass(VRayRenderer*) {}

void VRayColorMapper::MapperEndPass(VRayRenderer*) {}

void VRayColorMapper::frameBegin(VRayRenderer* renderer) {
  // A null renderer is skipped rather than counted.
  if (renderer) ++renderer->libraryFrameBegins;
}

float VRayColorMapper::getExposure() { return 0.0f; }

}  // namespace VUtils
