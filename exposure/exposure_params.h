// Identifiers of the exposure control's parameter block, its values and its resources.
#pragma once

#include "host/max_types.h"

enum ExposureCtrlParam : ParamID {
  ParamShutter = 1,
  ParamFNumber = 2,
  ParamIso = 3,
  ParamMode = 50,
  ParamCamNode = 51,
  ParamEv = 52,
  ParamWbPreset = 53,
  ParamWhiteBalance = 54,
  ParamTemperature = 55,
  ParamFilm = 56,
  ParamSilverRetention = 57,
};

// The stored value of `mode` is the string id of the chosen list item.
enum ExposureMode : int {
  ModeFromCamera = 105,
  ModeFromEv = 106,
  ModePhotographic = 107,
};

// The stored value of `wb_preset` is the position of the chosen list item.
enum WhiteBalancePreset : int {
  WbCustom = 0,
  WbNeutral = 1,
  WbDaylight = 2,
  WbD75 = 3,
  WbD65 = 4,
  WbD55 = 5,
  WbD50 = 6,
  WbTemperature = 7,
};
constexpr int kNumWhiteBalancePresets = 8;

constexpr BlockID kExposureCtrlBlockId = 1;
constexpr int kRolloutDialogId = 101;
constexpr int kRolloutTitleStringId = 116;
constexpr int kFirstFilmNameStringId = 2000;

constexpr Class_ID kExposureCtrlClassId(0x5b7320b6, 0x554ac513);
constexpr SClass_ID kToneOperatorSuperClassId = 0x1180;
constexpr Class_ID kPhysicalCameraClassId(0x405e3fee, 0x4f6513be);
