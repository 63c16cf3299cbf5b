// The renderer's side: the render-settings hook and the colour mapping.
#include <cmath>

#include "exposure/exposure_ctrl.h"
#include "host/scene.h"

namespace {

// Film response of one channel. The strict bounds keep both samples the sampler reads (floor and
// ceiling of x) inside the curve, and let 0, 1, anything above 1, negatives, infinities and NaN
// through untouched.
template <float (FilmCurve::*Sample)(float) const>
inline float FilmResponse(const FilmCurve& curve, float v) {
  const float x = v * 255.0f;
  if (x > 0.0f && x < 255.0f) return powf((curve.*Sample)(x), kFilmCurveGamma);
  return v;
}

// Pushes the colour towards the look of a bleach-bypassed print: darks lose contrast, brights gain
// it. silverRetention is the parameter in percent.
inline VUtils::Color SilverRetentionBlend(const VUtils::Color& c, float silverRetention) {
  float s = silverRetention / 100.0f;
  // A damaged scene can hold any value here. NaN or an infinity would turn every pixel into NaN
  // or infinity, so it means no blend; outside 0..100 the blend would extrapolate past the
  // original (negative weights, colours pushed below zero), so it is held to the range the rollout
  // offers.
  if (!std::isfinite(s) || !(s > 0.0f)) return c;
  if (s > 1.0f) s = 1.0f;
  if (!(c.r < 1.0f || c.g < 1.0f || c.b < 1.0f)) return c;

  const float L = (c.g * 0.65f + c.r * 0.2f) + c.b * 0.1f;
  float t = (L - 0.45f) * 10.0f;
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  const float k = (1.0f - L) * 2.0f;
  const float keep = 1.0f - s;

  auto blend = [&](float v) {
    const float A = (1.0f - t) * (v * L);
    const float B = (1.0f - (1.0f - v) * k) * t;
    return keep * v + ((A + B) * 2.0f) * s;
  };
  return VUtils::Color(blend(c.r), blend(c.g), blend(c.b));
}

bool IsPhysicalCamera(INode* node) {
  if (!node) return false;
  Object* object = node->GetObjectRef();
  if (!object) return false;
  Object* base = object->FindBaseObject();
  return base && base->ClassID() == kPhysicalCameraClassId;
}

}  // namespace

void* ExposureCtrl::GetInterface(ULONG id) {
  if (id == kRenderSettingsInterfaceId) return static_cast<VUtils::VRenderSettings*>(this);
  return ToneOperator::GetInterface(id);
}

void ExposureCtrl::InstallColorMapper(VUtils::VRenderContext* context) {
  if (!context || !IsActive(0)) return;
  if (IsPhysicalCamera(context->cameraNode)) {
    // The physical camera exposes the image itself; a second exposure would double it.
    if (context->log) {
      context->log->warning(
          "VelkarExposureCtrl: rendering from a V-Ray physical camera; environment exposure control will be ignored.");
    }
    return;
  }
  if (context->log) context->log->info("VelkarExposureCtrl: replacing default color mapper");
  context->colorMapper = static_cast<VUtils::VRayColorMapper*>(this);
}

VUtils::Color ExposureCtrl::mapColor(const VUtils::Color& in, double, double, int) {
  VUtils::Color out(channelMultiplier[0] * in.r, channelMultiplier[1] * in.g, channelMultiplier[2] * in.b);
  if (!paramBlock) return out;

  // Only 1..70 name a curve. Any other value (0 by choice, or a damaged scene) applies none: a
  // clamped index would apply a film the user never picked.
  const int film = paramBlock->GetInt(ParamFilm, 0);
  if (film > 0 && film < kNumFilmCurves) {
    const FilmCurve& curve = filmCurves[film];
    out.r = FilmResponse<&FilmCurve::SampleRed>(curve, out.r);
    out.g = FilmResponse<&FilmCurve::SampleGreen>(curve, out.g);
    out.b = FilmResponse<&FilmCurve::SampleBlue>(curve, out.b);
  }
  return SilverRetentionBlend(out, paramBlock->GetFloat(ParamSilverRetention, 0));
}

void ExposureCtrl::MapperBeginPass(VUtils::VRayRenderer*) {}

void ExposureCtrl::MapperEndPass(VUtils::VRayRenderer*) {}

void ExposureCtrl::frameBegin(VUtils::VRayRenderer* renderer) {
  if (renderer && renderer->lookup) {
    if (void* answer = renderer->lookup->lookupInterface(kFrameBeginInterfaceId)) {
      VUtils::Color& color = static_cast<VUtils::FrameBeginAnswer*>(answer)->color;
      color.r *= channelMultiplier[0];
      color.g *= channelMultiplier[1];
      color.b *= channelMultiplier[2];
    }
  }
  VUtils::VRayColorMapper::frameBegin(renderer);
}
