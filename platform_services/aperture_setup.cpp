/*
 * Once the PCI enumeration-complete protocol is present, makes the graphics aperture
 * write-combining through the CPU architecture protocol. The base comes from the device's BAR and
 * the length from its size register, or the large length when the aperture HOB asks for it and the
 * base is above 4 GiB.
 */
#include "platform_services/aperture_setup.h"

#include "platform_services/mtrr_ready_to_boot.h"  // the aperture HOB

#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/pci.h"
#include "support/lib/startup_ledger.h"
#include "support/uefi/cpu_arch.h"
#include "support/uefi/platform_protocols.h"

namespace {

constexpr UINT64 kTopOfLowMemory = 0xFF000000;  // the top 16 MiB below 4 GiB
constexpr UINT64 kTopOfLowMemoryLength = 0x01000000;

}  // namespace

VOID EFIAPI ApertureSetup(EFI_EVENT event, VOID*) {
  void* complete = nullptr;
  // Until the protocol exists the event stays open and can fire again; after that it is closed, so
  // the work runs once.
  if (EfiError(gBS->LocateProtocol(&kPciEnumerationCompleteProtocolGuid, nullptr, &complete))) return;
  LedgerEventClose(event);

  // All ones means no device answers at bus 0, device 2.
  if (hw::MmioRead16(kGraphicsConfig) == 0xFFFF) return;
  UINT64 length = ApertureLength(hw::MmioRead32(kGraphicsConfig + 0x60));
  UINT64 bar = 0;
  PciExpressConfigRead(PciExpressAddress(0, 2, 0, 0x18), sizeof bar, &bar);
  // The low four bits of a memory BAR are flags, not address.
  const UINT64 base = bar & ~0xFull;

  EFI_CPU_ARCH_PROTOCOL* cpu = nullptr;
  if (EfiError(gBS->LocateProtocol(&kCpuArchProtocolGuid, nullptr, reinterpret_cast<void**>(&cpu)))) return;
  if (ApertureHobAsksLarge() && base >= kFourGiB) length = kApertureLargeLength;

  if (!EfiError(cpu->SetMemoryAttributes(cpu, base, length, EFI_MEMORY_WC))) return;
  // Free a variable range by making the top of low memory uncached, then try once more.
  cpu->SetMemoryAttributes(cpu, kTopOfLowMemory, kTopOfLowMemoryLength, EFI_MEMORY_UC);
  (void)cpu->SetMemoryAttributes(cpu, base, length, EFI_MEMORY_WC);  // not examined
}
