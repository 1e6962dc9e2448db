// Image entry of AmlNamePatcher: the driver frame's constructor sequence, then the start-up routine.
#include "aml_name_patcher/startup.h"
#include "support/frame/driver_frame.h"

namespace {

constexpr FrameStep kConstructors[] = {FrameRecordTables, FrameLocateHobList, FrameTimeBaseStep};

}  // namespace

DRIVER_ENTRY_POINT(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  return FrameRun(kConstructors, AmlNamePatcherStart, imageHandle, systemTable);
}
