#include "aml_name_patcher/startup.h"

#include "aml_name_patcher/acpi_protocols.h"
#include "aml_name_patcher/dsdt_integer_name_patch.h"
#include "aml_name_patcher/nvs_block.h"
#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/mem.h"

namespace {

constexpr UINT32 kEpnb = AmlName32("EPNB");
constexpr UINT32 kEpnl = AmlName32("EPNL");
constexpr EFI_PHYSICAL_ADDRESS kBelow4GiB = 0xFFFFFFFF;

// Copies the platform block out of its MMIO window with naturally aligned 8-byte reads.
void PlatformBlockRead(PlatformBlock& block) {
  static_assert(PlatformBlock::kSize % 8 == 0 && PlatformBlock::kAddress % 8 == 0);
  for (UINTN at = 0; at < PlatformBlock::kSize; at += 8) {
    const UINT64 word = hw::MmioRead64(PlatformBlock::kAddress + at);
    MemMove(&block.bytes[at], &word, sizeof word);
  }
}

}  // namespace

EFI_STATUS AmlNamePatcherStart(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // One page of ACPI NVS memory below 4 GiB, so that its address fits the 32-bit EPNB.
  // It belongs to the operating system from here on and is never released, also not
  // when a patch below fails.
  EFI_PHYSICAL_ADDRESS page = kBelow4GiB;
  EFI_STATUS status = gBS->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page);
  if (EfiError(status)) return status;

  // Cleared before the names point at it: if a patch below fails half way, EPNB may
  // already hold the address, and byte 0 = 0 then tells the reader the block is empty.
  auto* nvs = reinterpret_cast<NvsBlock*>(static_cast<UINTN>(page));
  MemZero(nvs, sizeof *nvs);

  AcpiProtocolsLocate();

  const UINT32 address = static_cast<UINT32>(page);
  status = DsdtIntegerNamePatch(kEpnb, &address, sizeof address);
  if (EfiError(status)) return status;
  const UINT16 length = NvsBlock::kSize;
  status = DsdtIntegerNamePatch(kEpnl, &length, sizeof length);
  if (EfiError(status)) return status;

  PlatformBlock block;
  PlatformBlockRead(block);
  NvsBlockFill(block, *nvs);
  return EFI_SUCCESS;
}
