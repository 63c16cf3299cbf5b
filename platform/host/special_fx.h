// Render effects of the host: SpecialFX and its family of exposure controls, ToneOperator.
#pragma once

#include "host/max_strings.h"
#include "host/references.h"
#include "host/save_load.h"

class IRendParams;
class IAutoEParamDlg;

class SpecialFX : public ReferenceTarget {
 public:
  MSTR name;

  // The effect is active while its disabled flag is clear; the time plays no part.
  virtual BOOL IsActive(TimeValue /*t*/) { return !TestAFlag(A_ATMOS_DISABLED); }
  // Changes the flag only when the state differs, and then tells the dependents for all time.
  virtual void SetActive(bool active, TimeValue t);
  virtual MSTR DisplayName() { return MSTR(); }

  virtual IOResult Save(ISave* isave);
  virtual IOResult Load(ILoad* iload);
};

constexpr SClass_ID TONE_OPERATOR_CLASS_ID = 0x1180;

class ToneOperator : public SpecialFX {
 public:
  SClass_ID SuperClassID() override { return TONE_OPERATOR_CLASS_ID; }
  virtual void UpdateExposure(TimeValue /*t*/, Interval& /*valid*/) {}
  virtual IAutoEParamDlg* CreateRollout(IRendParams* /*ip*/) { return nullptr; }

  // The host's scaling operations, each the exposure control's to define.
  virtual float WhiteBalanceValue(float value) = 0;
  virtual void WhiteBalanceColor(float rgb[3]) = 0;
  virtual float GetExposureUnit(TimeValue t, Interval& valid) = 0;
  virtual void SetExposureUnit(float unit, TimeValue t) = 0;
  virtual float ExposeValue(float value) = 0;
  virtual void ExposeColor(float rgb[3]) = 0;
  virtual float UnexposeValue(float value) = 0;
  virtual void UnexposeColor(float rgb[3]) = 0;

  IOResult Save(ISave* isave) override { return SpecialFX::Save(isave); }
  IOResult Load(ILoad* iload) override { return SpecialFX::Load(iload); }
};
