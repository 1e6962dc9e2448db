// The few firmware services the decision code calls, on the C heap and without a
// simulated board, for fuzzers and benchmarks that run it many thousands of times: pool
// memory, a configuration table, variables held in a map, and device-path lookups that
// find nothing. While an instance lives the support library's gST and gBS point at it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/uefi/uefi.h"

namespace testsig {

class MinimalFirmware {
 public:
  MinimalFirmware();
  ~MinimalFirmware();
  MinimalFirmware(const MinimalFirmware&) = delete;
  MinimalFirmware& operator=(const MinimalFirmware&) = delete;

  // Variables of any vendor GUID, by name. A name mapped to `failure` fails with it.
  void SetVariable(const std::u16string& name, std::vector<std::uint8_t> value);
  void RemoveVariable(const std::u16string& name);
  void FailVariable(const std::u16string& name, EFI_STATUS failure);
  // Frees every configuration table installed and forgets them.
  void ClearConfigurationTables();
  void* ConfigurationTable(const EFI_GUID& guid) const;

 private:
  EFI_SYSTEM_TABLE* previousSt_;
  EFI_BOOT_SERVICES* previousBs_;
  EFI_RUNTIME_SERVICES* previousRt_;
};

}  // namespace testsig
