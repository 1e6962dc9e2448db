// Image entry of ImageAuthPolicy: the driver frame's constructor sequence, then the start-up routine.
#include "image_auth_policy/startup.h"
#include "support/frame/driver_frame.h"

namespace {

constexpr FrameStep kConstructors[] = {FrameRecordTablesKeepRuntime, FrameLocateHobList, FrameTimeBaseStep};

}  // namespace

DRIVER_ENTRY_POINT(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  return FrameRun(kConstructors, ImageAuthPolicyStart, imageHandle, systemTable);
}
