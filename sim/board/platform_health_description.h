// The board's health and security platform (docs/board-format.md, "platform_health"):
// its TPM, the OS loader start time of the boot, the devices that report health and
// firmware versions through adapter information, and the firmware images under
// firmware management.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/uefi/guid.h"

namespace sim {

enum class BoardTpm { kNone, kTpm2, kTpm12 };

struct AdapterInformationBlock {
  EFI_GUID type{};
  std::vector<std::uint8_t> bytes;
};

struct HealthAdapter {
  std::vector<std::uint8_t> device_path;  // empty: the handle has no device path
  std::vector<AdapterInformationBlock> blocks;
};

struct FirmwareImage {
  EFI_GUID image_type{};
  std::uint32_t descriptors = 1;
};

struct PlatformHealthDescription {
  BoardTpm tpm = BoardTpm::kTpm2;
  // When the boot manager starts the OS loader; the virtual time of that moment when absent.
  std::optional<std::uint64_t> os_loader_start_ns;
  std::vector<HealthAdapter> adapters;
  std::vector<FirmwareImage> firmware_images;
};

}  // namespace sim
