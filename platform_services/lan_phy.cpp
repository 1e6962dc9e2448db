/*
 * Reads the LAN PHY's revision through the on-board LAN controller and keeps it in a variable.
 * LanPhyBuild returns a stored value when there is one; otherwise it calls LanPhyRevisionRead.
 * That function powers the controller up, turns on memory decoding, runs PhyDialogue on the
 * register block and then restores both settings. PhyDialogue holds the ownership flag for the
 * whole exchange: page select with one retry, slow MDIO on, a revision read with a PHY reset when
 * it reads 0, then slow MDIO off.
 */
#include "platform_services/lan_phy.h"

#include "support/frame/driver_frame.h"
#include "support/hw/hw.h"
#include "support/lib/pci.h"
#include "support/lib/timer.h"

namespace {

constexpr UINTN kHubConfig = kPciExpressBase + PciExpressAddress(0, 31, 0, 0);
constexpr UINTN kSpiConfig = kPciExpressBase + PciExpressAddress(0, 31, 5, 0);
constexpr UINTN kLanConfig = kPciExpressBase + PciExpressAddress(0, 31, 6, 0);
constexpr UINTN kHubStrapRegister = 0xFE001E34;
constexpr UINT32 kLanDisabledStrap = 1u << 19;

// Controller registers (offsets from the memory base).
constexpr UINTN kControl = 0x00, kStatus = 0x18, kPhyCommand = 0x20, kOwnership = 0xF00;
constexpr UINT32 kOwned = 1u << 5;
constexpr UINT32 kCommandDone = 1u << 28;
constexpr UINT32 kStatusRetry = 1u << 11;
constexpr UINT32 kPhyReset0 = 1u << 16, kPhyReset1 = 1u << 17;
constexpr UINT32 kResetDone = 1u << 2;
constexpr UINT32 kSelectPage = 0x043F6020;    // write, PHY 1, register 31, data 0x6020
constexpr UINT32 kSlowMdioOn = 0x04302580;    // write, PHY 1, register 16, data 0x2580
constexpr UINT32 kReadRevision = 0x08430000;  // read, PHY 2, register 3
constexpr UINT32 kSlowMdioOff = 0x04302180;   // write, PHY 1, register 16, data 0x2180
constexpr UINTN kPolls = 4000;
constexpr UINT64 kPollMicroseconds = 50;

// Read-modify-write, so the register's other bits keep their values.
void Set32(UINTN address, UINT32 bits) { hw::MmioWrite32(address, hw::MmioRead32(address) | bits); }
void Clear32(UINTN address, UINT32 bits) { hw::MmioWrite32(address, hw::MmioRead32(address) & ~bits); }

// Polls until (register & bits) == bits: up to kPolls reads 50 us apart.
bool WaitSet(UINTN address, UINT32 bits) {
  for (UINTN i = 0; i < kPolls; ++i) {
    if ((hw::MmioRead32(address) & bits) == bits) return true;
    MicrosecondStall(kPollMicroseconds);
  }
  // The last check after the final stall makes the limit about 200 ms (4000 × 50 µs).
  return (hw::MmioRead32(address) & bits) == bits;
}

EFI_STATUS PhyCommand(UINTN base, UINT32 command) {
  hw::MmioWrite32(base + kPhyCommand, command);
  // Completion is flagged in the same register the command was written to. A read's data comes
  // back in its low 16 bits, which ReadRevision takes.
  return WaitSet(base + kPhyCommand, kCommandDone) ? EFI_SUCCESS : EFI_TIMEOUT;
}

EFI_STATUS ReadRevision(UINTN base, UINT16* revision) {
  const EFI_STATUS status = PhyCommand(base, kReadRevision);
  if (EfiError(status)) return status;
  *revision = static_cast<UINT16>(hw::MmioRead32(base + kPhyCommand));
  return EFI_SUCCESS;
}

// The PHY dialogue on the controller's registers; the ownership flag is taken first and
// given back on every exit after that.
EFI_STATUS PhyDialogue(UINTN base, UINT16* revision) {
  Set32(base + kOwnership, kOwned);
  if (!WaitSet(base + kOwnership, kOwned)) {
    Clear32(base + kOwnership, kOwned);
    return EFI_TIMEOUT;
  }
  EFI_STATUS status = PhyCommand(base, kSelectPage);
  if (EfiError(status)) {
    // After a first failure the retry bit is set and the page select is sent once more. A second
    // failure becomes EFI_DEVICE_ERROR rather than EFI_TIMEOUT.
    Set32(base + kStatus, kStatusRetry);
    status = EfiError(PhyCommand(base, kSelectPage)) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
  }
  if (!EfiError(status)) {
    MicrosecondStall(4000);
    status = PhyCommand(base, kSlowMdioOn);
  }
  UINT16 value = 0;
  if (!EfiError(status)) status = ReadRevision(base, &value);
  // A revision of 0 leads to a PHY reset. If either reset bit is already set, the dialogue gives
  // up with EFI_DEVICE_ERROR instead.
  if (!EfiError(status) && value == 0) {
    const UINT32 control = hw::MmioRead32(base + kControl);
    if ((control & (kPhyReset0 | kPhyReset1)) != 0) {
      status = EFI_DEVICE_ERROR;
    } else {
      Set32(base + kControl, kPhyReset0);
      Set32(base + kControl, kPhyReset1);
      bool came = false;
      // Up to 101 checks, 1 ms apart, for the reset-done bit.
      for (UINTN i = 0; i < 101 && !came; ++i) {
        came = (hw::MmioRead32(base + kStatus) & kResetDone) != 0;
        if (!came) MicrosecondStall(1000);
      }
      // Without reset-done, the status is left unchanged and the revision stays 0.
      if (came) {
        status = ReadRevision(base, &value);
        // Up to 100 more reads, 1 ms apart, while the revision is still 0.
        for (UINTN i = 0; i < 100 && !EfiError(status) && value == 0; ++i) {
          MicrosecondStall(1000);
          status = ReadRevision(base, &value);
        }
      }
      // Both reset bits are cleared whether or not the reset completed.
      Clear32(base + kControl, kPhyReset1 | kPhyReset0);
    }
  }
  // Slow MDIO is turned off only on success, but ownership is released on every path from here on.
  if (!EfiError(status)) status = PhyCommand(base, kSlowMdioOff);
  Clear32(base + kOwnership, kOwned);
  if (!EfiError(status)) *revision = value;
  return status;
}

}  // namespace

bool LanPhyReadable() {
  const UINT16 hubId = hw::MmioRead16(kHubConfig + 2);
  // These two hub device IDs rule the PHY out.
  if (hubId == 0x5186 || hubId == 0x5187) return false;
  if ((hw::MmioRead32(kHubStrapRegister) & kLanDisabledStrap) != 0) return false;
  // Masking the low 12 bits of the SPI function's first BAR gives its memory base.
  const UINT32 spiBase = hw::MmioRead32(kSpiConfig + 0x10) & ~0xFFFu;
  return hw::MmioRead32(spiBase + 0x60) != 0x7FFF;
}

EFI_STATUS LanPhyRevisionRead(UINT16* revision) {
  // An all-ones ID read means no function answers at device 31, function 6.
  if (hw::MmioRead32(kLanConfig) == 0xFFFFFFFF) return EFI_NOT_FOUND;
  // Class 02h with subclass 00h, an Ethernet controller, is required.
  if (hw::MmioRead8(kLanConfig + 0x0B) != 2 || hw::MmioRead8(kLanConfig + 0x0A) != 0) return EFI_DEVICE_ERROR;
  // Full power for the reading; the saved power state comes back on every exit.
  const UINT16 power = hw::MmioRead16(kLanConfig + 0xCC);
  hw::MmioWrite16(kLanConfig + 0xCC, power & ~3u);
  // Clearing the low 17 bits aligns the base to 128 KiB: 0xFE20000C becomes 0xFE200000.
  const UINTN base = hw::MmioRead32(kLanConfig + 0x10) & ~0x1FFFFu;
  if (base == 0) {
    hw::MmioWrite16(kLanConfig + 0xCC, power);
    return EFI_DEVICE_ERROR;
  }
  const UINT8 command = hw::MmioRead8(kLanConfig + 0x04);
  // Writing 2 enables only memory decoding; the saved command byte is put back afterwards.
  hw::MmioWrite8(kLanConfig + 0x04, 2);  // memory decoding on
  const EFI_STATUS status = PhyDialogue(base, revision);
  hw::MmioWrite8(kLanConfig + 0x04, command);
  hw::MmioWrite16(kLanConfig + 0xCC, power);
  return status;
}

UINT16 LanPhyBuild() {
  UINT8 data[kPlatformFviSetupDataSize] = {};
  UINTN size = sizeof data;
  const EFI_STATUS status =
      gRT->GetVariable(u"PlatformFviSetupDataVar", &kPlatformFviSetupDataGuid, nullptr, &size, data);
  // A stored record is used without touching the hardware; its first byte is the revision.
  if (!EfiError(status)) return data[0];  // 0 when the remembered revision is 0
  // Any other read error returns 0 and writes nothing.
  if (status != EFI_NOT_FOUND) return 0;
  UINT16 revision = 0;
  // A failed read is stored as 0, so later boots reuse 0 instead of reading again.
  if (EfiError(LanPhyRevisionRead(&revision))) revision = 0;
  // Only the revision's low byte goes into the record; the rest stays zero.
  UINT8 record[kPlatformFviSetupDataSize] = {static_cast<UINT8>(revision)};
  (void)gRT->SetVariable(u"PlatformFviSetupDataVar", &kPlatformFviSetupDataGuid,
                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof record, record);
  return revision;
}
