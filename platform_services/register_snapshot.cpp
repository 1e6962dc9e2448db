/*
 * Reads 48 mailbox registers into a new ACPI NVS page, then stores that page's 32-bit address in
 * the platform NVS area at offset 2620, where the platform's ACPI code reads it.
 */
#include "platform_services/register_snapshot.h"

#include "platform_services/mailbox.h"
#include "platform_services/platform_state.h"
#include "support/frame/driver_frame.h"
#include "support/lib/mem.h"
#include "support/uefi/platform_protocols.h"

void RegisterSnapshotTake() {
  PLATFORM_NVS_AREA_PROTOCOL* nvs = nullptr;
  if (EfiError(gBS->LocateProtocol(&kPlatformNvsAreaProtocolGuid, nullptr, reinterpret_cast<void**>(&nvs))) ||
      nvs == nullptr || nvs->Area == nullptr)
    return;
  gPlatformServices.platformNvsArea = nvs->Area;
  // With AllocateMaxAddress this value caps the page below 4 GiB, so the truncation to 32 bits at
  // the end loses nothing.
  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  if (EfiError(gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page))) return;
  auto* values = reinterpret_cast<UINT32*>(static_cast<UINTN>(page));
  MemZero(values, kSnapshotBytes);
  // Example: slot 7 is group 1, register 1, so it reads mailbox offset 0x1000 + 0x30 + 4 = 0x1034.
  for (UINTN i = 0; i < kSnapshotRegisters; ++i) {
    const UINT32 input[4] = {SnapshotRegisterOffset(i), 0, 0, 0};
    UINT32 output[4] = {};
    if (EfiError(MailboxCommand(kMailboxBase, input, &output))) {
      // Not published, so nobody will ever read it: give the page back.
      gBS->FreePages(page, 1);
      return;
    }
    values[i] = output[0];
  }
  // The address is written only after every read has succeeded, so the NVS field only ever names a
  // page that was fully filled.
  const UINT32 address = static_cast<UINT32>(page);
  MemMove(gPlatformServices.platformNvsArea + kSnapshotNvsOffset, &address, sizeof address);
}
