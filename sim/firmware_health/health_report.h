// The boot report's health and security section and its artifacts: the health table as
// the project's reader decodes it, the boot-time average, the hardware-error records,
// the TPM's PCR 7 and events, the status codes reported, and OUT/tcg-eventlog.bin and
// OUT/mtrr.txt.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"
#include "sim/firmware_health/health_platform.h"
#include "sim/mtrr_report/mtrr_snapshot.h"
#include "sim/vars/variable_store.h"

namespace sim {

// The published table of `signature` (walking the RSDP of the configuration table and
// its XSDT, else RSDT), as bytes.
std::optional<std::vector<std::uint8_t>> PublishedAcpiTable(DxeCore& core, const char signature[4]);

void WriteHealthReport(HealthPlatform& platform, DxeCore& core, VariableStore& store, std::ostream& out);

// Writes tcg-eventlog.bin (when the board has a TPM) and mtrr.txt into `dir`.
bool WriteHealthArtifacts(HealthPlatform& platform, const MtrrSnapshot& before, const MtrrSnapshot& after,
                          const std::filesystem::path& dir, std::string* error);

}  // namespace sim
