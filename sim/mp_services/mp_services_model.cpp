/*
 * Installs EFI_MP_SERVICES_PROTOCOL into the DXE core when the model is constructed. Its three
 * entries are static functions that reach the live model through a file-level pointer and ignore
 * the protocol pointer they are given. Each entry opens a ServiceScope, lets ServiceFailures
 * inject a failure keyed by the service name and caller address, and only then checks its
 * arguments. StartupAllAPs runs the procedure on processors 1 upward, one after another, switching
 * the machine's current processor for each, and ends back on processor 0.
 */
#include "sim/mp_services/mp_services_model.h"

#include <cstdlib>
#include <iostream>

#include "sim/core/image_call.h"
#include "sim/cost/service_failures.h"

namespace sim {

namespace {
// Set by the constructor and cleared by the destructor; the entries dereference it unchecked, so
// they must only be called while a model is alive.
MpServicesModel* gCurrent = nullptr;
}  // namespace

MpServicesModel::MpServicesModel(DxeCore& core, Machine& machine) : core_(core), machine_(machine) {
  // A second model would overwrite the pointer the entries rely on, so it aborts instead.
  if (gCurrent != nullptr) {
    std::cerr << "MpServicesModel: a second live instance\n";
    std::abort();
  }
  gCurrent = this;
  protocol_.GetNumberOfProcessors = GetNumberOfProcessors;
  protocol_.StartupAllAPs = StartupAllAPs;
  protocol_.WhoAmI = WhoAmI;
  core_.InstallProtocol(nullptr, kMpServicesProtocolGuid, &protocol_);
}

MpServicesModel::~MpServicesModel() { gCurrent = nullptr; }

EFI_STATUS EFIAPI MpServicesModel::GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL*, UINTN* count, UINTN* enabled) {
  ServiceScope service;
  if (EFI_STATUS failed;
      ServiceFailures::Fail("MpServices.GetNumberOfProcessors", __builtin_return_address(0), &failed))
    return failed;
  if (count == nullptr || enabled == nullptr) return EFI_INVALID_PARAMETER;
  // Only processor 0 may ask. Every processor is reported as enabled, so both outputs get the same
  // count.
  if (gCurrent->machine_.CurrentProcessor() != 0) return EFI_DEVICE_ERROR;
  *count = *enabled = gCurrent->machine_.ProcessorCount();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MpServicesModel::StartupAllAPs(EFI_MP_SERVICES_PROTOCOL*, EFI_AP_PROCEDURE procedure, BOOLEAN,
                                                 EFI_EVENT waitEvent, UINTN, VOID* argument, UINTN** failedCpuList) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("MpServices.StartupAllAPs", __builtin_return_address(0), &failed))
    return failed;
  MpServicesModel& m = *gCurrent;
  if (procedure == nullptr) return EFI_INVALID_PARAMETER;
  if (m.machine_.CurrentProcessor() != 0) return EFI_DEVICE_ERROR;
  // With one processor there are no application processors to start.
  if (m.machine_.ProcessorCount() < 2) return EFI_NOT_STARTED;
  if (failedCpuList != nullptr) *failedCpuList = nullptr;  // no processor fails here
  // Counted only once every check has passed, before any procedure runs.
  ++m.dispatches_;
  for (std::size_t p = 1; p < m.machine_.ProcessorCount(); ++p) {
    m.machine_.SetCurrentProcessor(p);
    CallImageNamed("procedure for the application processors", procedure, argument);
  }
  // Restored so the caller continues as processor 0. The singleThread and timeout arguments are
  // ignored; the run is sequential either way.
  m.machine_.SetCurrentProcessor(0);
  // The event is signalled only after every procedure has returned, and SignalEvent's status
  // becomes the result.
  if (waitEvent != nullptr) return m.core_.BootServices()->SignalEvent(waitEvent);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MpServicesModel::WhoAmI(EFI_MP_SERVICES_PROTOCOL*, UINTN* number) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("MpServices.WhoAmI", __builtin_return_address(0), &failed))
    return failed;
  if (number == nullptr) return EFI_INVALID_PARAMETER;
  *number = gCurrent->machine_.CurrentProcessor();
  return EFI_SUCCESS;
}

}  // namespace sim
