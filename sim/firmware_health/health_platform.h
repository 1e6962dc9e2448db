// The firmware pieces around the platform health drivers, built from the board's
// "platform_health" description: the TPM, the report-status-code router, adapter
// information and firmware management protocols, and the firmware performance tables
// ("FPDT" and the basic boot performance table) with the boot's milestones.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/board/board.h"
#include "sim/core/dxe_core.h"
#include "sim/machine/virtual_clock.h"
#include "sim/status_code/status_code_router.h"
#include "sim/tcg/tpm_model.h"
#include "support/uefi/adapter_information.h"
#include "support/uefi/firmware_management.h"

namespace sim {

class HealthPlatform {
 public:
  // Installs the protocols in `core`; `core` and `clock` must outlive the platform.
  HealthPlatform(const Board& board, DxeCore& core, VirtualClock& clock);
  ~HealthPlatform();
  HealthPlatform(const HealthPlatform&) = delete;
  HealthPlatform& operator=(const HealthPlatform&) = delete;

  // After the ready-to-boot group: installs "FPDT" through the ACPI table protocol,
  // unless the earlier phase handed one over.
  void ReadyToBoot();
  // The boot manager starts the OS loader: its start times go into the performance table.
  void LoaderStarted();
  // Before the core ends boot services: the exit-boot-services progress code is
  // reported to every listener, and the entry time recorded.
  void ExitBootServicesEntry();
  // After the core ended boot services.
  void ExitBootServicesExit();

  TpmModel& Tpm() { return *tpm_; }
  StatusCodeRouter& StatusCodes() { return *router_; }
  // The basic boot performance table the boot's times go into (null when there is none
  // that can take them), whether "FPDT" was installed, and whether the earlier phase
  // handed one over instead: then the times go into the table that one points at.
  const std::uint8_t* BasicBootTable() const { return fbpt_; }
  bool FpdtInstalled() const { return fpdt_installed_; }
  bool FpdtHandedOver() const { return fpdt_handed_over_; }

 private:
  struct Adapter;
  struct Fmp;
  static EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL* self, const EFI_GUID* type, VOID** block,
                                          UINTN* size);
  static EFI_STATUS EFIAPI SetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL* self, const EFI_GUID* type,
                                          const VOID* block, UINTN size);
  static EFI_STATUS EFIAPI GetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL* self, EFI_GUID** types, UINTN* count);
  static EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* self, UINTN* size, VOID* info,
                                        UINT32* version, UINT8* count, UINTN* descriptorSize, UINT32* packageVersion,
                                        CHAR16** packageName);
  void SetFbpt(std::size_t offset, std::uint64_t value);

  const Board& board_;
  DxeCore& core_;
  VirtualClock& clock_;
  std::unique_ptr<TpmModel> tpm_;
  std::unique_ptr<StatusCodeRouter> router_;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  std::vector<std::unique_ptr<Fmp>> fmps_;
  std::uint8_t* fbpt_ = nullptr;
  bool fpdt_installed_ = false;
  bool fpdt_handed_over_ = false;
};

}  // namespace sim
