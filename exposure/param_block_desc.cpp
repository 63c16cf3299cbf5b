// The class descriptor and the parameter block description "ExposureCtrlPB".
//
// Both are defined in this one file on purpose: the description names the descriptor as its
// owner, so the descriptor must be constructed first, and the exit list must destroy the
// description while its owner still exists. Within one file the order of static set-up is the
// order of definition, and the exit list runs in reverse.
#include <cstdlib>
#include <new>

#include "exposure/exposure_ctrl.h"
#include "resources/resource_ids.h"

ExposureCtrl::Descriptor exposureCtrlDesc;

namespace {
alignas(ParamBlockDesc2) unsigned char blockDescStorage[sizeof(ParamBlockDesc2)];
}  // namespace

static void DestroyExposureCtrlBlockDesc();

static ParamBlockDesc2* InitExposureCtrlBlockDesc() {
  auto* desc = new (blockDescStorage) ParamBlockDesc2(
      kExposureCtrlBlockId, _M("ExposureCtrlPB"), 0, &exposureCtrlDesc, P_AUTO_CONSTRUCT + P_AUTO_UI,
      0,                                                   // reference number
      kRolloutDialogId, kRolloutTitleStringId, 0, 0, nullptr,  // dialog, title, condition, options, procedure

      ParamMode, _M("mode"), TYPE_INT, 0, 0,
        p_ui, TYPE_INT_COMBOBOX, IDC_MODE_LIST, 3, IDS_MODE_FROM_CAMERA, IDS_MODE_FROM_EV, IDS_MODE_PHOTOGRAPHIC,
        p_vals, ModeFromCamera, ModeFromEv, ModePhotographic,
        p_default, ModePhotographic,
        p_end,

      ParamCamNode, _M("camnode"), TYPE_INODE, 0, 0,
        p_ui, TYPE_PICKNODEBUTTON, IDC_CAMNODE_PICK,
        p_classID, kPhysicalCameraClassId.PartA(), kPhysicalCameraClassId.PartB(),
        p_end,

      ParamEv, _M("EV"), TYPE_FLOAT, P_ANIMATABLE, IDS_EV,
        p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, IDC_EV_EDIT, IDC_EV_SPIN, -1.0,
        p_default, 0.0,
        p_range, -6.0, 16.0,
        p_end,

      ParamShutter, _M("shutter"), TYPE_FLOAT, P_ANIMATABLE, IDS_SHUTTER_SPEED,
        p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, IDC_SHUTTER_EDIT, IDC_SHUTTER_SPIN, -1.0,
        p_default, 200.0,
        p_range, 0.0, 10000.0,
        p_end,

      ParamFNumber, _M("f_number"), TYPE_FLOAT, P_ANIMATABLE, IDS_F_NUMBER,
        p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, IDC_FNUMBER_EDIT, IDC_FNUMBER_SPIN, -1.0,
        p_default, 8.0,
        p_range, 0.0, 2000.0,
        p_end,

      ParamIso, _M("ISO"), TYPE_FLOAT, P_ANIMATABLE, IDS_ISO,
        p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, IDC_ISO_EDIT, IDC_ISO_SPIN, -1.0,
        p_default, 100.0,
        p_range, 0.0, 10000.0,
        p_end,

      ParamWbPreset, _M("wb_preset"), TYPE_INT, 0, 0,
        p_ui, TYPE_INT_COMBOBOX, IDC_WB_PRESET_LIST, 8, IDS_WB_CUSTOM, IDS_WB_NEUTRAL, IDS_WB_DAYLIGHT, IDS_WB_D75,
          IDS_WB_D65, IDS_WB_D55, IDS_WB_D50, IDS_WB_TEMPERATURE,
        p_default, WbD65,
        p_end,

      // The default is, bit for bit, the D65 preset colour, in step with the preset default.
      ParamWhiteBalance, _M("white_balance"), TYPE_POINT3, P_ANIMATABLE, 0,
        p_ui, TYPE_COLORSWATCH, IDC_WHITE_BALANCE_SWATCH,
        p_default, double(0.77556753f), double(0.9220324f), double(1.0f),
        p_end,

      ParamTemperature, _M("temperature"), TYPE_FLOAT, P_ANIMATABLE, 0,
        p_default, 6500.0,
        p_range, 0.0, 30000.0,
        p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, IDC_TEMPERATURE_EDIT, IDC_TEMPERATURE_SPIN, -1.0,
        p_end,

      ParamFilm, _M("film"), TYPE_INT, 0, 0,
        p_ui, TYPE_INT_COMBOBOX, IDC_FILM_LIST, kNumFilmCurves,
          2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2013, 2014, 2015,
          2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029, 2030, 2031,
          2032, 2033, 2034, 2035, 2036, 2037, 2038, 2039, 2040, 2041, 2042, 2043, 2044, 2045, 2046, 2047,
          2048, 2049, 2050, 2051, 2052, 2053, 2054, 2055, 2056, 2057, 2058, 2059, 2060, 2061, 2062, 2063,
          2064, 2065, 2066, 2067, 2068, 2069, 2070,
        p_default, 0,
        p_end,

      ParamSilverRetention, _M("silverretention"), TYPE_FLOAT, P_ANIMATABLE, 0,
        p_default, 0.0,
        p_range, 0.0, 100.0,
        p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, IDC_SILVER_RETENTION_EDIT, IDC_SILVER_RETENTION_SPIN, -1.0,
        p_end,

      p_end);
  std::atexit(DestroyExposureCtrlBlockDesc);
  return desc;
}

ParamBlockDesc2& exposureCtrlBlockDesc = *InitExposureCtrlBlockDesc();

static void DestroyExposureCtrlBlockDesc() { exposureCtrlBlockDesc.~ParamBlockDesc2(); }
