#include "host/physical_camera.h"

#include "host/param_block.h"

namespace {

// The camera's class as the renderer publishes it.
constexpr Class_ID kCameraClassId(0x405e3fee, 0x4f6513be);

// Parameter ids within each block; the names, not the ids, are what readers rely on.
enum OpticsParam : ParamID {
  CamFilmGate = 0,
  CamFocalLength = 1,
  CamFNumber = 2,
  CamShutterSpeed = 3,
  CamTargeted = 4,
};
enum ExposureParam : ParamID {
  CamExposure = 0,
  CamVignetting = 1,
  CamWhiteBalance = 2,
  CamIso = 3,
};

// Block 0 holds the optics, block 1 the exposure and colour. The descriptions are made on first
// use and never freed: blocks made from them may live until the process ends.
ParamBlockDesc2& OpticsDesc() {
  static auto* desc = new ParamBlockDesc2(
      0, _M("camera_optics"), 0, nullptr, 0,
      CamFilmGate, _M("film_width"), TYPE_FLOAT, P_ANIMATABLE, 0, p_default, 36.0, p_range, 0.0, 1000.0, p_end,
      CamFocalLength, _M("focal_length"), TYPE_FLOAT, P_ANIMATABLE, 0, p_default, 40.0, p_range, 0.0, 10000.0, p_end,
      CamFNumber, _M("f_number"), TYPE_FLOAT, P_ANIMATABLE, 0, p_default, 8.0, p_range, 0.0, 1000.0, p_end,
      CamShutterSpeed, _M("shutter_speed"), TYPE_FLOAT, P_ANIMATABLE, 0, p_default, 200.0, p_range, 0.0, 100000.0,
      p_end,
      CamTargeted, _M("targeted"), TYPE_INT, 0, 0, p_default, 1, p_end,
      p_end);
  return *desc;
}

ParamBlockDesc2& ExposureDesc() {
  static auto* desc = new ParamBlockDesc2(
      1, _M("camera_exposure"), 0, nullptr, 0,
      CamExposure, _M("exposure"), TYPE_INT, 0, 0, p_default, 1, p_end,
      CamVignetting, _M("vignetting_amount"), TYPE_FLOAT, P_ANIMATABLE, 0, p_default, 1.0, p_range, 0.0, 100.0,
      p_end,
      CamWhiteBalance, _M("whiteBalance"), TYPE_POINT3, P_ANIMATABLE, 0, p_default, 1.0, 1.0, 1.0, p_end,
      CamIso, _M("ISO"), TYPE_FLOAT, P_ANIMATABLE, 0, p_default, 100.0, p_range, 0.0, 100000.0, p_end,
      p_end);
  return *desc;
}

SceneObject* NewCamera() {
  auto* camera = new SceneObject(kCameraClassId);
  camera->AddBlock(new IParamBlock2(&OpticsDesc()));
  camera->AddBlock(new IParamBlock2(&ExposureDesc()));
  return camera;
}

}  // namespace

SceneObject* CreatePhysicalCamera(float fNumber, float shutterSpeed, float iso, const Color& whiteBalance) {
  SceneObject* camera = NewCamera();
  IParamBlock2* optics = camera->GetParamBlockByID(0);
  IParamBlock2* exposure = camera->GetParamBlockByID(1);
  optics->SetValue(CamFNumber, 0, fNumber);
  optics->SetValue(CamShutterSpeed, 0, shutterSpeed);
  exposure->SetValue(CamIso, 0, iso);
  exposure->SetValue(CamWhiteBalance, 0, whiteBalance);
  return camera;
}

void RegisterPhysicalCameraClass() { RegisterSceneObjectClass(kCameraClassId, &NewCamera); }
