/*
 * Gives SpecialFX its on/off switch and its persistence. The active state lives only in the
 * disabled flag. Save writes the name and, when disabled, an empty marker chunk; Load reads either
 * chunk in any order.
 */
#include "host/special_fx.h"

namespace {
constexpr USHORT kNameChunk = 0x0100;
constexpr USHORT kDisabledChunk = 0x0200;
}  // namespace

void SpecialFX::SetActive(bool active, TimeValue) {
  if (active == static_cast<bool>(IsActive(0))) return;
  if (active)
    ClearAFlag(A_ATMOS_DISABLED);
  else
    SetAFlag(A_ATMOS_DISABLED);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

IOResult SpecialFX::Save(ISave* isave) {
  isave->BeginChunk(kNameChunk);
  isave->WriteString(ToNarrow(name));
  isave->EndChunk();
  if (TestAFlag(A_ATMOS_DISABLED)) {
    isave->BeginChunk(kDisabledChunk);
    isave->EndChunk();
  }
  return IO_OK;
}

IOResult SpecialFX::Load(ILoad* iload) {
  // A file with no disabled chunk loads as active, so the flag must start clear.
  ClearAFlag(A_ATMOS_DISABLED);
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    switch (iload->CurChunkID()) {
      case kNameChunk: {
        std::string text;
        if (iload->ReadString(text) != IO_OK) return IO_ERROR;
        name = ToHostString(text);
        break;
      }
      case kDisabledChunk:
        SetAFlag(A_ATMOS_DISABLED);
        break;
      // Unknown chunks are skipped; they are still closed below, so reading continues with the
      // next chunk.
      default:
        break;
    }
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  // OpenChunk ends the loop with IO_END after the last chunk; any other result is reported as an
  // error.
  return res == IO_END ? IO_OK : IO_ERROR;
}
