#include "support/frame/driver_frame.h"

#include "support/hw/hw.h"
#include "support/lib/lookup.h"

EFI_SYSTEM_TABLE* gST = nullptr;
EFI_BOOT_SERVICES* gBS = nullptr;
EFI_RUNTIME_SERVICES* gRT = nullptr;

void FrameRecordTables(EFI_HANDLE, EFI_SYSTEM_TABLE* systemTable) {
  gST = systemTable;
  gBS = systemTable->BootServices;
}

void FrameRecordTablesKeepRuntime(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable) {
  FrameRecordTables(imageHandle, systemTable);
  gRT = systemTable->RuntimeServices;
}

void FrameLocateHobList(EFI_HANDLE, EFI_SYSTEM_TABLE*) { (void)HobListGet(); }

void FrameReset() {
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  HobListCacheReset();
}

EFI_STATUS FrameRun(const FrameStep* steps, UINTN stepCount, StartupRoutine startup, EFI_HANDLE imageHandle,
                    EFI_SYSTEM_TABLE* systemTable) {
  for (UINTN i = 0; i < stepCount; ++i) steps[i](imageHandle, systemTable);
  return startup(imageHandle, systemTable);
}

void FrameTimeBaseStep(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The same bounded walk as every HOB search: the name is compared only where the HOB
  // covers it, and nothing past the list's recorded end is read.
  if (HobFindGuid(kTimerFrequencyHobGuid) != nullptr) return;

  const bool interruptsWereOn = (hw::FlagsRead() & hw::kFlagsInterruptEnable) != 0;
  hw::InterruptsOff();

  const UINT32 start = hw::IoRead32(kPmTimerPort) & 0xFFFFFF;
  for (;;) {
    const UINT32 now = hw::IoRead32(kPmTimerPort);
    // Bit 23 of the difference flips once the 24-bit counter passes the target,
    // whatever the counter's high bits and across its wrap.
    if (((start + kTimeBaseWaitTicks - now) & (1u << 23)) != 0) break;
    hw::Pause();
  }

  if (interruptsWereOn)
    hw::InterruptsOn();
  else
    hw::InterruptsOff();
}
