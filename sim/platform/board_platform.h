// What the rest of the firmware provides around the platform drivers, built from the
// board: the SMBIOS store, the text console, the processor's CPU arch protocol, the
// platform NVS area, the graphics-version and network-boot protocols, the driver images
// other drivers look up by file name, and the behavioural devices the drivers talk to
// (the register mailbox, the trace channel and the network PHY controller). The boot
// session and the test harness create one after the core and before any driver runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/console/text_console.h"
#include "sim/core/dxe_core.h"
#include "sim/machine/machine.h"
#include "sim/platform/cpu_arch_model.h"
#include "sim/platform_hw/discrete_controller.h"
#include "sim/platform_hw/mailbox_device.h"
#include "sim/platform_hw/phy_controller.h"
#include "sim/platform_hw/trace_channel.h"
#include "sim/smbios/smbios_table.h"
#include "support/uefi/image_protocols.h"
#include "support/uefi/platform_protocols.h"

namespace sim {

class BoardPlatform {
 public:
  // `core` and `machine` must outlive the platform, which must go before the core.
  BoardPlatform(const Board& board, DxeCore& core, Machine& machine);
  ~BoardPlatform();
  BoardPlatform(const BoardPlatform&) = delete;
  BoardPlatform& operator=(const BoardPlatform&) = delete;

  // Installs BootPhaseSignalProtocol, as the firmware does once consoles are up.
  void SignalBootPhase();
  // The firmware's own SMBIOS records (system, baseboard, chassis, slots, memory, boot
  // status) join the drivers' records, with handles from 0x100 (after theirs), and the table is
  // published as the SMBIOS 3 configuration table. Once per platform.
  EFI_STATUS PublishSmbios();

  SmbiosTable& Smbios() { return *smbios_; }
  const SmbiosTable& Smbios() const { return *smbios_; }
  TextConsole* Console() { return console_.get(); }  // null when the board has no console
  const TextConsole* Console() const { return console_.get(); }
  CpuArchModel& Cpu() { return *cpu_; }
  const CpuArchModel& Cpu() const { return *cpu_; }
  const MailboxDevice& Mailbox() const { return *mailbox_; }
  const TraceChannel& Trace() const { return *trace_; }
  const PhyController* Phy() const { return phy_; }  // null without the controller at 0:31.6
  // Null when the board describes no discrete controller.
  const DiscreteControllers* Controllers() const { return controllers_; }
  std::uint8_t* NvsArea() const { return nvs_area_; }

 private:
  struct GraphicsVersion {
    GRAPHICS_VERSION_PROTOCOL iface;
    CHAR16* text;
  };
  struct ComponentName {
    EFI_COMPONENT_NAME_PROTOCOL iface;
    CHAR16* name;
    const char* language;  // the one language code the protocol answers
  };
  static EFI_STATUS EFIAPI GraphicsReserved(GRAPHICS_VERSION_PROTOCOL*);
  static EFI_STATUS EFIAPI GraphicsGetVersion(GRAPHICS_VERSION_PROTOCOL* This, const CHAR8* language, CHAR16** version);
  static EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* language, CHAR16** name);
  static EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL*, EFI_HANDLE, EFI_HANDLE, const CHAR8*,
                                             CHAR16**);
  CHAR16* PoolText(const std::string& text);
  void* PoolZeroed(std::size_t size);
  void AddDevices(const Board& board);
  void InstallFirmwareDriver(const FirmwareDriverImage& driver);

  DxeCore& core_;
  Machine& machine_;
  std::unique_ptr<SmbiosTable> smbios_;
  SmbiosDescription smbios_description_;
  std::vector<SmbiosSlotDescription> smbios_slots_;
  std::unique_ptr<TextConsole> console_;
  std::unique_ptr<CpuArchModel> cpu_;
  MailboxDevice* mailbox_ = nullptr;            // owned by the machine
  TraceChannel* trace_ = nullptr;               // owned by the machine
  PhyController* phy_ = nullptr;                // owned by the machine
  DiscreteControllers* controllers_ = nullptr;  // owned by the machine
  std::uint8_t* nvs_area_ = nullptr;
  std::vector<void*> pool_;  // core pool blocks the platform handed out
};

}  // namespace sim
