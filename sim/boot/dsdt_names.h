// The DSDT integer names the drivers patch (EPNB/EPNL, PNVB/PNVL): reading their
// declarations, and the findings on a DSDT that cannot hold what the drivers write into
// them. The drivers say nothing when a patch cannot be made; the boot says it here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/core/dxe_core.h"

namespace sim {

// The DSDT an earlier boot phase handed over under `rsdp`, found as the table store finds
// it (the root table's FADT, its 32-bit DSDT link, else the 64-bit one); empty when there
// is none in allocated memory.
std::vector<std::uint8_t> HandedOverDsdt(const DxeCore& core, std::uint64_t rsdp);

// The integer the first NameOp declaration of `name` holds, with its width in bytes (1
// for Zero and One, 8 for Ones), in AML after the 36-byte header; nullopt when there is
// none or it is not an integer.
struct AmlInteger {
  std::uint64_t value;
  unsigned width;
};
std::optional<AmlInteger> DeclaredInteger(std::span<const std::uint8_t> dsdt, const char* name);

// How the first NameOp declaration of `name` is written: "Zero", "One", "Ones", "a 1-byte
// integer" (BytePrefix) ... "an 8-byte integer", "an object that is not an integer";
// nullopt when the name is not declared.
std::optional<std::string> DeclarationForm(std::span<const std::uint8_t> dsdt, const char* name);

// A patched name and the width of the integer its driver writes into it.
struct PatchedName {
  const char* name;
  unsigned width;
};
inline constexpr PatchedName kAmlNamePatcherNames[] = {{"EPNB", 4}, {"EPNL", 2}};
inline constexpr PatchedName kAcpiFixupsNames[] = {{"PNVB", 4}, {"PNVL", 2}};

// The findings on `names` once their drivers ran: a name the DSDT does not declare, one
// declared in another form than the integer of the name's width (too narrow, such as Zero
// for an address, or too wide), and one that still holds the value the handed-over DSDT
// (`before`, empty when there was none) gave it.
std::vector<std::string> PatchedNameFindings(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                                             std::span<const PatchedName> names);

}  // namespace sim
