// Image entry of AcpiFixups: the driver frame's constructor sequence, then the start-up routine.
#include "acpi_fixups/startup.h"
#include "support/frame/driver_frame.h"

EFI_S3_SAVE_STATE_PROTOCOL* gS3SaveState = nullptr;

namespace {

// Kept for the resume-script entries; a missing protocol leaves the pointer null.
void LocateS3SaveState(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  void* interface = nullptr;
  if (!EfiError(gBS->LocateProtocol(&kS3SaveStateProtocolGuid, nullptr, &interface)))
    gS3SaveState = static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(interface);
}

constexpr FrameStep kConstructors[] = {FrameRecordTables, FrameLocateHobList, FrameTimeBaseStep, LocateS3SaveState};

}  // namespace

DRIVER_ENTRY_POINT(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  return FrameRun(kConstructors, AcpiFixupsStart, imageHandle, systemTable);
}
