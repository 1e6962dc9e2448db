#include "sim/boot/platform_setup.h"

#include <algorithm>
#include <variant>

#include "sim/board/hob_list.h"
#include "support/uefi/guids.h"

namespace sim {

void* PlaceHobList(DxeCore& core, const Board& board) {
  const std::size_t size = BuildHobList(board, 0).size();
  const EFI_PHYSICAL_ADDRESS at = core.AllocatePages(EfiBootServicesData, EfiSizeToPages(size));
  if (at == 0) return nullptr;
  const std::vector<std::uint8_t> hobs = BuildHobList(board, at);
  std::copy(hobs.begin(), hobs.end(), reinterpret_cast<std::uint8_t*>(at));
  core.InstallConfigurationTable(&kHobListGuid, reinterpret_cast<void*>(at));
  return reinterpret_cast<void*>(at);
}

namespace {

// Adds the parts of [base, base + length) that the map does not hold yet (the core
// already holds its own arena, which lies inside the board's system memory).
void AddWhereAbsent(DxeCore& core, UINT64 base, UINT64 length, EFI_GCD_MEMORY_TYPE type, UINT64 capabilities,
                    UINT64 attributes) {
  const UINT64 end = base + length;
  for (UINT64 at = base; at < end;) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    if (EfiError(core.Gcd().GetDescriptor(at, &d))) return;
    const UINT64 pieceEnd = std::min(end, d.BaseAddress + d.Length);
    if (d.GcdMemoryType == EfiGcdMemoryTypeNonExistent)
      core.AddMemorySpace(at, pieceEnd - at, type, capabilities, attributes);
    at = pieceEnd;
  }
}

}  // namespace

void SeedGcdMemoryMap(DxeCore& core, const Board& board) {
  constexpr UINT64 kCacheable = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
  for (const BoardHob& hob : board.hobs.hobs) {
    const auto* r = std::get_if<ResourceDescriptorHob>(&hob);
    if (r == nullptr || r->resource_length == 0) continue;
    switch (r->resource_type) {
      case EFI_RESOURCE_SYSTEM_MEMORY:
        AddWhereAbsent(core, r->physical_start, r->resource_length, EfiGcdMemoryTypeSystemMemory,
                       kCacheable | EFI_MEMORY_RUNTIME, EFI_MEMORY_WB);
        break;
      case EFI_RESOURCE_MEMORY_MAPPED_IO:
      case EFI_RESOURCE_FIRMWARE_DEVICE:
        AddWhereAbsent(core, r->physical_start, r->resource_length, EfiGcdMemoryTypeMemoryMappedIo,
                       kCacheable | EFI_MEMORY_RUNTIME, EFI_MEMORY_UC);
        break;
      case EFI_RESOURCE_MEMORY_RESERVED:
        AddWhereAbsent(core, r->physical_start, r->resource_length, EfiGcdMemoryTypeReserved, kCacheable,
                       EFI_MEMORY_UC);
        break;
      default:
        break;  // I/O-port resources have no place in the memory map
    }
  }
}

void InstallBoardProtocols(DxeCore& core, Board& board) {
  // A producer's structure is as large as its own header says (a policy block table's
  // 16-bit total size, say); the board may give fewer bytes. The memory after them reads
  // as zeros, so a driver that trusts the header meets what a real producer's memory
  // would hold instead of the end of the simulator's buffer.
  constexpr std::size_t kFollowingZeros = 0x10000;
  for (BoardProtocol& p : board.protocols) {
    if (p.interface.empty()) continue;
    p.interface.resize(p.interface.size() + kFollowingZeros, 0);
    core.InstallProtocol(nullptr, p.guid, p.interface.data());
  }
}

VariableLimits VariableLimitsOf(const Board& board) {
  VariableLimits limits;
  limits.max_variable_size = board.variable_store.maximum_variable_size;
  limits.max_storage_size = board.variable_store.maximum_storage_size;
  return limits;
}

bool SeedBoardVariables(VariableStore& store, const Board& board, std::string* error) {
  for (const BoardVariable& v : board.variables) {
    if (EfiError(store.Seed(v.name, v.guid, v.attributes, v.data))) {
      *error = "board variable " + std::string(v.name.begin(), v.name.end()) + " cannot be stored";
      return false;
    }
  }
  return true;
}

}  // namespace sim
