// The platform's volatile information protocol as the simulator provides it: its second
// function returns a value whose low 16 bits SetupDefaults keeps in "SetupVolatileData".
// The function receives no instance, so it reaches the single live provider.
#pragma once

#include <cstdint>

#include "sim/core/dxe_core.h"

namespace sim {

inline constexpr EFI_GUID kVolatileInfoProtocolGuid = "FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E"_guid;

class VolatileInfo {
 public:
  explicit VolatileInfo(std::uint64_t value);
  ~VolatileInfo();
  VolatileInfo(const VolatileInfo&) = delete;
  VolatileInfo& operator=(const VolatileInfo&) = delete;

  EFI_HANDLE Install(DxeCore& core);
  std::uint64_t Calls() const { return calls_; }

 private:
  struct Table {
    void* first;
    UINTN(EFIAPI* value)();
  };
  static UINTN EFIAPI Value();
  Table table_{nullptr, Value};
  std::uint64_t value_;
  std::uint64_t calls_ = 0;
};

}  // namespace sim
