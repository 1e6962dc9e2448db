// Image entry of PlatformServices: the driver frame's constructor sequence with the
// driver's initialisation registrations, then the start-up routine.
#include "platform_services/initialise.h"
#include "platform_services/startup.h"
#include "support/frame/driver_frame.h"

namespace {

constexpr FrameStep kConstructors[] = {FrameRecordTablesKeepRuntime, FrameLocateHobList, FrameTimeBaseStep,
                                       PlatformServicesInitialise};

}  // namespace

DRIVER_ENTRY_POINT(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  return FrameRun(kConstructors, PlatformServicesStart, imageHandle, systemTable);
}
