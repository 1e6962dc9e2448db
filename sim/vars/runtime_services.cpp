/*
 * Builds the simulated board's runtime-services table and answers its calls. Each table slot holds
 * a static EFIAPI entry, and those entries reach the one live model through a file-scope pointer
 * that the constructor sets and the destructor clears. Most entries follow the same steps: open a
 * ServiceScope, let ServiceFailures inject a failure, open a timeline slice, return EFI_NOT_READY
 * when no model is live, hand the work to the VariableStore or a private member, then write a
 * trace line under "rt" if tracing is on. The clock reports the board epoch plus the virtual
 * clock's whole seconds plus any SetTime offset. ResetSystem records the request and passes it to
 * the boot layer's handler, and the process ends if that handler returns.
 */
#include "sim/vars/runtime_services.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/cost/service_failures.h"
#include "sim/cost/service_meter.h"
#include "sim/timeline/timeline.h"
#include "sim/trace/trace.h"
#include "sim/vars/efi_time.h"
#include "sim/vars/rt_text.h"

namespace sim {
namespace {

// The model the static entries act on. The destructor clears it only while it still points at that
// instance. While it is null, the model-backed entries return EFI_NOT_READY.
RuntimeServicesModel* g_current = nullptr;

constexpr UINT64 kNanosecondsPerSecond = 1000000000;
// A PC-style real-time clock: one count per second, 50 ppm (in units of 10^-6 ppm).
constexpr UINT32 kClockResolution = 1;
constexpr UINT32 kClockAccuracy = 50000000;
// Longest name shown in a trace line; longer or unterminated names are shown cut short.
constexpr std::size_t kTraceNameChars = 128;

// A null name prints as (null). A name with no terminator within kTraceNameChars units is reported
// as too long rather than read any further.
std::string TraceName(const CHAR16* name) {
  if (name == nullptr) return "(null)";
  std::optional<std::u16string> text = ReadBoundedName(name, kTraceNameChars);
  return text ? "\"" + rt_text::Utf8(*text) + "\"" : "(name longer than 127 characters)";
}

std::string TraceGuid(const EFI_GUID* guid) { return guid ? rt_text::Guid(*guid) : "(null)"; }

// Prints only the date and time fields, with no nanoseconds, zone or daylight. The 40-byte buffer
// holds the widest result, since a four-digit year gives 19 characters.
std::string TraceTime(const EFI_TIME& t) {
  char text[40];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  return text;
}

// Upper-case hexadecimal with a 0x prefix and no padding, so the attribute value 2 prints as
// "0x2". Sixteen digits plus the prefix fit in 24 bytes.
std::string Hex(UINT64 value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Every line from this file goes to the "rt" trace category.
void TraceLine(const std::string& text) { Trace::Line("rt", text); }

// ResetSystem never returns: without a boot layer to take over, the process ends here.
[[noreturn]] void ExitForReset(EFI_RESET_TYPE type, EFI_STATUS status, const char* why) {
  // _exit skips stdio's buffered output, so stdout is flushed here by hand. The death tests match
  // the stderr line and exit code 3.
  std::fflush(stdout);
  std::fprintf(stderr, "boardsim: ResetSystem(%s, %s) %s; exiting\n", rt_text::ResetType(type).c_str(),
               rt_text::Status(status).c_str(), why);
  Trace::Close();  // flushes the trace file, which _exit would not
  _exit(3);
}

}  // namespace

// EFI_TIME is value-initialized, so the minute, second, nanosecond and Daylight fields stay zero.
EFI_TIME RuntimeServicesModel::DefaultEpoch() {
  EFI_TIME epoch{};
  epoch.Year = 2024;
  epoch.Month = 6;
  epoch.Day = 1;
  epoch.Hour = 12;
  epoch.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return epoch;
}

// The epoch is turned into seconds once. Its zone and daylight flags are what GetTime reports
// until SetTime replaces them.
RuntimeServicesModel::RuntimeServicesModel(VariableStore& store, const VirtualClock& clock, const EFI_TIME& epoch)
    : store_(store),
      clock_(clock),
      epoch_seconds_(EfiTimeToSeconds(epoch)),
      time_zone_(epoch.TimeZone),
      daylight_(epoch.Daylight) {
  // The EFIAPI entries are static and can reach only one instance, so a second live model would
  // take over the first one's calls.
  if (g_current != nullptr) {
    std::fprintf(stderr, "boardsim: a second RuntimeServicesModel was created while one is live\n");
    std::abort();
  }
  if (!EfiTimeIsValid(epoch)) {
    std::fprintf(stderr, "boardsim: the board epoch %s is not a valid EFI_TIME\n", TraceTime(epoch).c_str());
    std::abort();
  }
  // The model is published only after both checks pass.
  g_current = this;

  // table_ is value-initialized, so every header field not set here starts at zero.
  table_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  table_.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  table_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  table_.GetTime = GetTimeEntry;
  table_.SetTime = SetTimeEntry;
  table_.GetWakeupTime = GetWakeupTimeEntry;
  table_.SetWakeupTime = SetWakeupTimeEntry;
  table_.SetVirtualAddressMap = SetVirtualAddressMapEntry;
  table_.ConvertPointer = ConvertPointerEntry;
  table_.GetVariable = GetVariableEntry;
  table_.GetNextVariableName = GetNextVariableNameEntry;
  table_.SetVariable = SetVariableEntry;
  table_.GetNextHighMonotonicCount = GetNextHighMonotonicCountEntry;
  table_.ResetSystem = ResetSystemEntry;
  table_.UpdateCapsule = UpdateCapsuleEntry;
  table_.QueryCapsuleCapabilities = QueryCapsuleCapabilitiesEntry;
  table_.QueryVariableInfo = QueryVariableInfoEntry;
  // The CRC covers HeaderSize bytes with the CRC field itself zero (UEFI 2.10 section 4.2).
  table_.Hdr.CRC32 = 0;
  // zlib's crc32 with a starting value of 0 gives the standard CRC-32. The CRC is written last, so
  // changing any slot or header field after this line would make it wrong.
  table_.Hdr.CRC32 =
      static_cast<UINT32>(crc32(0L, reinterpret_cast<const Bytef*>(&table_), static_cast<uInt>(sizeof(table_))));
}

RuntimeServicesModel::~RuntimeServicesModel() {
  if (g_current == this) g_current = nullptr;
}

RuntimeServicesModel* RuntimeServicesModel::Current() { return g_current; }

// Integer division drops the fraction, so 3661.999999999 s of virtual time counts as 3661 s.
INT64 RuntimeServicesModel::ClockSeconds() const {
  return static_cast<INT64>(clock_.Nanoseconds() / kNanosecondsPerSecond);
}

// The current time is epoch seconds plus elapsed clock seconds plus offset_seconds_, converted
// with the stored zone and daylight flags. For example, the default epoch with 3661.9 s elapsed
// gives 2024-06-01 13:01:01. The capabilities argument may be null.
EFI_STATUS RuntimeServicesModel::GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) const {
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<EFI_TIME> now =
      EfiTimeFromSeconds(epoch_seconds_ + ClockSeconds() + offset_seconds_, time_zone_, daylight_);
  // Past the last second EFI_TIME can hold, the clock has nothing valid to report.
  if (!now) return EFI_DEVICE_ERROR;
  *time = *now;
  if (capabilities != nullptr) {
    capabilities->Resolution = kClockResolution;
    capabilities->Accuracy = kClockAccuracy;
    capabilities->SetsToZero = kFalse;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeServicesModel::SetTime(const EFI_TIME* time) {
  if (time == nullptr || !EfiTimeIsValid(*time)) return EFI_INVALID_PARAMETER;
  // The offset is chosen so that the sum GetTime uses equals the requested time right now. With 5
  // s on the clock and a request for 2030-05-06 07:08:09, a read 10 s later gives 07:08:19. A date
  // before the epoch makes the offset negative. On invalid input nothing is changed, because the
  // check returns first.
  offset_seconds_ = EfiTimeToSeconds(*time) - (epoch_seconds_ + ClockSeconds());
  time_zone_ = time->TimeZone;
  daylight_ = time->Daylight;
  return EFI_SUCCESS;
}

// Pre-increment means the first call after construction returns 1. Once the counter reaches
// 0xFFFFFFFF, it stays there and every further call fails.
EFI_STATUS RuntimeServicesModel::NextHighMonotonicCount(UINT32* high_count) {
  if (high_count == nullptr) return EFI_INVALID_PARAMETER;
  // The counter never wraps: once exhausted it fails.
  if (high_count_ == 0xFFFFFFFF) return EFI_DEVICE_ERROR;
  *high_count = ++high_count_;
  return EFI_SUCCESS;
}

// Data is copied only when both the pointer and the size are nonzero, so a null pointer with a
// nonzero size records empty data. The trace still shows the size the caller passed. Each call
// replaces the previous request.
void RuntimeServicesModel::RecordReset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size, const VOID* data) {
  ResetRequest request;
  request.type = type;
  request.status = status;
  if (data != nullptr && data_size != 0) {
    const auto* bytes = static_cast<const UINT8*>(data);
    request.data.assign(bytes, bytes + data_size);
  }
  last_reset_ = std::move(request);
  if (Trace::Enabled()) {
    TraceLine("ResetSystem " + rt_text::ResetType(type) + " " + rt_text::Status(status) + " data " +
              std::to_string(data_size));
  }
}

// The request is recorded before the handler runs, so LastReset is already set when the handler
// leaves by longjmp. The handler receives a reference to last_reset_ itself.
void RuntimeServicesModel::Reset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size, const VOID* data) {
  // This frame holds nothing with a destructor: the handler leaves it with longjmp.
  RecordReset(type, status, data_size, data);
  if (reset_handler_) {
    reset_handler_(*last_reset_);
    ExitForReset(type, status, "returned from the boot layer's reset handler");
  }
  ExitForReset(type, status, "with no reset handler installed");
}

// ---- EFIAPI entries -----------------------------------------------------------------

EFI_STATUS EFIAPI RuntimeServicesModel::GetTimeEntry(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  // The scope object lives until the entry returns, so it spans the failure check, the service
  // work and the trace line.
  ServiceScope service;
  // The name and the caller's return address go to ServiceFailures. When it reports a failure, its
  // status is returned without touching the model.
  if (EFI_STATUS failed; ServiceFailures::Fail("GetTime", __builtin_return_address(0), &failed)) return failed;
  TimelineSlice slice("", "GetTime", "runtime service");
  if (g_current == nullptr) return EFI_NOT_READY;
  EFI_STATUS status = g_current->GetTime(time, capabilities);
  if (Trace::Enabled()) {
    // The time is printed only on success, because on failure the pointer may be null or the
    // struct unwritten.
    TraceLine("GetTime -> " + rt_text::Status(status) + (status == EFI_SUCCESS ? " " + TraceTime(*time) : ""));
  }
  return status;
}

EFI_STATUS EFIAPI RuntimeServicesModel::SetTimeEntry(EFI_TIME* time) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("SetTime", __builtin_return_address(0), &failed)) return failed;
  TimelineSlice slice("", "SetTime", "runtime service");
  if (g_current == nullptr) return EFI_NOT_READY;
  EFI_STATUS status = g_current->SetTime(time);
  if (Trace::Enabled()) {
    TraceLine("SetTime " + (time ? TraceTime(*time) : std::string("(null)")) + " -> " + rt_text::Status(status));
  }
  return status;
}

EFI_STATUS EFIAPI RuntimeServicesModel::GetWakeupTimeEntry(BOOLEAN*, BOOLEAN*, EFI_TIME*) {
  ServiceScope service;
  if (Trace::Enabled()) TraceLine("GetWakeupTime -> EFI_UNSUPPORTED");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RuntimeServicesModel::SetWakeupTimeEntry(BOOLEAN, EFI_TIME*) {
  ServiceScope service;
  if (Trace::Enabled()) TraceLine("SetWakeupTime -> EFI_UNSUPPORTED");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RuntimeServicesModel::SetVirtualAddressMapEntry(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) {
  ServiceScope service;
  // The simulator never switches to virtual addressing.
  if (Trace::Enabled()) TraceLine("SetVirtualAddressMap -> EFI_UNSUPPORTED");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RuntimeServicesModel::ConvertPointerEntry(UINTN debug_disposition, VOID** address) {
  ServiceScope service;
  // This entry never reads g_current, so it answers the same whether or not a model is live.
  if (EFI_STATUS failed; ServiceFailures::Fail("ConvertPointer", __builtin_return_address(0), &failed)) return failed;
  // No virtual map is ever applied, so every pointer keeps its value.
  EFI_STATUS status = EFI_SUCCESS;
  if (address == nullptr) {
    status = EFI_INVALID_PARAMETER;
  } else if (*address == nullptr && !(debug_disposition & EFI_OPTIONAL_PTR)) {
    status = EFI_INVALID_PARAMETER;
  }
  if (Trace::Enabled()) {
    // *address is read only when address itself is non-null.
    TraceLine("ConvertPointer " + (address ? Hex(reinterpret_cast<UINT64>(*address)) : std::string("(null)")) + " -> " +
              rt_text::Status(status));
  }
  return status;
}

EFI_STATUS EFIAPI RuntimeServicesModel::GetVariableEntry(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                                         UINTN* data_size, VOID* data) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("GetVariable", __builtin_return_address(0), &failed)) return failed;
  TimelineSlice slice("", "GetVariable", "runtime service");
  if (g_current == nullptr) return EFI_NOT_READY;
  // A static member can reach the private store_ of the live instance.
  EFI_STATUS status = g_current->store_.Get(name, guid, attributes, data_size, data);
  if (Trace::Enabled()) {
    std::string line = "GetVariable " + TraceName(name) + " " + TraceGuid(guid) + " -> " + rt_text::Status(status);
    // On EFI_BUFFER_TOO_SMALL the size printed is the one the store wrote back. In the test, a
    // 1-byte buffer for 3 bytes of data is reported as size 3.
    if ((status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL) && data_size) {
      line += " size " + std::to_string(*data_size);
    }
    TraceLine(line);
  }
  return status;
}

EFI_STATUS EFIAPI RuntimeServicesModel::GetNextVariableNameEntry(UINTN* name_size, CHAR16* name, EFI_GUID* guid) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("GetNextVariableName", __builtin_return_address(0), &failed))
    return failed;
  TimelineSlice slice("", "GetNextVariableName", "runtime service");
  if (g_current == nullptr) return EFI_NOT_READY;
  EFI_STATUS status = g_current->store_.GetNextName(name_size, name, guid);
  if (Trace::Enabled()) {
    std::string line = "GetNextVariableName -> " + rt_text::Status(status);
    if (status == EFI_SUCCESS) line += " " + TraceName(name) + " " + TraceGuid(guid);
    // On EFI_BUFFER_TOO_SMALL the trace shows the size written back into name_size.
    if (status == EFI_BUFFER_TOO_SMALL) line += " size " + std::to_string(*name_size);
    TraceLine(line);
  }
  return status;
}

// Writes of non-volatile variables wait for the disk: their service time is taken on the
// thread's CPU clock, which leaves the wait out.
EFI_STATUS EFIAPI RuntimeServicesModel::SetVariableEntry(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                                                         UINTN data_size, const VOID* data) {
  ServiceScope service(ServiceClock::kThreadCpu);
  if (EFI_STATUS failed; ServiceFailures::Fail("SetVariable", __builtin_return_address(0), &failed)) return failed;
  TimelineSlice slice("", "SetVariable", "runtime service");
  if (g_current == nullptr) return EFI_NOT_READY;
  EFI_STATUS status = g_current->store_.Set(name, guid, attributes, data_size, data);
  if (Trace::Enabled()) {
    TraceLine("SetVariable " + TraceName(name) + " " + TraceGuid(guid) + " attributes " + Hex(attributes) + " size " +
              std::to_string(data_size) + " -> " + rt_text::Status(status));
  }
  return status;
}

EFI_STATUS EFIAPI RuntimeServicesModel::GetNextHighMonotonicCountEntry(UINT32* high_count) {
  ServiceScope service(ServiceClock::kThreadCpu);
  if (EFI_STATUS failed; ServiceFailures::Fail("GetNextHighMonotonicCount", __builtin_return_address(0), &failed))
    return failed;
  if (g_current == nullptr) return EFI_NOT_READY;
  EFI_STATUS status = g_current->NextHighMonotonicCount(high_count);
  if (Trace::Enabled()) {
    TraceLine("GetNextHighMonotonicCount -> " + rt_text::Status(status) +
              (status == EFI_SUCCESS ? " " + std::to_string(*high_count) : ""));
  }
  return status;
}

// There is no failure injection here, so a reset request cannot be made to fail. Without a live
// model, the process still ends with code 3.
VOID EFIAPI RuntimeServicesModel::ResetSystemEntry(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size,
                                                   const VOID* data) {
  ServiceScope service;
  if (g_current == nullptr) ExitForReset(type, status, "with no runtime services model");
  g_current->Reset(type, status, data_size, data);
}

EFI_STATUS EFIAPI RuntimeServicesModel::UpdateCapsuleEntry(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) {
  ServiceScope service;
  if (Trace::Enabled()) TraceLine("UpdateCapsule -> EFI_UNSUPPORTED");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RuntimeServicesModel::QueryCapsuleCapabilitiesEntry(EFI_CAPSULE_HEADER**, UINTN, UINT64*,
                                                                      EFI_RESET_TYPE*) {
  ServiceScope service;
  if (Trace::Enabled()) TraceLine("QueryCapsuleCapabilities -> EFI_UNSUPPORTED");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RuntimeServicesModel::QueryVariableInfoEntry(UINT32 attributes, UINT64* max_storage,
                                                               UINT64* remaining, UINT64* max_variable_size) {
  ServiceScope service;
  if (EFI_STATUS failed; ServiceFailures::Fail("QueryVariableInfo", __builtin_return_address(0), &failed))
    return failed;
  if (g_current == nullptr) return EFI_NOT_READY;
  EFI_STATUS status = g_current->store_.QueryInfo(attributes, max_storage, remaining, max_variable_size);
  if (Trace::Enabled()) {
    std::string line = "QueryVariableInfo attributes " + Hex(attributes) + " -> " + rt_text::Status(status);
    // The three sizes are printed only on success, when the store has filled them.
    if (status == EFI_SUCCESS) {
      line += " storage " + std::to_string(*max_storage) + " remaining " + std::to_string(*remaining) +
              " max variable " + std::to_string(*max_variable_size);
    }
    TraceLine(line);
  }
  return status;
}

}  // namespace sim
