// Image entry of AcpiTableManager: the driver frame's constructor sequence, then the start-up routine.
#include "acpi_table_manager/startup.h"
#include "support/frame/driver_frame.h"

namespace {

constexpr FrameStep kConstructors[] = {FrameRecordTablesKeepRuntime, FrameLocateHobList};

}  // namespace

DRIVER_ENTRY_POINT(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  return FrameRun(kConstructors, AcpiTableManagerStart, imageHandle, systemTable);
}
