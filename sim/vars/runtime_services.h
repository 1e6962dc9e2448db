// The runtime-services table of the simulated board: variables from a VariableStore, the
// real-time clock from the virtual clock plus a fixed board epoch (so runs repeat exactly),
// ResetSystem handed to the boot layer, and the rest as a platform without virtual mapping
// or capsules has them. The EFIAPI entries reach the one live instance.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "sim/machine/virtual_clock.h"
#include "sim/vars/variable_store.h"
#include "support/uefi/tables.h"

namespace sim {

struct ResetRequest {
  EFI_RESET_TYPE type = EfiResetCold;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<UINT8> data;  // ResetData as given (DataSize bytes), empty when none
};

class RuntimeServicesModel {
 public:
  // Receives every ResetSystem call. It must not return: the boot layer ends the boot by
  // leaving it with longjmp. Should it return anyway, the process ends as without one.
  using ResetHandler = std::function<void(const ResetRequest&)>;

  // The board epoch used when a board names none: 2024-06-01 12:00:00, no stated zone.
  static EFI_TIME DefaultEpoch();

  // `store` and `clock` are owned by the caller and must outlive the model. The clock
  // reads `epoch` when the virtual clock stands at zero. Only one model may live at a time
  // (a second one is a fatal error).
  RuntimeServicesModel(VariableStore& store, const VirtualClock& clock, const EFI_TIME& epoch = DefaultEpoch());
  ~RuntimeServicesModel();
  RuntimeServicesModel(const RuntimeServicesModel&) = delete;
  RuntimeServicesModel& operator=(const RuntimeServicesModel&) = delete;

  // The instance behind the EFIAPI entries, or null.
  static RuntimeServicesModel* Current();

  // The table to place in the system table; its header CRC32 is correct.
  EFI_RUNTIME_SERVICES* Table() { return &table_; }
  VariableStore& Store() { return store_; }

  void SetResetHandler(ResetHandler handler) { reset_handler_ = std::move(handler); }
  // The last ResetSystem call, if any.
  const std::optional<ResetRequest>& LastReset() const { return last_reset_; }

  // The high 32 bits of the monotonic counter; GetNextHighMonotonicCount increments them.
  UINT32 HighMonotonicCount() const { return high_count_; }
  void SetHighMonotonicCount(UINT32 value) { high_count_ = value; }

  // ExitBootServices has run: boot-service-only variables disappear.
  void SetRuntimePhase(bool runtime) { store_.SetRuntimePhase(runtime); }

 private:
  EFI_STATUS GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) const;
  EFI_STATUS SetTime(const EFI_TIME* time);
  EFI_STATUS NextHighMonotonicCount(UINT32* high_count);
  void RecordReset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size, const VOID* data);
  [[noreturn]] void Reset(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size, const VOID* data);
  INT64 ClockSeconds() const;

  static EFI_STATUS EFIAPI GetTimeEntry(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities);
  static EFI_STATUS EFIAPI SetTimeEntry(EFI_TIME* time);
  static EFI_STATUS EFIAPI GetWakeupTimeEntry(BOOLEAN* enabled, BOOLEAN* pending, EFI_TIME* time);
  static EFI_STATUS EFIAPI SetWakeupTimeEntry(BOOLEAN enable, EFI_TIME* time);
  static EFI_STATUS EFIAPI SetVirtualAddressMapEntry(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                                     EFI_MEMORY_DESCRIPTOR* map);
  static EFI_STATUS EFIAPI ConvertPointerEntry(UINTN debug_disposition, VOID** address);
  static EFI_STATUS EFIAPI GetVariableEntry(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                            UINTN* data_size, VOID* data);
  static EFI_STATUS EFIAPI GetNextVariableNameEntry(UINTN* name_size, CHAR16* name, EFI_GUID* guid);
  static EFI_STATUS EFIAPI SetVariableEntry(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                                            UINTN data_size, const VOID* data);
  static EFI_STATUS EFIAPI GetNextHighMonotonicCountEntry(UINT32* high_count);
  static VOID EFIAPI ResetSystemEntry(EFI_RESET_TYPE type, EFI_STATUS status, UINTN data_size, const VOID* data);
  static EFI_STATUS EFIAPI UpdateCapsuleEntry(EFI_CAPSULE_HEADER** capsules, UINTN count,
                                              EFI_PHYSICAL_ADDRESS scatter_gather);
  static EFI_STATUS EFIAPI QueryCapsuleCapabilitiesEntry(EFI_CAPSULE_HEADER** capsules, UINTN count, UINT64* max_size,
                                                         EFI_RESET_TYPE* reset_type);
  static EFI_STATUS EFIAPI QueryVariableInfoEntry(UINT32 attributes, UINT64* max_storage, UINT64* remaining,
                                                  UINT64* max_variable_size);

  VariableStore& store_;
  const VirtualClock& clock_;
  INT64 epoch_seconds_;
  INT64 offset_seconds_ = 0;  // what SetTime moved the clock by
  INT16 time_zone_;
  UINT8 daylight_;
  UINT32 high_count_ = 0;
  ResetHandler reset_handler_;
  std::optional<ResetRequest> last_reset_;
  EFI_RUNTIME_SERVICES table_{};
};

}  // namespace sim
