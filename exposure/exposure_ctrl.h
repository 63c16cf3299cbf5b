// The exposure control: the host's tone operator, the renderer's render-settings hook and the
// renderer's colour mapper, in one object.
#pragma once

#include "exposure/exposure_params.h"
#include "filmcurves/film_curve.h"
#include "host/class_desc.h"
#include "host/param_block.h"
#include "host/shader_managers.h"
#include "host/special_fx.h"
#include "renderer/color_mapper.h"

// The neutral exposure divisor. The constructor and UpdateExposure start from it, an unknown mode
// or an unusable divisor leaves it in force, and GetExposureUnit always returns it.
constexpr float kExposureUnit = 1500.0f;
constexpr ULONG kRenderSettingsInterfaceId = 0x1032005;
// GetInterface compares both parts of a requested id with this one, and on a match answers with
// the pseudo shader.
constexpr Interface_ID kPseudoShaderInterfaceId(0x3fc568b8, 0x0eea1adf);
constexpr std::uint64_t kFrameBeginInterfaceId = 0x77CFDCE1;
constexpr float kFilmCurveGamma = 2.2f;
// GetPseudoShader asks the host for this directory and appends the shader's relative path to it
// directly.
constexpr int kShaderDirectoryId = 29;

class ExposureCtrl : public ToneOperator, public VUtils::VRenderSettings, public VUtils::VRayColorMapper {
 public:
  class Descriptor;

  ExposureCtrl();
  ~ExposureCtrl() override;

  // Host side.
  BaseInterface* GetInterface(Interface_ID id) override;
  Class_ID ClassID() override { return kExposureCtrlClassId; }
  void* GetInterface(ULONG id) override;
  int BeginPass(int pass, int flags) override;
  int EndPass(int pass) override;
  int ParamBlockCount() override { return 1; }
  IParamBlock2* ParamBlockByIndex(int) override { return paramBlock; }
  IParamBlock2* ParamBlockById(BlockID) override { return paramBlock; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int) override { return paramBlock; }
  // The one reference is the parameter block, and the target is cast without a type check.
  void SetReference(int, RefTargetHandle target) override;
  RefResult OnParamChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                           RefMessage message) override;
  MSTR DisplayName() override;
  // Recomputes exposureDivisor, wbMultiplier and channelMultiplier from the block at t. The
  // interval is left untouched, and with no block nothing changes.
  void UpdateExposure(TimeValue t, Interval& valid) override;
  IAutoEParamDlg* CreateRollout(IRendParams* ip) override;
  float WhiteBalanceValue(float value) override;
  void WhiteBalanceColor(float rgb[3]) override;
  float GetExposureUnit(TimeValue t, Interval& valid) override;
  void SetExposureUnit(float unit, TimeValue t) override;
  // ExposeValue and ExposeColor divide by exposureDivisor while the Unexpose calls multiply by it,
  // so each pair undoes the other up to rounding.
  float ExposeValue(float value) override;
  void ExposeColor(float rgb[3]) override;
  float UnexposeValue(float value) override;
  void UnexposeColor(float rgb[3]) override;

  // Renderer side.
  void InstallColorMapper(VUtils::VRenderContext* context) override;
  VUtils::Color mapColor(const VUtils::Color& in, double x, double y, int threadIndex) override;
  void MapperBeginPass(VUtils::VRayRenderer* renderer) override;
  void MapperEndPass(VUtils::VRayRenderer* renderer) override;
  void frameBegin(VUtils::VRayRenderer* renderer) override;

  void UpdateRolloutEnables();
  BaseInterface* GetPseudoShader();

  // Nonzero while the parameter links write the white balance themselves, so the nested
  // notification does not switch the preset to Custom.
  int updating;
  IParamBlock2* paramBlock;
  float exposureDivisor;
  // Reciprocals of the white-balance colour, scaled to a mean of 1, or all 1 when there is none.
  // For example, (0.5, 1, 1) gives reciprocals (2, 1, 1), mean 4/3, so (1.5, 0.75, 0.75).
  float wbMultiplier[3];
  // wbMultiplier over exposureDivisor for each channel, kept finite and positive. Before the first
  // update each is 1/1500.
  float channelMultiplier[3];
  FilmCurve filmCurves[kNumFilmCurves];
  void* rtShaderHandle;
  // Made on the first request by GetPseudoShader and given back to its creator in the destructor.
  MaxSDK::Graphics::IShaderManager* pseudoShaderHandle;
};

class ExposureCtrl::Descriptor : public ClassDesc2 {
 public:
  ~Descriptor() override;
  int DescriptorIsPublic() override;
  void* CreateExposureCtrl(BOOL loading = FALSE) override;
  const MCHAR* DescriptorDisplayName() override;
  SClass_ID SuperClassID() override;
  Class_ID ClassID() override;
  const MCHAR* DescriptorCategory() override;
  const MCHAR* DescriptorInternalName() override;
  HINSTANCE DescriptorModuleHandle() override;
};

extern HINSTANCE moduleHandle;
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern ExposureCtrl::Descriptor exposureCtrlDesc;
extern ParamBlockDesc2& exposureCtrlBlockDesc;

// The texts the plug-in hands to the host.
#define VELKAR_LIB_DESCRIPTION _M("Velkar Exposure Control for VRAY")
#define VELKAR_CLASS_NAME _M("Velkar Exposure Control (V-Ray)")
#define VELKAR_CATEGORY _M("VRay")
#define VELKAR_INTERNAL_NAME _M("velkarexposurectrl")
