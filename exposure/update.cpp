// The exposure and white-balance update and the host's scaling operations.
#include <cfloat>
#include <cmath>

#include "exposure/exposure_ctrl.h"
#include "host/core_interface.h"
#include "host/scene.h"

namespace {

constexpr float kPhotographicNumerator = 0.008333334f;  // the float nearest 1/120
constexpr float kPi = 3.1415927f;
constexpr float kEvBase = 2.0f;
constexpr float kEvFactor = 10.65f;
constexpr float kMeanDivisor = 3.0f;
constexpr float kOne = 1.0f;

// The 32-bit build may still hold a fresh result in a wider x87 register, where it can be finite
// or non-zero while the float that gets stored is not: judge the value as stored.
float AsStored(float v) {
  volatile float stored = v;
  return stored;
}

bool FinitePositive(float v) {
  const float s = AsStored(v);
  return std::isfinite(s) && s > 0.0f;
}

// The white-balance multipliers never exceed 3 (each is at most three times their mean of 1), so
// a divisor that is a normal float keeps every channel multiplier finite.
bool UsableDivisor(float d) {
  const float s = AsStored(d);
  return std::isfinite(s) && s >= FLT_MIN;
}

int AsciiLower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Camera parameter names are plain ASCII; folding only A-Z keeps a wide name from matching through
// some locale's idea of case (a dotted capital I, say).
bool SameNameIgnoringCase(const MCHAR* name, const char* wanted) {
  for (; *wanted != '\0'; ++name, ++wanted) {
    if (AsciiLower(static_cast<int>(*name)) != AsciiLower(static_cast<int>(*wanted))) return false;
  }
  return *name == 0;
}

struct PhotographicSettings {
  float fNumber;
  float shutter;
  float iso;
};

// Reads f-number, shutter, ISO and white balance from the picked camera's blocks, the last
// matching definition winning. Whatever of the chain is missing simply supplies nothing.
void ReadCamera(INode* node, TimeValue t, PhotographicSettings& s, float wb[3]) {
  Object* object = node->GetObjectRef();
  Object* base = object ? object->FindBaseObject() : nullptr;
  if (!base) return;
  const int count = base->NumParamBlocks();
  for (int i = 0; i < count; ++i) {
    IParamBlock2* block = base->GetParamBlockByID(static_cast<BlockID>(i));
    ParamBlockDesc2* desc = block ? block->GetDesc() : nullptr;
    if (!desc) continue;
    for (int k = 0; k < desc->Count(); ++k) {
      const ParamDef& def = desc->GetParamDef(k);
      if (!def.int_name) continue;
      if (SameNameIgnoringCase(def.int_name, "f_number")) {
        s.fNumber = block->GetFloat(def.id, t, 0);
      } else if (SameNameIgnoringCase(def.int_name, "shutter_speed")) {
        s.shutter = block->GetFloat(def.id, t, 0);
      } else if (SameNameIgnoringCase(def.int_name, "ISO")) {
        s.iso = block->GetFloat(def.id, t, 0);
      } else if (SameNameIgnoringCase(def.int_name, "whiteBalance")) {
        Color c = block->GetColor(def.id, t, 0);
        wb[0] = c.r;
        wb[1] = c.g;
        wb[2] = c.b;
      }
    }
  }
}

// The photographic divisor, or 0 when the settings give none: an f-number, shutter or ISO that is
// not a positive number has no exposure, and extreme ones can overflow on the way.
float PhotographicDivisor(const PhotographicSettings& s) {
  if (!FinitePositive(s.fNumber) || !FinitePositive(s.shutter) || !FinitePositive(s.iso)) return 0.0f;
  float f2 = s.fNumber * s.fNumber;
  float k = kPhotographicNumerator / f2;
  k = k / kPi;
  k = k * kExposureUnit;
  // The frame rate is asked for at each use; (r / shutter) / r is not always the float 1 / shutter.
  float rate = static_cast<float>(GetFrameRate());
  float s1 = rate / s.shutter;
  float rateAgain = static_cast<float>(GetFrameRate());
  float perShutter = s1 / rateAgain;
  float sk = perShutter * k;
  float ski = sk * s.iso;
  return kOne / ski;
}

}  // namespace

void ExposureCtrl::UpdateExposure(TimeValue t, Interval&) {
  if (!paramBlock) return;
  PhotographicSettings settings;
  settings.fNumber = paramBlock->GetFloat(ParamFNumber, t, 0);
  settings.iso = paramBlock->GetFloat(ParamIso, t, 0);
  settings.shutter = paramBlock->GetFloat(ParamShutter, t, 0);
  Color colour = paramBlock->GetColor(ParamWhiteBalance, t, 0);

  exposureDivisor = kExposureUnit;
  wbMultiplier[0] = colour.r;
  wbMultiplier[1] = colour.g;
  wbMultiplier[2] = colour.b;

  // A divisor that comes out unusable (bad settings, a damaged scene) leaves the neutral unit in
  // force, as an unknown mode does, rather than blowing every mapped colour up to infinity.
  float divisor = kExposureUnit;
  switch (paramBlock->GetInt(ParamMode, t, 0)) {
    case ModeFromCamera:
      if (INode* node = paramBlock->GetINode(ParamCamNode, t, 0)) ReadCamera(node, t, settings, wbMultiplier);
      divisor = PhotographicDivisor(settings);
      break;
    case ModeFromEv: {
      float ev = paramBlock->GetFloat(ParamEv, t, 0);
      float power = powf(kEvBase, ev);
      divisor = power * kEvFactor;
      break;
    }
    case ModePhotographic:
      divisor = PhotographicDivisor(settings);
      break;
    default:
      break;
  }
  if (UsableDivisor(divisor)) exposureDivisor = divisor;

  // A colour with a channel that is not a positive number has no reciprocal to balance by (pure
  // red would ask for infinite green and blue gain): such a colour applies no correction.
  bool balanced = FinitePositive(wbMultiplier[0]) && FinitePositive(wbMultiplier[1]) && FinitePositive(wbMultiplier[2]);
  if (balanced) {
    float r = kOne / wbMultiplier[0];
    float g = kOne / wbMultiplier[1];
    float b = kOne / wbMultiplier[2];
    float rg = r + g;
    float sum = rg + b;
    float mean = sum / kMeanDivisor;
    float rn = r / mean;
    float gn = g / mean;
    float bn = b / mean;
    balanced = FinitePositive(mean) && FinitePositive(rn) && FinitePositive(gn) && FinitePositive(bn);
    if (balanced) {
      wbMultiplier[0] = rn;
      wbMultiplier[1] = gn;
      wbMultiplier[2] = bn;
    }
  }
  if (!balanced) wbMultiplier[0] = wbMultiplier[1] = wbMultiplier[2] = kOne;

  for (int c = 0; c < 3; ++c) channelMultiplier[c] = wbMultiplier[c] / exposureDivisor;
  // Only a colour whose channels lie dozens of orders of magnitude apart gets here: a tiny
  // multiplier over a large divisor underflows. Dropping the correction keeps every channel lit.
  if (!(FinitePositive(channelMultiplier[0]) && FinitePositive(channelMultiplier[1]) &&
        FinitePositive(channelMultiplier[2]))) {
    for (int c = 0; c < 3; ++c) {
      wbMultiplier[c] = kOne;
      channelMultiplier[c] = kOne / exposureDivisor;
    }
  }
}

float ExposureCtrl::WhiteBalanceValue(float value) { return value; }

void ExposureCtrl::WhiteBalanceColor(float rgb[3]) {
  for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] * wbMultiplier[c];
}

float ExposureCtrl::GetExposureUnit(TimeValue, Interval&) { return kExposureUnit; }

void ExposureCtrl::SetExposureUnit(float, TimeValue) {}

float ExposureCtrl::ExposeValue(float value) { return value / exposureDivisor; }

void ExposureCtrl::ExposeColor(float rgb[3]) {
  for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] / exposureDivisor;
}

float ExposureCtrl::UnexposeValue(float value) { return value * exposureDivisor; }

void ExposureCtrl::UnexposeColor(float rgb[3]) {
  for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] * exposureDivisor;
}
