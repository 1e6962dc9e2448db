// EFI_MP_SERVICES_PROTOCOL over the machine's processors: a procedure started on the
// application processors runs on each of them in turn (the simulator has one thread),
// with the machine's current processor switched so that its MSR, CPUID and control
// register accesses reach that processor. One model lives at a time.
#pragma once

#include <cstdint>

#include "sim/core/dxe_core.h"
#include "sim/machine/machine.h"
#include "support/uefi/mp_services.h"

namespace sim {

class MpServicesModel {
 public:
  MpServicesModel(DxeCore& core, Machine& machine);  // installs the protocol
  ~MpServicesModel();
  MpServicesModel(const MpServicesModel&) = delete;
  MpServicesModel& operator=(const MpServicesModel&) = delete;

  // How many StartupAllAPs calls ran procedures.
  std::uint64_t Dispatches() const { return dispatches_; }

 private:
  static EFI_STATUS EFIAPI GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL* self, UINTN* count, UINTN* enabled);
  static EFI_STATUS EFIAPI StartupAllAPs(EFI_MP_SERVICES_PROTOCOL* self, EFI_AP_PROCEDURE procedure,
                                         BOOLEAN singleThread, EFI_EVENT waitEvent, UINTN timeout, VOID* argument,
                                         UINTN** failedCpuList);
  static EFI_STATUS EFIAPI WhoAmI(EFI_MP_SERVICES_PROTOCOL* self, UINTN* number);

  DxeCore& core_;
  Machine& machine_;
  EFI_MP_SERVICES_PROTOCOL protocol_{};
  std::uint64_t dispatches_ = 0;
};

}  // namespace sim
