/*
 * Failure injection is driven by a fixed table that maps each service name to its default failure
 * status, plus process-wide state that holds the armed plan and its results. Fail runs at each
 * service entry: it asks the service meter whether the call is outermost from image code, looks
 * the service up in the table, counts and records the call, and injects once the count reaches the
 * target. Arm and Disarm restart the count.
 */
#include "sim/cost/service_failures.h"

#include <cstring>

#include "sim/cost/service_meter.h"
#include "support/uefi/base.h"
#include "support/uefi/status.h"

namespace sim {

namespace {

// Pairs a service name with the status the default injection returns for it.
struct ServiceFailure {
  const char* service;
  std::uint64_t status;
};

// The failure each service documents for what goes wrong most plainly: allocations,
// installations and event creation run out of resources; look-ups and reads find
// nothing; writes to a device and device I/O fail at the device; the rest are refused
// as invalid.
constexpr ServiceFailure kFailures[] = {
    // Boot services.
    {"AllocatePages", EFI_OUT_OF_RESOURCES},
    {"AllocatePool", EFI_OUT_OF_RESOURCES},
    {"FreePages", EFI_NOT_FOUND},
    {"FreePool", EFI_INVALID_PARAMETER},
    {"GetMemoryMap", EFI_INVALID_PARAMETER},
    {"CreateEvent", EFI_OUT_OF_RESOURCES},
    {"CreateEventEx", EFI_OUT_OF_RESOURCES},
    {"SetTimer", EFI_INVALID_PARAMETER},
    {"WaitForEvent", EFI_INVALID_PARAMETER},
    {"CheckEvent", EFI_INVALID_PARAMETER},
    {"InstallProtocolInterface", EFI_OUT_OF_RESOURCES},
    {"InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES},
    {"ReinstallProtocolInterface", EFI_NOT_FOUND},
    {"UninstallProtocolInterface", EFI_NOT_FOUND},
    {"UninstallMultipleProtocolInterfaces", EFI_INVALID_PARAMETER},
    {"RegisterProtocolNotify", EFI_OUT_OF_RESOURCES},
    {"InstallConfigurationTable", EFI_OUT_OF_RESOURCES},
    {"HandleProtocol", EFI_UNSUPPORTED},
    {"OpenProtocol", EFI_UNSUPPORTED},
    {"CloseProtocol", EFI_NOT_FOUND},
    {"OpenProtocolInformation", EFI_OUT_OF_RESOURCES},
    {"ProtocolsPerHandle", EFI_OUT_OF_RESOURCES},
    {"LocateHandle", EFI_NOT_FOUND},
    {"LocateHandleBuffer", EFI_NOT_FOUND},
    {"LocateDevicePath", EFI_NOT_FOUND},
    {"LocateProtocol", EFI_NOT_FOUND},
    {"LoadImage", EFI_OUT_OF_RESOURCES},
    {"StartImage", EFI_INVALID_PARAMETER},
    {"Exit", EFI_INVALID_PARAMETER},
    {"UnloadImage", EFI_INVALID_PARAMETER},
    {"ConnectController", EFI_NOT_FOUND},
    {"DisconnectController", EFI_INVALID_PARAMETER},
    {"ExitBootServices", EFI_INVALID_PARAMETER},
    {"GetNextMonotonicCount", EFI_DEVICE_ERROR},
    {"SetWatchdogTimer", EFI_DEVICE_ERROR},
    {"CalculateCrc32", EFI_INVALID_PARAMETER},
    // DXE services.
    {"GetMemorySpaceDescriptor", EFI_NOT_FOUND},
    {"SetMemorySpaceAttributes", EFI_UNSUPPORTED},
    // Runtime services.
    {"GetTime", EFI_DEVICE_ERROR},
    {"SetTime", EFI_DEVICE_ERROR},
    {"GetVariable", EFI_NOT_FOUND},
    {"GetNextVariableName", EFI_NOT_FOUND},
    {"GetNextHighMonotonicCount", EFI_DEVICE_ERROR},
    {"SetVariable", EFI_DEVICE_ERROR},
    {"QueryVariableInfo", EFI_UNSUPPORTED},
    {"ConvertPointer", EFI_NOT_FOUND},
    // Platform protocols: the configuration database's writes, resume-script entries, SMBIOS
    // records, status-code reports and listeners, measurements, processors, adapters,
    // firmware images, the signature and load-source services, the entry-list consumer.
    {"Pcd.Set8", EFI_NOT_FOUND},
    {"Pcd.Set16", EFI_NOT_FOUND},
    {"Pcd.Set32", EFI_NOT_FOUND},
    {"Pcd.Set64", EFI_NOT_FOUND},
    {"Pcd.SetPtr", EFI_NOT_FOUND},
    {"Pcd.SetBool", EFI_NOT_FOUND},
    {"Pcd.Set8Ex", EFI_NOT_FOUND},
    {"Pcd.Set16Ex", EFI_NOT_FOUND},
    {"Pcd.Set32Ex", EFI_NOT_FOUND},
    {"Pcd.Set64Ex", EFI_NOT_FOUND},
    {"Pcd.SetPtrEx", EFI_NOT_FOUND},
    {"Pcd.SetBoolEx", EFI_NOT_FOUND},
    {"S3SaveState.Write", EFI_OUT_OF_RESOURCES},
    {"S3SaveState.Insert", EFI_OUT_OF_RESOURCES},
    {"S3SaveState.Label", EFI_OUT_OF_RESOURCES},
    {"Smbios.Add", EFI_OUT_OF_RESOURCES},
    {"Smbios.Remove", EFI_INVALID_PARAMETER},
    {"Smbios.GetNext", EFI_NOT_FOUND},
    {"StatusCode.ReportStatusCode", EFI_DEVICE_ERROR},
    {"StatusCode.Register", EFI_OUT_OF_RESOURCES},
    {"StatusCode.Unregister", EFI_NOT_FOUND},
    {"Tcg2.HashLogExtendEvent", EFI_DEVICE_ERROR},
    {"Tcg.HashLogExtendEvent", EFI_DEVICE_ERROR},
    {"MpServices.GetNumberOfProcessors", EFI_DEVICE_ERROR},
    {"MpServices.StartupAllAPs", EFI_DEVICE_ERROR},
    {"MpServices.WhoAmI", EFI_DEVICE_ERROR},
    {"AdapterInformation.GetInformation", EFI_DEVICE_ERROR},
    {"AdapterInformation.GetSupportedTypes", EFI_OUT_OF_RESOURCES},
    {"FirmwareManagement.GetImageInfo", EFI_DEVICE_ERROR},
    {"SignatureService.HashRegions", EFI_DEVICE_ERROR},
    {"SignatureService.Pkcs7", EFI_DEVICE_ERROR},
    {"LoadSourceVeto.CheckDevicePath", EFI_DEVICE_ERROR},
    {"Measurement.MeasurePeImage", EFI_DEVICE_ERROR},
    {"Measurement.MeasureDisk", EFI_DEVICE_ERROR},
    {"EntryListConsumer.SubmitEntries", EFI_OUT_OF_RESOURCES},
};

// Counting starts at 1 and gCalls is incremented before the comparison, so a target of 0 never
// matches.
std::uint64_t gTarget = 0;  // 0: nothing is failed
// When empty, the table's status for the failing service is used instead.
std::optional<std::uint64_t> gStatus;
std::uint64_t gCalls = 0;
std::vector<const char*> gCounted;  // the service of each counted call
// Arm does not touch this flag or gNamer, so both persist across plans.
bool gRecordCallers = false;
std::vector<std::string> gCallers;  // and its caller, when recorded
// Set only when the target call is reached; Arm clears it.
std::optional<InjectedFailure> gInjected;
std::function<std::string(const void*)> gNamer;

// Compares names by content, so any equal string matches. A name not in the table returns null:
// that service is neither counted nor failed.
const ServiceFailure* Find(const char* service) {
  for (const ServiceFailure& f : kFailures)
    if (std::strcmp(f.service, service) == 0) return &f;
  return nullptr;
}

}  // namespace

// Example: Arm(3) makes the third counted call fail and clears everything the previous plan
// recorded.
void ServiceFailures::Arm(std::uint64_t n, std::optional<std::uint64_t> status) {
  gTarget = n;
  gStatus = status;
  gCalls = 0;
  gCounted.clear();
  gCallers.clear();
  gInjected.reset();
}

// A target of 0 with no status means nothing fails while calls are still counted.
void ServiceFailures::Disarm() { Arm(0); }

void ServiceFailures::SetCallerNamer(std::function<std::string(const void*)> namer) { gNamer = std::move(namer); }

std::optional<std::uint64_t> ServiceFailures::DefaultFailure(const char* service) {
  const ServiceFailure* f = Find(service);
  return f != nullptr ? std::optional<std::uint64_t>(f->status) : std::nullopt;
}

// The outermost check comes first, so nested or host calls neither count nor fail. Example after
// Arm(2): an AllocatePool call makes gCalls 1 and returns false. A following LocateHandleBuffer
// call makes gCalls 2, matches the target and returns EFI_NOT_FOUND unless a status was armed.
bool ServiceFailures::Fail(const char* service, const void* returnAddress, std::uint64_t* status) {
  if (!ServiceMeter::OutermostFromImage()) return false;
  const ServiceFailure* failure = Find(service);
  if (failure == nullptr) return false;
  ++gCalls;
  // Stores the table's string literal, which has static lifetime, rather than the caller's
  // pointer.
  gCounted.push_back(failure->service);
  // An empty name is stored when no namer is set, so Callers stays index-aligned with Counted.
  if (gRecordCallers) gCallers.push_back(gNamer ? gNamer(returnAddress) : std::string());
  // Later calls keep counting past the target, so at most one failure is injected per Arm.
  if (gCalls != gTarget) return false;
  *status = gStatus.value_or(failure->status);
  // The namer is called again here even when recording already named this caller.
  gInjected = InjectedFailure{gCalls, failure->service, gNamer ? gNamer(returnAddress) : std::string(), *status};
  return true;
}

std::uint64_t ServiceFailures::Calls() { return gCalls; }

const std::vector<const char*>& ServiceFailures::Counted() { return gCounted; }

void ServiceFailures::RecordCallers(bool record) { gRecordCallers = record; }

const std::vector<std::string>& ServiceFailures::Callers() { return gCallers; }

const std::optional<InjectedFailure>& ServiceFailures::Injected() { return gInjected; }

}  // namespace sim
